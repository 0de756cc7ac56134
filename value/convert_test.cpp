/*
 * Exercises value conversion and type unification, mostly through tables: each row holds values or
 * types, runs through the functions under test and is compared with a stated result. Value rows
 * compare the converted value or the complete error text, while type rows ask only whether a
 * conversion exists, or which common type results. Smaller tests cover what the tables cannot
 * express, such as the separate parts of an error, marks on nested elements and running a
 * conversion obtained from unification. The tests share only the constant types and a number
 * helper, so their order does not matter.
 */
#include "value/convert.h"

#include <gtest/gtest.h>

namespace value {
namespace {

// These are built during static initialisation, before any test body runs, so the Type factories
// have to work that early.
const Type kStr = Type::String();
const Type kNum = Type::Number();
const Type kBool = Type::Bool();
const Type kDyn = Type::DynamicPseudoType();

// The parse result is dereferenced unchecked, so `s` must be a valid number. Text input allows
// fractions and values such as 18446744073709551616 (2^64), one more than an unsigned 64-bit
// integer can hold.
Value Num(const char* s) { return *ParseNumberVal(s); }

// One row of the conversion table: input, wanted type, and either the
// expected value or the expected error text (with path).
struct ConvCase {
  // Printed with each failure, because the loop reports nothing else that identifies the row.
  const char* name;
  Value in;
  Type want;
  // Rows that expect an error leave this as {}, and the loop does not read it for them.
  Value out;          // expected when err is null
  // Null selects the success branch. Otherwise the whole text must match, including any path
  // prefix.
  const char* err;    // expected error text
};

TEST(ConvertTest, ConversionTable) {
  // The second list names the optional attributes: a missing "b" becomes a null number, whereas a
  // missing "a" is an error.
  const Type obj = Type::Object({{"a", kStr}, {"b", kNum}}, {"b"});
  // Some rows pin down an order of steps. The tuple ("a", 1) wanted as a list of dynamic first
  // unifies its element types to string, so 1 becomes "1"; (true, 1) has no common type and fails.
  // The set {3, 1} becomes the list "1", "3", in set order rather than the order written. A null
  // bool still cannot become a number, because the types decide before the null is considered.
  const ConvCase cases[] = {
      {"number to string", Num("1.5"), kStr, StringVal("1.5"), nullptr},
      {"big number to string", Num("18446744073709551616"), kStr, StringVal("18446744073709551616"), nullptr},
      {"bool to string", True(), kStr, StringVal("true"), nullptr},
      {"string to number", StringVal("-0.25"), kNum, Num("-0.25"), nullptr},
      {"string to number fails", StringVal("a"), kNum, {}, "a number is required"},
      {"string to bool", StringVal("false"), kBool, False(), nullptr},
      {"string to bool fails", StringVal("yes"), kBool, {}, "a bool is required"},
      {"number to bool", NumberIntVal(1), kBool, {}, "bool required"},
      {"bool to number", True(), kNum, {}, "number required"},
      {"list to string", ListValEmpty(kStr), kStr, {}, "string required"},
      {"anything to dynamic", NumberIntVal(1), kDyn, NumberIntVal(1), nullptr},
      {"null to other type", NullVal(kNum), kStr, NullVal(kStr), nullptr},
      {"dynamic null to type", NullVal(kDyn), Type::List(kStr), NullVal(Type::List(kStr)), nullptr},
      {"null of unconvertible", NullVal(kBool), kNum, {}, "number required"},
      {"unknown keeps not-null", UnknownVal(kNum).RefineNotNull(), kStr, UnknownVal(kStr).RefineNotNull(), nullptr},
      {"dynamic unknown", DynamicVal(), Type::Map(kNum), UnknownVal(Type::Map(kNum)), nullptr},
      {"tuple to list", TupleVal({StringVal("a"), NumberIntVal(1)}), Type::List(kStr),
       ListVal({StringVal("a"), StringVal("1")}), nullptr},
      {"tuple to list element fails", TupleVal({StringVal("1"), StringVal("x")}), Type::List(kNum), {},
       "element 1: a number is required"},
      {"tuple to list of dynamic unifies", TupleVal({StringVal("a"), NumberIntVal(1)}), Type::List(kDyn),
       ListVal({StringVal("a"), StringVal("1")}), nullptr},
      {"tuple to list of dynamic fails", TupleVal({True(), NumberIntVal(1)}), Type::List(kDyn), {},
       "all list elements must have the same type"},
      {"empty tuple to list", EmptyTupleVal(), Type::List(kStr), ListValEmpty(kStr), nullptr},
      {"tuple to set dedupes", TupleVal({NumberIntVal(2), NumberIntVal(1), NumberIntVal(2)}), Type::Set(kNum),
       SetVal({NumberIntVal(1), NumberIntVal(2)}), nullptr},
      {"list to set", ListVal({StringVal("b"), StringVal("a")}), Type::Set(kStr),
       SetVal({StringVal("a"), StringVal("b")}), nullptr},
      {"set to list in set order", SetVal({NumberIntVal(3), NumberIntVal(1)}), Type::List(kStr),
       ListVal({StringVal("1"), StringVal("3")}), nullptr},
      {"list to tuple", ListVal({StringVal("1"), StringVal("2")}), Type::Tuple({kNum, kStr}),
       TupleVal({NumberIntVal(1), StringVal("2")}), nullptr},
      {"list to tuple wrong length", ListVal({StringVal("1")}), Type::Tuple({kNum, kStr}), {},
       "a tuple of length 2 is required"},
      {"tuple to tuple length", TupleVal({True()}), Type::Tuple({kBool, kBool}), {},
       "tuple required with 2 elements, got 1"},
      {"object to map", ObjectVal({{"x", NumberIntVal(1)}, {"y", StringVal("z")}}), Type::Map(kStr),
       MapVal({{"x", StringVal("1")}, {"y", StringVal("z")}}), nullptr},
      {"object to map fails with path", ObjectVal({{"x", ListValEmpty(kStr)}}), Type::Map(kStr), {},
       "attribute \"x\": string required"},
      {"object to map of dynamic", ObjectVal({{"x", True()}, {"y", StringVal("z")}}), Type::Map(kDyn),
       MapVal({{"x", StringVal("true")}, {"y", StringVal("z")}}), nullptr},
      {"map to object", MapVal({{"a", StringVal("x")}, {"b", StringVal("2")}}), obj,
       ObjectVal({{"a", StringVal("x")}, {"b", NumberIntVal(2)}}), nullptr},
      {"map to object optional missing", MapVal({{"a", StringVal("x")}}), obj,
       ObjectVal({{"a", StringVal("x")}, {"b", NullVal(kNum)}}), nullptr},
      {"map to object required missing", MapVal({{"b", StringVal("1")}}), obj, {}, "attribute \"a\" is required"},
      {"map to object extra key", MapVal({{"a", StringVal("x")}, {"c", StringVal("1")}}), obj, {},
       "unsupported attribute \"c\""},
      {"object to object drops extras", ObjectVal({{"a", NumberIntVal(5)}, {"c", True()}}), obj,
       ObjectVal({{"a", StringVal("5")}, {"b", NullVal(kNum)}}), nullptr},
      {"object to object required missing", ObjectVal({{"b", NumberIntVal(5)}}), obj, {},
       "attribute \"a\" is required"},
      {"nested path", ObjectVal({{"a", StringVal("x")}, {"b", StringVal("nope")}}), obj, {},
       "attribute \"b\": a number is required"},
      {"deep path", ObjectVal({{"l", TupleVal({ObjectVal({{"n", StringVal("x")}})})}}),
       Type::Object({{"l", Type::List(Type::Object({{"n", kNum}}))}}), {},
       "attribute \"l\": element 0: attribute \"n\": a number is required"},
      {"map to map", MapVal({{"k", NumberIntVal(1)}}), Type::Map(kStr), MapVal({{"k", StringVal("1")}}), nullptr},
      {"capsule to string", TypeVal(kStr), kStr, {}, "string required"},
  };
  for (const auto& c : cases) {
    auto r = Convert(c.in, c.want);
    if (c.err) {
      // ASSERT leaves the test function, so the first row with the wrong outcome ends the table.
      // That keeps error() from being read on a success; the EXPECT lines let later rows run.
      ASSERT_FALSE(r.ok()) << c.name << ": got " << r->GoString();
      EXPECT_EQ(r.error().Error(), c.err) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Error();
      // Null and unknown results take this comparison too, so a lost not-null refinement or a
      // wrong null type is meant to show up here.
      EXPECT_TRUE(r->RawEquals(c.out)) << c.name << ": got " << r->GoString() << ", want " << c.out.GoString();
    }
  }
}

TEST(ConvertTest, ErrorPathsAreStructured) {
  // The list is empty, yet converting it to a string fails: the element's type is unsuitable,
  // whatever it contains.
  auto r = Convert(ObjectVal({{"x", ListValEmpty(kStr)}}), Type::Map(kStr));
  ASSERT_FALSE(r.ok());
  // Path and message are checked apart here. Error() joins the same two parts into the text:
  // attribute "x": string required.
  EXPECT_EQ(r.error().path.GoString(), ".x");
  EXPECT_EQ(r.error().message, "string required");
}

TEST(ConvertTest, MarksSurviveAtEveryDepth) {
  // Two different marks sit at two depths, one on element 0 and one on the tuple itself, so a mark
  // that moves to the wrong level is noticed.
  Value in = TupleVal({NumberIntVal(1).Mark(Mark::Sensitive()), NumberIntVal(2)}).Mark(Mark("t", "x"));
  auto r = Convert(in, Type::List(kStr));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->HasMark(Mark("t", "x")));
  EXPECT_TRUE(r->Elements()[0].HasMark(Mark::Sensitive()));
  // The number was converted to text although it carried a mark.
  EXPECT_EQ(r->Elements()[0].AsString(), "1");
  // Converting to a set moves element marks to the set.
  auto s = Convert(in, Type::Set(kNum));
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->HasMark(Mark::Sensitive()));
}

TEST(ConvertTest, SafeAndUnsafeConversionsDiffer) {
  struct Case {
    Type in, out;
    // A true `safe` goes with a true `unsafe` in each row, since the unsafe rules include the safe
    // ones.
    bool safe, unsafe;
  };
  // Element types decide the tuple rows: (number, bool) converts safely to a list of strings, but
  // has no conversion to a list of numbers even with unsafe rules, because bool never becomes
  // number. Likewise a missing attribute "b" is acceptable when optional and rules out the
  // conversion when required.
  const Case cases[] = {
      {kNum, kStr, true, true},
      {kStr, kNum, false, true},
      {kStr, kBool, false, true},
      {kNum, kBool, false, false},
      {kDyn, kStr, false, true},
      {Type::List(kNum), Type::List(kStr), true, true},
      {Type::List(kStr), Type::Set(kNum), false, true},
      {Type::Map(kStr), Type::Object({{"a", kStr}}), false, true},
      {Type::Object({{"a", kStr}}), Type::Map(kStr), true, true},
      {Type::List(kStr), Type::Tuple({kStr}), false, true},
      {Type::Tuple({kNum, kBool}), Type::List(kStr), true, true},
      {Type::Tuple({kNum, kBool}), Type::List(kNum), false, false},
      {Type::Object({{"a", kStr}}), Type::Object({{"a", kStr}, {"b", kStr}}, {"b"}), true, true},
      {Type::Object({{"a", kStr}}), Type::Object({{"a", kStr}, {"b", kStr}}), false, false},
      {Type::TypeCapsule(), Type::TypeCapsule(), true, true},
      {Type::TypeCapsule(), Type::Capsule("type"), false, false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    // An identical pair, such as the capsule with itself, must still yield a callable conversion.
    // Unification differs: there a null entry means that no change is needed.
    EXPECT_EQ(GetConversion(c.in, c.out) != nullptr, c.safe) << i << ": " << c.in.GoString() << " -> " << c.out.GoString();
    EXPECT_EQ(GetConversionUnsafe(c.in, c.out) != nullptr, c.unsafe) << i;
  }
}

TEST(ConvertTest, UnificationTable) {
  // The first two share an attribute name and differ in its type, so they unify to the string
  // version; the third has another name and unifies with neither.
  const Type objA = Type::Object({{"a", kNum}});
  const Type objAStr = Type::Object({{"a", kStr}});
  const Type objB = Type::Object({{"b", kNum}});
  struct Case {
    std::vector<Type> in;
    Type want;  // nil: no common type
  };
  // A list of numbers with the tuple (string, number) pools number, string and number, giving a
  // list of strings. An empty tuple adds no element type, so the set of numbers beside it stays as
  // it is.
  const Case cases[] = {
      {{kStr, kStr}, kStr},
      {{kNum, kStr}, kStr},
      {{kBool, kNum, kStr}, kStr},
      {{kNum, kBool}, Type()},
      {{kNum, kDyn}, kDyn},
      {{Type::List(kNum), Type::List(kStr)}, Type::List(kStr)},
      {{Type::List(kNum), Type::Tuple({kStr, kNum})}, Type::List(kStr)},
      {{Type::Set(kNum), Type::Tuple({})}, Type::Set(kNum)},
      {{Type::Map(kBool), Type::Object({{"x", kStr}})}, Type::Map(kStr)},
      {{objA, objAStr}, objAStr},
      {{objA, objB}, Type()},
      {{Type::Tuple({kNum}), Type::Tuple({kStr})}, Type::Tuple({kStr})},
      {{Type::Tuple({kNum}), Type::Tuple({kNum, kNum})}, Type()},
      {{Type::List(kNum), Type::Set(kNum)}, Type()},
      {{Type::List(kNum), kStr}, Type()},
      {{Type::List(kNum), Type::List(kBool)}, Type()},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    Unified u = UnifyUnsafe(c.in);
    EXPECT_EQ(u.type, c.want) << "case " << i << ": got " << u.type.GoString();
    if (u.ok()) {
      // Must stop the test on a mismatch, because the loop below indexes both vectors with the
      // same j.
      ASSERT_EQ(u.conversions.size(), c.in.size());
      for (size_t j = 0; j < c.in.size(); j++) {
        // A conversion is null exactly when its input already equals the result or the result is
        // dynamic, which accepts values unchanged. For number and string, entry 0 is set and entry
        // 1 null; for number and dynamic, both are null.
        EXPECT_EQ(u.conversions[j] == nullptr, c.in[j] == u.type || u.type.IsDynamic()) << "case " << i << " input " << j;
      }
    }
  }
}

TEST(ConvertTest, UnifiedConversionsApplyToValues) {
  Unified u = Unify({kNum, kStr});
  ASSERT_TRUE(u.ok());
  // Entry 0 is callable because number differs from the common type, string. Entry 1 would be
  // null, and calling an empty std::function throws.
  auto r = u.conversions[0](NumberIntVal(7));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->AsString(), "7");
}

}  // namespace
}  // namespace value
