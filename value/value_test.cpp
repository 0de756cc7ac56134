/*
 * Checks values built by the factory functions (known, null, unknown and marked) against literal
 * expectations. A test usually combines such values through an operator and then inspects the
 * result's content, range, type or marks. Where an answer may stay undecided, a helper turns the
 * boolean value into one of three words, so a table row needs only one expected string. The tests
 * share just two marks and a few stateless helpers, so they can run in any order or alone.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include "value/path.h"
#include "value/refinement.h"

namespace value {
namespace {

const Mark& S() { return Mark::Sensitive(); }
const Mark kOther("test", "Other");

// Dereferences the parse result unchecked, so `s` must be valid number text. Taking text keeps
// fractions such as 0.1 from passing through a binary double first.
Value Num(const char* s) { return *ParseNumberVal(s); }
// Builds a non-null unknown number within bounds, where each flag says whether the bound itself
// belongs to the range: ("1", true, "5", false) means 1 <= x < 5. Keep `lo` below `hi`, because a
// range pinned to a single number comes back as a known value.
Value UnknownNum(const char* lo, bool loInc, const char* hi, bool hiInc) {
  return UnknownVal(Type::Number())
      .Refine()
      .NotNull()
      .NumberRangeLowerBound(Num(lo).AsNumber(), loInc)
      .NumberRangeUpperBound(Num(hi).AsNumber(), hiInc)
      .NewValue();
}

// Renders a bool result as "true", "false" or "unknown" (marks ignored).
std::string B(const Value& v) {
  // EXPECT only records the failure and carries on, so a value of another type still reaches the
  // lines below.
  EXPECT_TRUE(v.Type().IsBool()) << v.GoString();
  // Must come before True(): an unknown has no truth value to read.
  if (!v.IsKnown()) return "unknown";
  return v.True() ? "true" : "false";
}

TEST(ValueTest, EmptyValueIsNeitherNullNorUnknown) {
  Value e;
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_TRUE(e.Type().IsNil());
  EXPECT_FALSE(e.IsNull());
  EXPECT_FALSE(e.IsKnown());
  // A null or an unknown of the dynamic type is a real value; only the default-constructed one
  // counts as empty.
  EXPECT_FALSE(NullVal(Type::DynamicPseudoType()).IsEmpty());
  EXPECT_FALSE(DynamicVal().IsEmpty());
  EXPECT_EQ(e.GoString(), "value.NilVal");
}

TEST(ValueTest, StringsAreNormalisedToNFC) {
  // "e" + combining acute accent becomes the precomposed é.
  Value v = StringVal("caf\x65\xcc\x81");
  // The three bytes 65 cc 81 become the two bytes c3 a9, so both spellings compare equal
  // afterwards.
  EXPECT_EQ(v.AsString(), "caf\xc3\xa9");
  EXPECT_EQ(B(v.Equals(StringVal("caf\xc3\xa9"))), "true");
  // Ill-formed UTF-8 never survives into a value.
  EXPECT_EQ(StringVal("a\xff").AsString(), "a\xef\xbf\xbd");
  // Object attribute names and map keys are normalised too.
  Value o = ObjectVal({{"\x65\xcc\x81", True()}});
  EXPECT_TRUE(o.Type().HasAttribute("\xc3\xa9"));
}

TEST(ValueTest, CopiesShareRepresentationAndMarksDoNotCopyContent) {
  std::vector<Value> elems;
  for (int i = 0; i < 1000; i++) elems.push_back(NumberIntVal(i));
  Value list = ListVal(std::move(elems));
  Value marked = list.Mark(S());
  // Compares addresses, not contents: marking must give a new value over the same element storage,
  // without copying the 1000 elements.
  EXPECT_EQ(&list.Elements(), &marked.Elements());
  Value copy = marked;
  EXPECT_EQ(&copy.Elements(), &list.Elements());
  EXPECT_TRUE(copy.HasMark(S()));
  // Mark() returns a new value, so the one it was called on stays unmarked.
  EXPECT_FALSE(list.IsMarked());
}

TEST(ValueTest, EqualityTable) {
  Value unknownStr = UnknownVal(Type::String());
  Value prefixed = UnknownVal(Type::String()).Refine().NotNull().StringPrefix("ab").NewValue();
  struct Case {
    Value a, b;
    const char* want;
  };
  // Each row holds two operands and the outcome of Equals. One certain difference decides a
  // collection: [unknown, 2] against [1, 3] is "false" because 2 differs from 3, while against [1,
  // 2] only the unknown is left and the result is "unknown". Bounds work alike: 5 lies outside 1
  // <= x < 5, which gives "false", but inside 1 <= x <= 5, which gives "unknown".
  const Case cases[] = {
      {StringVal("a"), StringVal("a"), "true"},
      {StringVal("a"), StringVal("b"), "false"},
      {NumberIntVal(1), StringVal("1"), "false"},  // no conversion in equality
      {Num("0.3"), *Num("0.1").Add(Num("0.2")), "true"},
      {Num("1"), Num("1.0"), "true"},
      {NullVal(Type::String()), NullVal(Type::Number()), "true"},  // null equals null of any type
      {NullVal(Type::String()), StringVal(""), "false"},
      {NullVal(Type::DynamicPseudoType()), ListValEmpty(Type::String()), "false"},
      {unknownStr, StringVal("x"), "unknown"},
      {unknownStr, NullVal(Type::String()), "unknown"},
      {prefixed, NullVal(Type::String()), "false"},   // known not null
      {prefixed, StringVal("abc"), "unknown"},
      {prefixed, StringVal("xbc"), "false"},          // prefix rules it out
      {UnknownNum("1", true, "5", true), Num("6"), "false"},
      {UnknownNum("1", true, "5", false), Num("5"), "false"},
      {UnknownNum("1", true, "5", true), Num("5"), "unknown"},
      {UnknownVal(Type::Number()), StringVal("1"), "false"},  // types can never meet
      {DynamicVal(), StringVal("1"), "unknown"},
      {ListVal({NumberIntVal(1), NumberIntVal(2)}), ListVal({NumberIntVal(1), NumberIntVal(2)}), "true"},
      {ListVal({NumberIntVal(1)}), ListVal({NumberIntVal(1), NumberIntVal(2)}), "false"},
      {ListVal({UnknownVal(Type::Number()), NumberIntVal(2)}), ListVal({NumberIntVal(1), NumberIntVal(3)}), "false"},
      {ListVal({UnknownVal(Type::Number()), NumberIntVal(2)}), ListVal({NumberIntVal(1), NumberIntVal(2)}), "unknown"},
      {TupleVal({NumberIntVal(1)}), ListVal({NumberIntVal(1)}), "false"},  // types differ
      {ObjectVal({{"a", True()}}), ObjectVal({{"a", True()}}), "true"},
      {ObjectVal({{"a", True()}}), ObjectVal({{"b", True()}}), "false"},
      {MapVal({{"k", True()}}), MapVal({{"k", False()}}), "false"},
      {SetVal({NumberIntVal(2), NumberIntVal(1)}), SetVal({NumberIntVal(1), NumberIntVal(2), NumberIntVal(1)}), "true"},
      {SetVal({UnknownVal(Type::Number())}), SetVal({NumberIntVal(1)}), "unknown"},
      {TypeVal(Type::List(Type::String())), TypeVal(Type::List(Type::String())), "true"},
      {TypeVal(Type::String()), TypeVal(Type::Number()), "false"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    EXPECT_EQ(B(c.a.Equals(c.b)), c.want) << "case " << i << ": " << c.a.GoString() << " == " << c.b.GoString();
    // Equality has to be symmetric, so the same expectation holds with the operands exchanged.
    EXPECT_EQ(B(c.b.Equals(c.a)), c.want) << "case " << i << " (swapped)";
  }
}

TEST(ValueTest, EqualityAndOperationsCarryMarks) {
  Value secret = StringVal("x").Mark(S());
  Value r = secret.Equals(StringVal("x"));
  EXPECT_TRUE(r.True());
  EXPECT_TRUE(r.HasMark(S()));
  // Marks nested inside compared collections reach the result too.
  Value nested = ListVal({StringVal("a"), StringVal("b").Mark(S())});
  EXPECT_TRUE(nested.Equals(ListVal({StringVal("a"), StringVal("b")})).HasMark(S()));
  // Arithmetic, comparison and logic on known and unknown operands.
  Value a = NumberIntVal(2).Mark(S());
  Value b = NumberIntVal(3).Mark(kOther);
  // The last entry adds both marked numbers to an unknown: marks must travel even when there is no
  // number to compute.
  for (const Value& v : {*a.Add(b), *a.Subtract(b), *a.Multiply(b), *a.Divide(b), *a.Modulo(b), a.LessThan(b),
                         *UnknownVal(Type::Number()).Add(a).value().Add(b)}) {
    EXPECT_TRUE(v.HasMark(S())) << v.GoString();
  }
  // The loop looks only for the first operand's mark, so the second operand's is checked here.
  EXPECT_TRUE(a.Add(b)->HasMark(kOther));
  EXPECT_TRUE(a.Negate().HasMark(S()));
  EXPECT_TRUE(True().Mark(S()).Not().HasMark(S()));
  // A deciding operand does not lose the other operand's marks.
  Value decided = False().And(UnknownVal(Type::Bool()).Mark(S()));
  EXPECT_EQ(B(decided), "false");
  EXPECT_TRUE(decided.HasMark(S()));
}

TEST(ValueTest, ArithmeticOnUnknownsKeepsBounds) {
  Value a = UnknownNum("1", true, "5", true);
  // A known operand shifts both ends: 1 + 10 = 11 and 5 + 10 = 15.
  Value sum = *a.Add(NumberIntVal(10));
  EXPECT_FALSE(sum.IsKnown());
  ValueRange r = sum.Range();
  EXPECT_TRUE(r.DefinitelyNotNull());
  EXPECT_EQ(r.NumberLowerBound().first.ToString(), "11");
  EXPECT_EQ(r.NumberUpperBound().first.ToString(), "15");
  // Subtraction pairs opposite ends: the lowest result is 1 - 2 = -1 and the highest is 5 - 0 = 5.
  ValueRange d = a.Subtract(UnknownNum("0", true, "2", false))->Range();
  EXPECT_EQ(d.NumberLowerBound().first.ToString(), "-1");
  EXPECT_FALSE(d.NumberLowerBound().second);  // exclusive: 2 itself is excluded
  EXPECT_EQ(d.NumberUpperBound().first.ToString(), "5");
  // Negation swaps the ends as well as their signs, so 1..5 becomes -5..-1.
  ValueRange n = a.Negate().Range();
  EXPECT_EQ(n.NumberLowerBound().first.ToString(), "-5");
  EXPECT_EQ(n.NumberUpperBound().first.ToString(), "-1");
  // Multiplication only promises a number.
  EXPECT_TRUE(a.Multiply(NumberIntVal(2))->Range().NumberLowerBound().first.IsInf());
}

TEST(ValueTest, ComparisonsDecideFromRangesWhenTheyCan) {
  Value oneToFive = UnknownNum("1", true, "5", true);
  struct Case {
    Value got;
    const char* want;
  };
  // A comparison is decided only if every number in the range gives the same answer. For 1..5, "<
  // 6" holds even for 5 and "< 1" fails even for 1, but "< 5" holds for 4 and fails for 5, so it
  // stays unknown. Excluding the upper bound 5 turns that last case into "true".
  const Case cases[] = {
      {oneToFive.LessThan(NumberIntVal(6)), "true"},
      {oneToFive.LessThan(NumberIntVal(5)), "unknown"},
      {oneToFive.LessThanOrEqualTo(NumberIntVal(5)), "true"},
      {oneToFive.GreaterThan(NumberIntVal(0)), "true"},
      {oneToFive.GreaterThan(NumberIntVal(5)), "false"},
      {oneToFive.GreaterThanOrEqualTo(NumberIntVal(5)), "unknown"},
      {oneToFive.LessThan(NumberIntVal(1)), "false"},
      {UnknownNum("1", true, "5", false).LessThan(NumberIntVal(5)), "true"},
      {UnknownVal(Type::Number()).LessThan(NumberIntVal(5)), "unknown"},
      {NumberIntVal(2).LessThan(NumberIntVal(3)), "true"},
      {Num("-0.5").GreaterThanOrEqualTo(Num("-0.5")), "true"},
  };
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(B(cases[i].got), cases[i].want) << "case " << i;
}

TEST(ValueTest, LogicWithUnknowns) {
  Value u = UnknownVal(Type::Bool());
  struct Case {
    Value got;
    const char* want;
  };
  // False settles And, and True settles Or, from either side and whatever the unknown turns out to
  // be. The other constant leaves the answer to the unknown.
  const Case cases[] = {
      {False().And(u), "false"}, {u.And(False()), "false"}, {True().And(u), "unknown"},
      {True().Or(u), "true"},    {u.Or(True()), "true"},    {False().Or(u), "unknown"},
      {u.Not(), "unknown"},      {True().And(True()), "true"}, {False().Or(False()), "false"},
  };
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(B(cases[i].got), cases[i].want) << "case " << i;
  // `u` itself carries no not-null refinement, yet the result of a logic operation does.
  EXPECT_TRUE(u.And(True()).Range().DefinitelyNotNull());
}

TEST(ValueTest, RefinementsCollapseAndIgnoreMismatchedKinds) {
  // A number pinned to one value is known.
  Value pinned = UnknownVal(Type::Number()).Refine().NotNull().NumberRangeInclusive(Number::FromInt(3), Number::FromInt(3)).NewValue();
  // ASSERT stops the test here, since AsNumber() below needs a known value.
  ASSERT_TRUE(pinned.IsKnown());
  EXPECT_EQ(pinned.AsNumber(), Number::FromInt(3));
  // A collection pinned to no elements is the known empty collection.
  Value empty = UnknownVal(Type::List(Type::String())).Refine().NotNull().CollectionLength(0).NewValue();
  ASSERT_TRUE(empty.IsKnown());
  EXPECT_EQ(empty.LengthInt(), 0);
  // A prefix on a number, or anything but not-null on dynamic, is ignored.
  EXPECT_TRUE(UnknownVal(Type::Number()).Refine().StringPrefix("x").NewValue().GetRefinements().Empty());
  Value dyn = DynamicVal().Refine().NotNull().StringPrefix("x").CollectionLengthLowerBound(2).NewValue();
  // Of the three refinements requested, only not-null is kept; the prefix and the length bound
  // stay at their defaults.
  EXPECT_TRUE(dyn.GetRefinements().notNull);
  EXPECT_EQ(dyn.GetRefinements().stringPrefix, "");
  EXPECT_EQ(dyn.GetRefinements().lengthLower, 0);
  // Known values come back unchanged.
  EXPECT_TRUE(StringVal("a").Refine().StringPrefix("zz").NewValue().RawEquals(StringVal("a")));
  // Bounds only tighten.
  Value b = UnknownVal(Type::Number()).Refine().NumberRangeLowerBound(Number::FromInt(5), true)
                .NumberRangeLowerBound(Number::FromInt(2), true).NewValue();
  // The second call asks for x >= 2, which x >= 5 already implies, so the earlier bound stays.
  EXPECT_EQ(b.GetRefinements().lower->first, Number::FromInt(5));
  // Marks survive refinement.
  EXPECT_TRUE(UnknownVal(Type::String()).Mark(S()).RefineNotNull().HasMark(S()));
}

TEST(ValueTest, LongPrefixesAreCutWhereNormalisationCannotChangeThem) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  // With 254 dashes in front, the next character starts at byte offset 254. A limit of 255 would
  // keep only the first byte of the two-byte é, or the "e" without its accent, so in both rows the
  // cut falls back to 254. The "e" and its accent take three bytes, so they fit whole once the
  // limit is 257.
  const std::string dashes(254, '-');
  const Case cases[] = {
      {"short", 255, "short"},
      {std::string(300, 'x'), 255, std::string(255, 'x')},
      // Never splits a UTF-8 sequence: the two-byte é would straddle the cut.
      {dashes + "\xc3\xa9" + "-", 255, dashes},
      // Never separates a letter from the combining accent that follows it.
      {dashes + "e\xcc\x81" + "-", 255, dashes},
      {dashes + "e\xcc\x81" + "-", 257, dashes + "e\xcc\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateStringPrefix(c.in, c.max), c.want) << c.in.size();
}

TEST(ValueTest, CollectionsKeepDocumentedOrders) {
  Value m = MapVal({{"b", NumberIntVal(2)}, {"a", NumberIntVal(1)}, {"b", NumberIntVal(3)}});
  // Guards the indexing below, which would run past the end if the duplicate key were handled
  // wrongly.
  ASSERT_EQ(m.LengthInt(), 2);
  EXPECT_EQ(m.MapEntries()[0].first, "a");
  EXPECT_EQ(m.MapEntries()[1].second.AsNumber(), Number::FromInt(3));  // later duplicate wins
  // The two known "b" strings merge, leaving "a", "b" and the two unknowns, with the known
  // elements sorted first.
  Value s = SetVal({StringVal("b"), StringVal("a"), StringVal("b"), UnknownVal(Type::String()),
                    UnknownVal(Type::String())});
  ASSERT_EQ(s.LengthInt(), 4);  // unknowns stay distinct
  EXPECT_EQ(s.Elements()[0].AsString(), "a");
  EXPECT_FALSE(s.Elements()[3].IsKnown());
  // Either unknown may turn out equal to "a", "b" or the other unknown, so the final size is only
  // known to lie between 2 and 4.
  Value len = s.Length();
  EXPECT_FALSE(len.IsKnown());
  EXPECT_EQ(len.Range().NumberLowerBound().first, Number::FromInt(2));
  EXPECT_EQ(len.Range().NumberUpperBound().first, Number::FromInt(4));
  // Numbers sort by value: 9, 9.5, 10. Sorting by their text would put 10 first.
  Value numbers = SetVal({NumberIntVal(10), NumberIntVal(9), Num("9.5")});
  EXPECT_EQ(numbers.Elements()[0].AsNumber(), Number::FromInt(9));
  EXPECT_EQ(numbers.Elements()[2].AsNumber(), Number::FromInt(10));

  std::vector<std::string> seen;
  Value obj = ObjectVal({{"z", True()}, {"m", False()}}).Mark(S());
  // Next() has to succeed before Element() is read. Attributes arrive in name order, not in the
  // order written, and each value takes on the object's mark.
  for (auto it = obj.ElementIterator(); it.Next();) {
    auto [k, v] = it.Element();
    seen.push_back(k.AsString());
    EXPECT_TRUE(v.HasMark(S()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"m", "z"}));
}

TEST(ValueTest, SetElementsCarryNoMarks) {
  Value s = SetVal({StringVal("a").Mark(S()), StringVal("a")});
  // The two strings differ only in their mark. It moves up to the set, which leaves equal elements
  // that merge into one.
  EXPECT_EQ(s.LengthInt(), 1);
  EXPECT_TRUE(s.HasMark(S()));
  EXPECT_FALSE(s.Elements()[0].ContainsMarked());
}

TEST(ValueTest, ListElementTypesMustAgree) {
  // Neither a null nor an unknown of the dynamic type fixes the element type, so "a" alone decides
  // it and the other two become strings.
  Value l = ListVal({StringVal("a"), NullVal(Type::DynamicPseudoType()), DynamicVal()});
  EXPECT_EQ(l.Type(), Type::List(Type::String()));
  EXPECT_TRUE(l.Elements()[1].IsNull());
  EXPECT_EQ(l.Elements()[2].Type(), Type::String());
  // ListVal() aborts on a type mismatch; TryListVal() below reports the same problem as a status
  // that the caller can handle.
  EXPECT_DEATH(ListVal({StringVal("a"), NumberIntVal(1)}), "inconsistent list element types");
  auto mixed = TryListVal({StringVal("a"), NumberIntVal(1)});
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.status().message(), "inconsistent list element types (value.String then value.Number)");
  // With no elements there is nothing to take the element type from.
  EXPECT_EQ(TryMapVal({}).status().message(), "map value has no elements");
  // A dynamic element in first place must not cause a mismatch with the typed one after it.
  EXPECT_TRUE(TrySetVal({DynamicVal(), True()}).ok());
}

TEST(ValueTest, IndexAndHasIndex) {
  Value list = ListVal({StringVal("a"), StringVal("b")}).Mark(S());
  struct Case {
    Value coll, key;
    const char* want;
  };
  // The length lies between 2 and 5, so index 1 exists for any such list, index 3 only if the
  // length is at least 4, and index 5 never, because the last index of the longest list is 4.
  Value unknownList = UnknownVal(Type::List(Type::String())).Refine().CollectionLengthLowerBound(2).CollectionLengthUpperBound(5).NewValue();
  // The known list has indices 0 and 1. A negative, fractional or string key yields "false" rather
  // than an error or a conversion. An unknown tuple still answers "true", because its type fixes
  // its length.
  const Case cases[] = {
      {list, NumberIntVal(1), "true"},
      {list, NumberIntVal(2), "false"},
      {list, NumberIntVal(-1), "false"},
      {list, Num("0.5"), "false"},
      {list, StringVal("0"), "false"},
      {list, UnknownVal(Type::Number()), "unknown"},
      {unknownList, NumberIntVal(1), "true"},
      {unknownList, NumberIntVal(3), "unknown"},
      {unknownList, NumberIntVal(5), "false"},
      {UnknownVal(Type::Tuple({Type::String()})), NumberIntVal(0), "true"},
      {MapVal({{"k", True()}}), StringVal("k"), "true"},
      {MapVal({{"k", True()}}), StringVal("j"), "false"},
      {UnknownVal(Type::Map(Type::Bool())), StringVal("k"), "unknown"},
      {DynamicVal(), StringVal("k"), "unknown"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(B(cases[i].coll.HasIndex(cases[i].key)), cases[i].want) << "case " << i;
  }
  // The element gathers the marks of both the list and the key used to find it.
  Value e = list.Index(NumberIntVal(1).Mark(kOther));
  EXPECT_EQ(e.AsString(), "b");
  EXPECT_TRUE(e.HasMark(S()));
  EXPECT_TRUE(e.HasMark(kOther));
  // Indexing an unknown collection gives an unknown of the type its own type promises: the element
  // type for a list, the type at that position for a tuple, and dynamic when nothing is known.
  EXPECT_EQ(unknownList.Index(NumberIntVal(0)).Type(), Type::String());
  EXPECT_FALSE(unknownList.Index(NumberIntVal(0)).IsKnown());
  EXPECT_EQ(UnknownVal(Type::Tuple({Type::Bool()})).Index(NumberIntVal(0)).Type(), Type::Bool());
  EXPECT_TRUE(DynamicVal().Index(StringVal("x")).Type().IsDynamic());
}

TEST(ValueTest, GetAttrCarriesObjectMarks) {
  Value obj = ObjectVal({{"a", StringVal("x")}}).Mark(S());
  EXPECT_TRUE(obj.GetAttr("a").HasMark(S()));
  // Even without a value, the object type supplies the attribute's type, and the object's mark
  // still carries over.
  Value unknownObj = UnknownVal(Type::Object({{"n", Type::Number()}})).Mark(S());
  Value n = unknownObj.GetAttr("n");
  EXPECT_FALSE(n.IsKnown());
  EXPECT_EQ(n.Type(), Type::Number());
  EXPECT_TRUE(n.HasMark(S()));
}

TEST(ValueTest, LengthOfUnknownCollectionsUsesRefinements) {
  Value u = UnknownVal(Type::Set(Type::String())).Refine().NotNull().CollectionLengthLowerBound(1).NewValue();
  Value len = u.Mark(S()).Length();
  EXPECT_FALSE(len.IsKnown());
  EXPECT_TRUE(len.HasMark(S()));
  EXPECT_EQ(len.Range().NumberLowerBound().first, Number::FromInt(1));
  // No upper length was set, so the range of the length is open at the top and reports infinity.
  EXPECT_TRUE(len.Range().NumberUpperBound().first.IsInf());
  // A tuple's length is part of its type.
  EXPECT_EQ(UnknownVal(Type::Tuple({Type::Bool(), Type::Bool()})).Length().AsNumber(), Number::FromInt(2));
}

TEST(ValueTest, DeepUnmarkAndRemarkWithPaths) {
  Value v = ObjectVal({{"list", ListVal({StringVal("a"), StringVal("b").Mark(S())})},
                       {"map", MapVal({{"k", NumberIntVal(1).Mark(kOther)}})},
                       {"plain", True()}})
                .Mark(kOther);
  EXPECT_TRUE(v.ContainsMarked());
  auto [bare, pvm] = v.UnmarkDeepWithPaths();
  EXPECT_FALSE(bare.ContainsMarked());
  // One entry for each place that carries marks, the outer value before its contents; the unmarked
  // "plain" attribute adds none.
  ASSERT_EQ(pvm.size(), 3u);
  // The empty path stands for the outermost value itself.
  EXPECT_EQ(pvm[0].path.GoString(), "");
  EXPECT_EQ(pvm[1].path.GoString(), ".list[1]");
  EXPECT_EQ(pvm[2].path.GoString(), ".map[\"k\"]");
  Value back = bare.MarkWithPaths(pvm);
  // RawEquals also compares marks, so this proves that each mark went back to its own place.
  EXPECT_TRUE(back.RawEquals(v));
  auto [shallow, marks] = v.UnmarkDeep();
  // Without paths, the marks merge into one set: kOther sits on both the object and the map
  // element but counts once.
  EXPECT_EQ(marks, (MarkSet{S(), kOther}));
  EXPECT_FALSE(shallow.ContainsMarked());
  // Paths that do not exist are ignored.
  Value same = bare.MarkWithPaths({{Path().GetAttr("nope"), MarkSet{S()}}});
  EXPECT_FALSE(same.ContainsMarked());
}

// RawEquals gives a plain bool and compares the representation, unlike Equals: two plain unknown
// strings match here, while nulls of different types do not, although Equals treats them as equal.
TEST(ValueTest, RawEqualsSeesMarksAndRefinements) {
  EXPECT_TRUE(StringVal("a").RawEquals(StringVal("a")));
  EXPECT_FALSE(StringVal("a").RawEquals(StringVal("a").Mark(S())));
  EXPECT_FALSE(UnknownVal(Type::String()).RawEquals(UnknownVal(Type::String()).RefineNotNull()));
  EXPECT_TRUE(UnknownVal(Type::String()).RawEquals(UnknownVal(Type::String())));
  EXPECT_FALSE(NullVal(Type::String()).RawEquals(NullVal(Type::Number())));
}

TEST(ValueTest, DebugForms) {
  EXPECT_EQ(ObjectVal({{"a", ListVal({NumberIntVal(1)})}}).GoString(),
            "value.ObjectVal({\"a\": value.ListVal([value.NumberVal(1)])})");
  // Refinements are printed before marks, as a chain of calls that mirrors how the value was
  // built.
  EXPECT_EQ(UnknownVal(Type::String()).Refine().NotNull().StringPrefix("ab").NewValue().Mark(S()).GoString(),
            "value.UnknownVal(value.String).Refine().NotNull().StringPrefix(\"ab\").NewValue().Mark(lang.Sensitive)");
  EXPECT_EQ(TypeVal(Type::Number()).GoString(), "value.TypeVal(value.Number)");
}

}  // namespace
}  // namespace value
