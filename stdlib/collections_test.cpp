/*
 * Checks the collection and set functions through tables of calls. A row names a function, its
 * arguments and the expected value, while an Err row holds the expected error text. In that text
 * "arg N:" counts arguments from zero and points at one of them, and "error:" concerns the call as
 * a whole. Expected values include their types and what is known about unknown results, so a row
 * can fail on a wrong element type or a lost refinement even when the contents look right.
 */
#include <gtest/gtest.h>

#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

// Builds a list of numbers. The empty case names its element type, because there is no element to
// take it from, and rows such as the empty slice compare against it.
Value Nums(std::vector<int64_t> v) {
  std::vector<Value> out;
  for (auto n : v) out.push_back(N(n));
  return out.empty() ? ListValEmpty(Type::Number()) : ListVal(std::move(out));
}

// Covers results that depend on a single value or count. Index 4 in a list of three wraps to 4 % 3
// = 1 and gives "b". The two contains rows with an unknown element differ only in whether a known
// element matches: a match gives true in spite of the unknown, and without one the answer stays
// unknown but not null.
TEST(CollectionFunctionsTest, LengthElementContains) {
  // An unknown list with at least two elements. The expected row uses the list's own Length(), so
  // it checks that length passes the bound on and does not fall back to "at least 0".
  Value unknownList = UnknownVal(Type::List(Type::String())).Refine().CollectionLengthLowerBound(2).NewValue();
  RunCases({
      {"length", {Nums({1, 2, 3})}, N(3)},
      {"length", {MapVal({{"a", N(1)}})}, N(1)},
      {"length", {TupleVal({N(1), S("a")})}, N(2)},
      {"length", {UnknownVal(Type::Tuple({Type::String(), Type::Number()}))}, N(2)},
      {"length", {EmptyObjectVal()}, N(0)},
      {"length", {unknownList}, unknownList.Length().RefineNotNull()},
      Err("length", {True()}, "arg 0: collection must be a list, a set, a map, a tuple, an object or a string"),
      {"element", {Strs({"a", "b", "c"}), N(4)}, S("b")},
      {"element", {TupleVal({S("a"), N(1)}), N(1)}, N(1)},
      Err("element", {Strs({"a"}), N(-1)}, "arg 1: cannot use element function with a negative index"),
      Err("element", {Strs({}), N(0)}, "arg 0: cannot use element function with an empty list"),
      Err("element", {MapVal({{"a", N(1)}}), N(0)}, "arg 0: cannot read elements from map of number"),
      {"contains", {Strs({"a", "b"}), S("b")}, True()},
      {"contains", {SetVal({N(1), N(2)}), N(3)}, False()},
      {"contains", {TupleVal({S("1"), N(1)}), N(1)}, True()},
      {"contains", {ListVal({S("a"), UnknownVal(Type::String())}), S("b")}, UnknownVal(Type::Bool()).RefineNotNull()},
      {"contains", {ListVal({S("b"), UnknownVal(Type::String())}), S("b")}, True()},
      Err("contains", {S("abc"), S("b")}, "arg 0: argument must be list, tuple, or set"),
  });
}

// Covers functions that build or pick sequences, where the kind of result matters as much as the
// elements. Two lists of different element types concatenate to a tuple, flatten gives a tuple
// even for a list, and slice and reverse keep the kind they were given. The flatten row with an
// unknown nested list expects an unknown of open type, since the number of elements cannot be
// told.
TEST(CollectionFunctionsTest, Sequences) {
  RunCases({
      {"coalescelist", {Strs({}), Strs({"a"}), Strs({"b"})}, Strs({"a"})},
      {"coalescelist", {NullVal(Type::List(Type::String())), TupleVal({N(1)})}, TupleVal({N(1)})},
      {"coalescelist", {Strs({}), UnknownVal(Type::List(Type::String()))}, UnknownVal(Type::List(Type::String()))},
      Err("coalescelist", {Strs({}), Strs({})}, "error: no non-null arguments"),
      Err("coalescelist", {S("a")}, "arg 0: coalescelist arguments must be lists or tuples, got string"),
      {"compact", {ListVal({S("a"), S(""), NullVal(Type::String()), S("b")})}, Strs({"a", "b"})},
      {"concat", {Strs({"a"}), Strs({"b", "c"})}, Strs({"a", "b", "c"})},
      {"concat", {Strs({"a"}), TupleVal({N(1)})}, TupleVal({S("a"), N(1)})},  // mixed: a tuple
      {"concat", {Strs({"a"}), Nums({1})}, TupleVal({S("a"), N(1)})},
      Err("concat", {Strs({"a"}), S("b")}, "arg 1: all arguments must be lists or tuples; got string"),
      {"distinct", {Strs({"b", "a", "b", "c", "a"})}, Strs({"b", "a", "c"})},
      {"distinct", {TupleVal({N(1), S("1")})}, Strs({"1"})},  // a tuple becomes a list of one type
      {"chunklist", {Nums({1, 2, 3, 4, 5}), N(2)}, ListVal({Nums({1, 2}), Nums({3, 4}), Nums({5})})},
      {"chunklist", {Nums({1, 2}), N(0)}, ListVal({Nums({1, 2})})},
      {"chunklist", {Nums({}), N(3)}, ListValEmpty(Type::List(Type::Number()))},
      Err("chunklist", {Nums({1}), N(-1)}, "arg 1: the size argument must be positive"),
      {"flatten", {ListVal({Strs({"a"}), Strs({}), Strs({"b", "c"})})}, TupleVal({S("a"), S("b"), S("c")})},
      {"flatten", {TupleVal({N(1), TupleVal({S("x"), ListVal({Nums({2})})})})}, TupleVal({N(1), S("x"), N(2)})},
      {"flatten", {TupleVal({N(1), UnknownVal(Type::List(Type::Number()))})}, DynamicVal().RefineNotNull()},
      Err("flatten", {S("x")}, "arg 0: can only flatten lists, sets and tuples"),
      {"reverse", {Nums({1, 2, 3})}, Nums({3, 2, 1})},
      {"reverse", {TupleVal({N(1), S("a")})}, TupleVal({S("a"), N(1)})},
      Err("reverse", {SetVal({N(1)})}, "arg 0: can only reverse list or tuple values, not set of number"),
      {"slice", {Nums({1, 2, 3, 4}), N(1), N(3)}, Nums({2, 3})},
      {"slice", {TupleVal({N(1), S("a"), True()}), N(1), N(3)}, TupleVal({S("a"), True()})},
      {"slice", {Nums({1}), N(1), N(1)}, Nums({})},
      Err("slice", {Nums({1, 2}), N(-1), N(1)}, "arg 1: start_index must not be less than zero"),
      Err("slice", {Nums({1, 2}), N(0), N(3)}, "arg 2: end_index must not be greater than the length of the list"),
      Err("slice", {Nums({1, 2}), N(2), N(1)}, "arg 1: start_index must not be greater than end_index"),
      {"sort", {Strs({"b", "a", "B", "10", "9"})}, Strs({"10", "9", "B", "a", "b"})},
      {"sort", {ListVal({S("b"), UnknownVal(Type::String())})},
       UnknownVal(Type::List(Type::String())).Refine().NotNull().CollectionLength(2).NewValue()},
      Err("sort", {ListVal({S("b"), NullVal(Type::String())})},
          "arg 0: given list element 1 is null; a null string cannot be sorted"),
  });
}

// The inputs name "b" before "a", so the rows for keys and values also check that results come in
// name order: values of {b: 1, a: 2} is [2, 1]. Merging a map with an object gives an object, and
// merging nothing gives the empty object. For zipmap the second argument decides the kind of
// result: a list gives a map, a tuple gives an object.
TEST(CollectionFunctionsTest, MapsAndObjects) {
  Value obj = ObjectVal({{"b", N(1)}, {"a", S("x")}});
  RunCases({
      {"keys", {MapVal({{"b", N(1)}, {"a", N(2)}})}, Strs({"a", "b"})},
      {"keys", {obj}, TupleVal({S("a"), S("b")})},
      // An object's keys are known from its type alone.
      {"keys", {UnknownVal(obj.Type())}, TupleVal({S("a"), S("b")})},
      {"keys", {UnknownVal(Type::Map(Type::Number()))}, UnknownVal(Type::List(Type::String())).RefineNotNull()},
      Err("keys", {Strs({"a"})}, "arg 0: must have map or object type"),
      {"values", {MapVal({{"b", N(1)}, {"a", N(2)}})}, Nums({2, 1})},
      {"values", {obj}, TupleVal({S("x"), N(1)})},
      {"merge", {MapVal({{"a", N(1)}, {"b", N(2)}}), MapVal({{"b", N(3)}})}, MapVal({{"a", N(1)}, {"b", N(3)}})},
      {"merge", {obj, ObjectVal({{"b", True()}})}, ObjectVal({{"a", S("x")}, {"b", True()}})},
      {"merge", {MapVal({{"a", N(1)}}), ObjectVal({{"c", S("z")}})}, ObjectVal({{"a", N(1)}, {"c", S("z")}})},
      {"merge", {NullVal(Type::Map(Type::String())), MapVal({{"a", S("1")}})}, MapVal({{"a", S("1")}})},
      {"merge", {}, EmptyObjectVal()},
      Err("merge", {MapVal({{"a", N(1)}}), S("x")}, "arg 1: arguments must be maps or objects, got string"),
      {"zipmap", {Strs({"a", "b"}), Nums({1, 2})}, MapVal({{"a", N(1)}, {"b", N(2)}})},
      {"zipmap", {Strs({"a", "b"}), TupleVal({N(1), S("x")})}, ObjectVal({{"a", N(1)}, {"b", S("x")}})},
      Err("zipmap", {Strs({"a"}), Nums({1, 2})}, "error: number of keys (1) does not match number of values (2)"),
  });
}

// The intersection of three sets narrows step by step: {a, b} and {b, c} leave {b}, and {c} then
// leaves an empty set that still has the element type string. In the setproduct rows the result is
// a set when all the arguments are sets and a list once a list or tuple takes part. Two sets of
// two elements give 2 * 2 = 4 pairs, and an empty argument gives no pairs but keeps the full tuple
// type.
TEST(SetFunctionsTest, Table) {
  Value ab = SetVal({S("a"), S("b")});
  Value bc = SetVal({S("b"), S("c")});
  RunCases({
      {"setunion", {ab, bc}, SetVal({S("a"), S("b"), S("c")})},
      {"setunion", {ab, SetVal({N(1)})}, SetVal({S("a"), S("b"), S("1")})},  // unified to strings
      {"setintersection", {ab, bc}, SetVal({S("b")})},
      {"setintersection", {ab, bc, SetVal({S("c")})}, SetValEmpty(Type::String())},
      {"setsubtract", {ab, bc}, SetVal({S("a")})},
      {"setsubtract", {Strs({"a", "a", "x"}), Strs({"x"})}, SetVal({S("a")})},  // lists convert to sets
      {"setunion", {ab, SetVal({UnknownVal(Type::String())})}, UnknownVal(Type::Set(Type::String())).RefineNotNull()},
      Err("setunion", {ab, SetVal({Strs({"x"})})}, "error: given sets must all have compatible element types"),
      {"setproduct",
       {ab, SetVal({N(1), N(2)})},
       SetVal(
           {TupleVal({S("a"), N(1)}), TupleVal({S("a"), N(2)}), TupleVal({S("b"), N(1)}), TupleVal({S("b"), N(2)})})},
      {"setproduct",
       {Strs({"x", "y"}), SetVal({True()})},
       ListVal({TupleVal({S("x"), True()}), TupleVal({S("y"), True()})})},
      {"setproduct", {ab, SetValEmpty(Type::Number())}, SetValEmpty(Type::Tuple({Type::String(), Type::Number()}))},
      Err("setproduct", {ab}, "error: at least two arguments are required"),
      Err("setproduct", {ab, S("x")}, "arg 1: a set or a list is required"),
      // Tuples (list literals) count as lists of their unified element type.
      {"setproduct",
       {TupleVal({S("a"), N(1)}), TupleVal({True()})},
       ListVal({TupleVal({S("a"), True()}), TupleVal({S("1"), True()})})},
      {"setproduct", {EmptyTupleVal(), ab}, ListValEmpty(Type::Tuple({Type::DynamicPseudoType(), Type::String()}))},
      Err("setproduct", {ab, TupleVal({S("a"), Strs({"b"})})}, "arg 1: all elements must be of the same type"),
  });
}

// The product must be refused because of its size: 1100 * 1100 = 1210000 pairs, above the limit of
// 1048576, which is 1024 * 1024.
TEST(SetFunctionsTest, ProductSizeIsBounded) {
  std::vector<Value> big;
  // The numbers have to differ, since a set drops duplicates and the product would shrink below
  // the limit.
  for (int i = 0; i < 1100; i++) big.push_back(N(i));
  Value s = SetVal(big);
  EXPECT_EQ(CallText("setproduct", {s, s}), "error: the result would have more than 1048576 elements");
}

}  // namespace
}  // namespace stdlib
