/*
 * Tests traversals and the GetAttr and Index helpers: their results, exact error texts, unknowns
 * and marks. Small builders make the input, with at() giving source ranges that ref() strings into
 * an absolute traversal. describe() then flattens a result into one string, so that a table row
 * can expect either a value or an error. Contract violations are expected to end the process.
 */
#include "qcf/traversal.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "value/marks.h"
#include "value/value.h"

// GCC 12 reports a false maybe-uninitialized shared_ptr when a step is moved
// into the Traverser variant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qcf {
namespace {

using value::Value;

Range at(int col) { return Range{"t.qcf", Pos{1, col, col - 1}, Pos{1, col + 1, col}}; }

// The root sits at column 1 and the attributes at 2, 3 and so on. A step takes one column whatever
// its name's length, so ref("a", {"b", "c"}) spans 1,1-4.
Traversal ref(std::string root, std::vector<std::string> attrs = {}) {
  Traversal t;
  t.Steps.push_back(TraverseRoot{std::move(root), at(1)});
  int col = 2;
  for (auto& a : attrs) t.Steps.push_back(TraverseAttr{std::move(a), at(col++)});
  return t;
}

// Gives the value's GoString on success, otherwise the first diagnostic's summary and detail.
// Further diagnostics, the subject and the value returned with an error do not show, so tests that
// care about those inspect the pair itself.
std::string describe(const TraversalResult& r) {
  if (r.second.empty()) return r.first.GoString();
  return r.second[0]->Summary + "|" + r.second[0]->Detail;
}

TEST(TraverseAbs, LookupAndSuggestions) {
  auto root = std::make_shared<EvalContext>();
  root->Variables = EvalContext::VariableMap{{"fob", value::StringVal("parent")}, {"bar", value::NumberIntVal(1)}};
  auto child = root->NewChild();
  // The child redefines bar, which tells shadowing (2, not 1) from inheritance (fob exists only in
  // the parent).
  child->Variables = EvalContext::VariableMap{{"bar", value::NumberIntVal(2)}};

  EXPECT_EQ(describe(ref("fob").TraverseAbs(child.get())), value::StringVal("parent").GoString());
  EXPECT_EQ(describe(ref("bar").TraverseAbs(child.get())), value::NumberIntVal(2).GoString());
  // The suggestion is drawn from the parent's names although the lookup starts in the child. fob
  // is one letter away from foo, while zzzzz resembles no name and gets no hint.
  EXPECT_EQ(describe(ref("foo").TraverseAbs(child.get())),
            "Unknown variable|There is no variable named \"foo\". Did you mean \"fob\"?");
  EXPECT_EQ(describe(ref("zzzzz").TraverseAbs(child.get())), "Unknown variable|There is no variable named \"zzzzz\".");
  EXPECT_EQ(describe(ref("foo").TraverseAbs(nullptr)), "Variables not allowed|Variables may not be used here.");
  // With Variables left unassigned, a context gives the same error as a null one, not "Unknown
  // variable".
  EvalContext noVars;
  EXPECT_EQ(describe(ref("foo").TraverseAbs(&noVars)), "Variables not allowed|Variables may not be used here.");

  auto [v, diags] = ref("foo").TraverseAbs(child.get());
  EXPECT_TRUE(v.RawEquals(value::DynamicVal()));
  EXPECT_EQ(diags[0]->Subject->String(), "t.qcf:1,1-2");
}

TEST(TraverseRel, StopsAtFirstError) {
  // a exists but holds a null string, so step a succeeds and b fails at column 3. Step c must add
  // no second diagnostic.
  Value obj = value::ObjectVal(std::map<std::string, Value>{{"a", value::NullVal(value::Type::String())}});
  Traversal rel;
  rel.Steps.push_back(TraverseAttr{"a", at(2)});
  rel.Steps.push_back(TraverseAttr{"b", at(3)});
  rel.Steps.push_back(TraverseAttr{"c", at(4)});
  auto [v, diags] = rel.TraverseRel(obj);
  ASSERT_EQ(diags.size(), 1u);
  // The value is also of a primitive type, yet the null message wins over the one for
  // primitive-typed values.
  EXPECT_EQ(diags[0]->Summary, "Attempt to get attribute from null value");
  EXPECT_EQ(diags[0]->Subject->String(), "t.qcf:1,3-4");
  EXPECT_TRUE(v.RawEquals(value::DynamicVal()));
}

// One step meets objects of many types, in any order, from several threads:
// each read finds its own attribute, wherever the last type kept it.
TEST(TraverseRel, OneStepAcrossObjectTypes) {
  // Each value joins its name and the object's attribute count, so b from a three-name object
  // reads "b3". The std::map sorts the names, whatever order the caller lists them in.
  auto obj = [](std::vector<std::string> names) {
    std::map<std::string, Value> attrs;
    for (auto& n : names) attrs[n] = value::StringVal(n + std::to_string(names.size()));
    return value::ObjectVal(std::move(attrs));
  };
  // b sorts second in {a, b}, first in {b} and {b, c}, and is absent from {a, bb}. An index
  // remembered from one row can be wrong or past the end for the next, so the step has to check it
  // before use.
  const std::vector<std::pair<Value, std::string>> cases = {
      {obj({"a", "b"}), describe({value::StringVal("b2"), {}})},
      {obj({"b"}), describe({value::StringVal("b1"), {}})},
      {obj({"a", "c", "b"}), describe({value::StringVal("b3"), {}})},
      {obj({"a", "bb"}), "Unsupported attribute|This object does not have an attribute named \"b\"."},
      {obj({"bb", "a"}), "Unsupported attribute|This object does not have an attribute named \"b\"."},
      {obj({"b", "c"}), describe({value::StringVal("b2"), {}})},
  };
  Traversal rel;
  rel.Steps.push_back(TraverseAttr{"b", at(2)});
  // Writes the flag once, at the first mismatch or after the last round. The write is not
  // synchronized, so each thread needs a flag of its own.
  auto run = [&](int rounds, bool* ok) {
    for (int i = 0; i < rounds; ++i) {
      for (const auto& [val, want] : cases) {
        if (describe(rel.TraverseRel(val)) != want) {
          *ok = false;
          return;
        }
      }
    }
    *ok = true;
  };
  bool ok1 = false, ok2 = false;
  // The thread's copy of run still refers to rel and cases in this frame, and both threads share
  // the one step in rel. The join must come before ok2 is read and before those locals go away.
  std::thread other(run, 200, &ok2);
  run(200, &ok1);
  other.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  // The flags can't say which row failed, so a last single-threaded pass compares row by row,
  // starting from whatever hint the threads left.
  for (const auto& [val, want] : cases) EXPECT_EQ(describe(rel.TraverseRel(val)), want);
}

TEST(Traversal, SplitJoinAndContracts) {
  Traversal t = ref("a", {"b", "c"});
  EXPECT_EQ(t.RootName(), "a");
  EXPECT_EQ(t.SourceRange().String(), "t.qcf:1,1-4");
  TraversalSplit split = t.SimpleSplit();
  EXPECT_EQ(split.Abs.size(), 1u);
  EXPECT_EQ(split.Rel.size(), 2u);
  EXPECT_EQ(split.Join().size(), 3u);
  EXPECT_TRUE(Traversal().IsRelative());
  EXPECT_EQ(Traversal().SourceRange(), Range{});
  // EXPECT_DEATH runs its statement in a child process and matches the text against that process's
  // stderr, so split and t stay usable here.
  EXPECT_DEATH(split.Rel.RootName(), "can't use RootName on a relative traversal");
  EXPECT_DEATH(t.TraverseRel(value::DynamicVal()), "can't use TraverseRel on an absolute traversal");
  EXPECT_DEATH(split.Rel.TraverseAbs(nullptr), "can't use TraverseAbs on a relative traversal");
}

Value list123() { return value::ListVal({value::NumberIntVal(1), value::NumberIntVal(2), value::NumberIntVal(3)}); }

TEST(Index, Messages) {
  Value obj = value::ObjectVal(std::map<std::string, Value>{{"a", value::True()}});
  Value map = value::MapVal(std::map<std::string, Value>{{"k", value::True()}});
  const std::string prefix = "The given key does not identify an element in this collection value";
  struct Case {
    Value coll, key;
    std::string want;
  };
  // For the three-element list, 3 is the first index past the end, and 1 selects the second
  // element, 2. Sets, values without indices, null collections and null keys have messages outside
  // the shared prefix. The last two rows succeed.
  const std::vector<Case> cases = {
      {list123(), value::NumberFloatVal(1.5), "Invalid index|" + prefix + ": indexing a sequence requires a whole number, but the given index has a fractional part."},
      {list123(), value::NumberIntVal(-1), "Invalid index|" + prefix + ": a negative number is not a valid index for a sequence."},
      {list123(), value::NumberIntVal(3), "Invalid index|" + prefix + ": the given index is greater than or equal to the length of the collection."},
      {list123(), value::NumberIntVal(7), "Invalid index|" + prefix + ": the given index is greater than or equal to the length of the collection."},
      {value::ListValEmpty(value::Type::Number()), value::NumberIntVal(0), "Invalid index|" + prefix + ": the collection has no elements."},
      {map, value::StringVal("nope"), "Invalid index|" + prefix + "."},
      {obj, value::NumberIntVal(0), "Invalid index|" + prefix + ". An object only supports looking up attributes by name, not by numeric index."},
      {obj, value::StringVal("b"), "Invalid index|" + prefix + "."},
      {list123(), value::StringVal("x"), "Invalid index|" + prefix + ": a number is required."},
      {value::SetVal({value::True()}), value::NumberIntVal(0), "Invalid index|Elements of a set are identified only by their value and don't have any separate index or key to select with, so it's only possible to perform operations across all elements of the set."},
      {value::StringVal("s"), value::NumberIntVal(0), "Invalid index|This value does not have any indices."},
      {value::NullVal(value::Type::List(value::Type::String())), value::NumberIntVal(0), "Attempt to index null value|This value is null, so it does not have any indices."},
      {list123(), value::NullVal(value::Type::Number()), "Invalid index|Can't use a null value as an indexing key."},
      {list123(), value::NumberIntVal(1), value::NumberIntVal(2).GoString()},
      {obj, value::StringVal("a"), value::True().GoString()},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(Index(c.coll, c.key, at(3))), c.want) << c.coll.GoString() << c.key.GoString();
}

TEST(Index, UnknownAndMarkedValues) {
  const value::Mark& s = value::Mark::Sensitive();
  auto listType = value::Type::List(value::Type::String());
  // An unknown list still has a known element type, so the result is an unknown string and not the
  // dynamic unknown.
  auto [u, d1] = Index(value::UnknownVal(listType), value::NumberIntVal(0), at(1));
  EXPECT_TRUE(d1.empty());
  EXPECT_TRUE(u.RawEquals(value::UnknownVal(value::Type::String())));
  auto [uk, d2] = Index(list123(), value::UnknownVal(value::Type::Number()), at(1));
  EXPECT_TRUE(d2.empty());
  EXPECT_FALSE(uk.IsKnown());
  auto [m, d3] = Index(list123().Mark(s), value::NumberIntVal(0), at(1));
  EXPECT_TRUE(d3.empty());
  EXPECT_TRUE(m.HasMark(s));
  EXPECT_TRUE(m.Unmarked().RawEquals(value::NumberIntVal(1)));
  auto [dyn, d4] = Index(value::DynamicVal().Mark(s), value::NumberIntVal(0), at(1));
  EXPECT_TRUE(d4.empty());
  EXPECT_TRUE(dyn.HasMark(s));

  Value obj = value::ObjectVal(std::map<std::string, Value>{{"a", value::True()}});
  auto [attr, d5] = Index(obj.Mark(s), value::StringVal("a"), at(1));
  EXPECT_TRUE(d5.empty());
  EXPECT_TRUE(attr.RawEquals(value::True().Mark(s)));
  auto [markedKey, d8] = Index(obj, value::StringVal("a").Mark(s), at(1));  // an object keeps only its own marks
  EXPECT_TRUE(d8.empty());
  EXPECT_TRUE(markedKey.RawEquals(value::True()));
  // An unknown key can't tell which attribute, and so which type, is meant. That is no error, but
  // the result can only be dynamic.
  auto [unkKey, d6] = Index(obj, value::UnknownVal(value::Type::String()), at(1));
  EXPECT_TRUE(d6.empty());
  EXPECT_TRUE(unkKey.RawEquals(value::DynamicVal()));
  // Although the type says a is a bool, indexing an unknown object gives the dynamic unknown, with
  // the object's mark kept. GetAttr differs: the table below expects an unknown of the attribute's
  // own type.
  auto [unkObj, d7] = Index(value::UnknownVal(obj.Type()).Mark(s), value::StringVal("a"), at(1));
  EXPECT_TRUE(d7.empty());
  EXPECT_TRUE(unkObj.RawEquals(value::DynamicVal().Mark(s)));
}

TEST(GetAttr, Messages) {
  auto objType = value::Type::Object({{"id", value::Type::String()}});
  Value obj = value::ObjectVal(std::map<std::string, Value>{{"id", value::StringVal("x")}});
  Value map = value::MapVal(std::map<std::string, Value>{{"k", value::True()}});
  struct Case {
    Value val;
    std::string name;
    std::string want;
  };
  // In the list rows, id exists in the element type and is named in the hint, while zz does not
  // and gets the general wording. A missing map key has its own summary. The last four rows
  // succeed, two of them with unknowns typed from the object or map type.
  const std::vector<Case> cases = {
      {value::NullVal(objType), "id", "Attempt to get attribute from null value|This value is null, so it does not have any attributes."},
      {obj, "nope", "Unsupported attribute|This object does not have an attribute named \"nope\"."},
      {map, "nope", "Missing map element|This map does not have an element with the key \"nope\"."},
      {value::ListVal({obj}), "id", "Unsupported attribute|Can't access attributes on a list of objects. Did you mean to access attribute \"id\" for a specific element of the list, or across all elements of the list?"},
      {value::ListVal({obj}), "zz", "Unsupported attribute|Can't access attributes on a list of objects. Did you mean to access an attribute for a specific element of the list, or across all elements of the list?"},
      {value::SetVal({obj}), "id", "Unsupported attribute|Can't access attributes on a set of objects. Did you mean to access an attribute across all elements of the set?"},
      {value::NumberIntVal(1), "id", "Unsupported attribute|Can't access attributes on a primitive-typed value (number)."},
      {value::ListVal({value::True()}), "id", "Unsupported attribute|This value does not have any attributes."},
      {obj, "id", value::StringVal("x").GoString()},
      {map, "k", value::True().GoString()},
      {value::UnknownVal(objType), "id", value::UnknownVal(value::Type::String()).GoString()},
      {value::UnknownVal(value::Type::Map(value::Type::Bool())), "k", value::UnknownVal(value::Type::Bool()).GoString()},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(GetAttr(c.val, c.name, at(2))), c.want) << c.val.GoString();

  auto [marked, diags] = GetAttr(obj.Mark(value::Mark::Sensitive()), "id", at(2));
  EXPECT_TRUE(diags.empty());
  EXPECT_TRUE(marked.HasMark(value::Mark::Sensitive()));
}

}  // namespace
}  // namespace qcf
