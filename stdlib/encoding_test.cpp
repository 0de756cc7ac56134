/*
 * Runs the library's functions on literal argument values and compares the outcome with an
 * expected value or error text. Most checks are rows of function name, arguments and expectation
 * handed to RunCases, with Err building the rows that must fail. Where the wording of an error
 * belongs to a codec, CallText is used and just the "arg 0: " prefix is checked. Besides the
 * encoding functions, the tests cover how unknown, null and marked arguments are treated and what
 * the function table contains.
 */
#include <gtest/gtest.h>

#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

TEST(EncodingFunctionsTest, Csv) {
  // The note holds a comma, quotes and a line break, so this row can only come out right if quoted
  // fields are read correctly.
  Value row1 = ObjectVal({{"name", S("a")}, {"note", S("x, \"y\"\nz")}});
  Value row2 = ObjectVal({{"name", S("b")}, {"note", S("")}});
  // The first input mixes CRLF and LF, has a blank line between records and ends a record with a
  // comma, which must give an empty note. In the error cases the column is where reading stopped:
  // at the quote itself in x"y (2), but one past the closing quote in "x"y (4).
  RunCases({
      {"csvdecode", {S("name,note\r\na,\"x, \"\"y\"\"\nz\"\n\nb,\n")}, ListVal({row1, row2})},
      {"csvdecode", {S("a,b\n")}, ListValEmpty(Type::Object({{"a", Type::String()}, {"b", Type::String()}}))},
      Err("csvdecode", {S("")}, "arg 0: missing header line"),
      Err("csvdecode", {S("a,a\n1,2\n")}, "arg 0: duplicate column name \"a\""),
      Err("csvdecode", {S("a,b\n1\n")}, "arg 0: record on line 2: wrong number of fields"),
      Err("csvdecode", {S("a\nx\"y\n")}, "arg 0: parse error on line 2, column 2: bare \" in non-quoted-field"),
      Err("csvdecode", {S("a\n\"x\"y\n")},
          "arg 0: parse error on line 2, column 4: extraneous or missing \" in quoted-field"),
      {"csvdecode", {UnknownVal(Type::String())}, DynamicVal().RefineNotNull()},
  });
}

TEST(EncodingFunctionsTest, JsonAndYaml) {
  // Shared by the JSON and YAML cases. The JSON input lists b before a, while the encoded text
  // must have a first.
  Value doc = ObjectVal({{"a", TupleVal({N(1), S("x"), NullVal(Type::DynamicPseudoType())})}, {"b", True()}});
  RunCases({
      {"jsondecode", {S("{\"b\": true, \"a\": [1, \"x\", null]}")}, doc},
      {"jsondecode", {S("\"s\"")}, S("s")},
      {"jsonencode", {doc}, S("{\"a\":[1,\"x\",null],\"b\":true}")},
      {"jsonencode", {NullVal(Type::String())}, S("null")},
      {"jsonencode", {Strs({"a"})}, S("[\"a\"]")},
      {"jsonencode", {ObjectVal({{"a", UnknownVal(Type::String())}})},
       UnknownVal(Type::String()).Refine().NotNull().StringPrefix("{").NewValue()},
      {"yamldecode", {S("a: [1, x, null]\nb: true\n")}, doc},
      {"yamlencode", {ObjectVal({{"a", Strs({"x"})}})}, S("\"a\":\n  - \"x\"\n")},
      {"yamlencode", {DynamicVal()}, UnknownVal(Type::String()).RefineNotNull()},
  });
  // Decoder errors are argument errors carrying the codec's message.
  EXPECT_TRUE(CallText("jsondecode", {S("{")}).starts_with("arg 0: ")) << CallText("jsondecode", {S("{")});
  EXPECT_TRUE(CallText("yamldecode", {S("a: [")}).starts_with("arg 0: ")) << CallText("yamldecode", {S("a: [")});
  // JSON has no way to write infinity, so encoding it must fail.
  EXPECT_TRUE(CallText("jsonencode", {NumberVal(Number::Infinity())}).starts_with("arg 0: "));
}

// One representative per permission pattern: what happens to unknown, null
// and sensitive arguments before and after the implementation.
TEST(PermissionsTest, UnknownNullAndMarkedArguments) {
  const Mark& sens = Mark::Sensitive();
  Value secret = S("Secret").Mark(sens);
  // A mark on one element ends up on the whole result, even for length, where the count does not
  // show the secret. In the merge row the expected attribute is itself unmarked and the object
  // carries the mark.
  RunCases({
      // Plain parameters: unknown gives an unknown result (refined not null),
      // null is rejected, marks move to the result.
      {"upper", {UnknownVal(Type::String())}, UnknownVal(Type::String()).RefineNotNull()},
      {"upper", {DynamicVal()}, UnknownVal(Type::String()).RefineNotNull()},
      Err("upper", {NullVal(Type::String())}, "arg 0: argument must not be null"),
      {"upper", {secret}, S("SECRET").Mark(sens)},
      {"abs", {N(-1).Mark(sens)}, N(1).Mark(sens)},
      // Nested marks are collected onto the result.
      {"join", {S(","), ListVal({S("a"), secret})}, S("a,Secret").Mark(sens)},
      {"length", {ListVal({secret})}, N(1).Mark(sens)},
      // Parameters that accept unknown collections: the known parts still count.
      {"length", {TupleVal({UnknownVal(Type::String())})}, N(1)},
      {"keys", {ObjectVal({{"k", UnknownVal(Type::String())}})}, TupleVal({S("k")})},
      // Null-tolerant variadic parameters skip nulls.
      {"merge", {NullVal(Type::EmptyObject()), ObjectVal({{"a", secret}})}, ObjectVal({{"a", S("Secret")}}).Mark(sens)},
      {"jsonencode", {ObjectVal({{"a", secret}})}, S("{\"a\":\"Secret\"}").Mark(sens)},
      // Unknown arguments of format keep the prefix; marks still arrive.
      {"format", {S("x%s"), UnknownVal(Type::String()).Mark(sens)},
       UnknownVal(Type::String()).Refine().NotNull().StringPrefix("x").NewValue().Mark(sens)},
  });
}

TEST(StandardFunctionsTest, TableAndParameterNames) {
  const auto& t = StandardFunctions();
  // Adding or removing a function means changing this number.
  EXPECT_EQ(t.size(), 54u);
  // Each fixed parameter is followed by a comma and a variadic one by "...", so
  // "separator,lists..." is one fixed and one variadic, and "sets..." is variadic alone.
  auto names = [](const Function& f) {
    std::string s;
    for (const auto& p : f.Params()) s += p.name + ",";
    if (f.VarParam()) s += f.VarParam()->name + "...";
    return s;
  };
  // The names are compared exactly, so renaming one of these parameters fails here even if the
  // function behaves the same.
  EXPECT_EQ(names(Get("log")), "num,base,");
  EXPECT_EQ(names(Get("join")), "separator,lists...");
  EXPECT_EQ(names(Get("keys")), "inputMap,");
  EXPECT_EQ(names(Get("values")), "mapping,");
  EXPECT_EQ(names(Get("setunion")), "first_set,other_sets...");
  EXPECT_EQ(names(Get("setproduct")), "sets...");
  EXPECT_EQ(names(Get("slice")), "list,start_index,end_index,");
  EXPECT_EQ(names(Get("parseint")), "number,base,");
  EXPECT_EQ(names(Get("regex")), "pattern,string,");
  EXPECT_EQ(names(Get("yamlencode")), "value,");
  for (const auto& [name, f] : t) EXPECT_FALSE(f.Description().empty()) << name;
}

}  // namespace
}  // namespace stdlib
