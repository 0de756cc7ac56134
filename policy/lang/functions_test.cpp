/*
 * Checks the core:: function table from the caller's side: names, parameter lists, results and
 * error texts. Each test gets a fixture with its own table, built with no host callbacks, and
 * calls functions by name through value::Function::Call, so argument checks and conversions run as
 * they do for a policy. Behaviour is mainly given as rows of arguments and wanted outcome, which
 * runCases plays in order; the tests near the end compare the table with lists of names and
 * parameters, then sample the standard functions.
 */
#include "policy/lang/functions.h"

#include <gtest/gtest.h>

#include <optional>

#include "policy/lang/marks.h"
#include "policy/lang/type_capsule.h"
#include "value/refinement.h"

namespace lang {
namespace {

using value::Type;
using value::Value;

// Either a value or an error on an argument (-1: a general error).
struct Want {
  // Decides how the row is judged: when it is set the call must succeed, and argIndex and error
  // are ignored; when it is empty the call must fail with exactly that index and text.
  std::optional<Value> value;
  int argIndex = -1;
  std::string error;

  // V and Err build the two outcomes so that a row cannot ask for both. Err(1, "...") blames the
  // second argument, as indexes count from zero.
  static Want V(Value v) { return {std::move(v), -1, ""}; }
  static Want Err(int arg, std::string msg) { return {std::nullopt, arg, std::move(msg)}; }
};

// One row of a table for runCases. The arguments are passed on as given, with no check of their
// number or type, so a row can also ask for a wrong count or a value that the parameter must
// convert or reject.
struct Case {
  std::string name;  // without "core::"
  std::vector<Value> args;
  Want want;
};

// GoogleTest constructs a new fixture object for each TEST_F, so a test that changed fns_ would
// not affect the next one. The functions that capture nothing still come from a table built once
// per process.
class FunctionsTest : public ::testing::Test {
 protected:
  // Empty callbacks are enough here: getresources and getdatasource must be present with the right
  // parameters, but no test calls them. The same holds for gethttprequest, so the tests send no
  // request.
  FunctionMap fns_ = GetFunctions(common::Context::Background(), Callbacks{});

  // Looks the function up under its full name and runs it through Call. A name missing from the
  // table becomes a general error (index -1) instead of a dereference of end(), so a mistyped row
  // fails with "no function ..." in its output.
  value::FuncResult<Value> call(std::string_view name, const std::vector<Value>& args) {
    auto it = fns_.find("core::" + std::string(name));
    if (it == fns_.end()) return value::FunctionError::General("no function " + std::string(name));
    return it->second.Call(args);
  }

  // Plays the rows in order. A failed ASSERT returns from this helper and skips the rows after it,
  // but the calling test body goes on; a failed EXPECT lets the next row run.
  void runCases(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); i++) {
      const Case& c = cases[i];
      // Failures are reported at the lines of this helper, which are the same for all rows. The
      // trace adds the row's index, counted from 0 within its table, and the function name.
      SCOPED_TRACE("case " + std::to_string(i) + ": core::" + c.name);
      auto got = call(c.name, c.args);
      if (c.want.value) {
        // Has to stop the helper on failure, because the next statement reads the value through
        // got->, which an error result does not hold.
        ASSERT_TRUE(got.ok()) << got.error().Error();
        // A structural comparison that gives a plain yes or no even for null, unknown and marked
        // values, which many rows expect. It is also why a row must spell out the marks it wants
        // with Sens.
        EXPECT_TRUE(got->RawEquals(*c.want.value)) << "got " << got->GoString() << "\nwant "
                                                    << c.want.value->GoString();
      } else {
        ASSERT_FALSE(got.ok()) << "got " << got->GoString();
        // The index is checked apart from the text because both arguments of a function can fail
        // with the same message, as timecmp does; only the index then tells which one was blamed.
        EXPECT_EQ(got.error().argIndex, c.want.argIndex);
        EXPECT_EQ(got.error().Error(), c.want.error);
      }
    }
  }
};

// Shorthands that keep the rows short. They build known, unmarked values; null, unknown and marked
// ones are spelled out in the rows.
Value S(std::string_view s) { return value::StringVal(s); }
Value N(int64_t n) { return value::NumberIntVal(n); }
// Marks the outer value alone. Sens(ListVal({x})) and ListVal({Sens(x)}) are therefore different
// inputs, and the sensitivity rows depend on that difference.
Value Sens(Value v) { return v.Mark(SensitiveMark()); }
// An unknown string whose first characters are already settled. It lets startswith give a definite
// answer in some cases before the whole string is known.
Value unknownWithPrefix(std::string_view prefix) {
  return value::UnknownVal(Type::String()).Refine().StringPrefix(prefix).NewValue();
}
// The wanted result when a string test cannot be decided yet: the answer is open, but it is
// certain not to be null. The issensitive rows expect a plain unknown bool instead.
Value unknownBoolNotNull() { return value::UnknownVal(Type::Bool()).RefineNotNull(); }

// An empty list gives a null of its element type, so an empty list of strings gives a null string.
// An empty tuple has no element type to take, so its null is of the dynamic type. A mark on the
// single element comes out with it.
TEST_F(FunctionsTest, One) {
  // The same text is wanted for two different mistakes: too many elements, and an argument that is
  // no collection at all, such as a plain string.
  const std::string kErr = "must be a list, set, or tuple value with either zero or one elements";
  runCases({
      {"one", {value::ListValEmpty(Type::String())}, Want::V(value::NullVal(Type::String()))},
      {"one", {value::ListVal({S("a")})}, Want::V(S("a"))},
      {"one", {value::SetVal({N(7)})}, Want::V(N(7))},
      {"one", {value::EmptyTupleVal()}, Want::V(value::NullVal(Type::DynamicPseudoType()))},
      {"one", {value::TupleVal({value::True()})}, Want::V(value::True())},
      {"one", {value::ListVal({S("a"), S("b")})}, Want::Err(0, kErr)},
      {"one", {value::TupleVal({S("a"), N(1)})}, Want::Err(0, kErr)},
      {"one", {S("a")}, Want::Err(0, kErr)},
      // A set whose element is unknown may still collapse to fewer elements.
      {"one", {value::SetVal({value::UnknownVal(Type::String())})}, Want::V(value::UnknownVal(Type::String()))},
      {"one", {value::ListVal({Sens(S("s"))})}, Want::V(Sens(S("s")))},
  });
}

// The result is a value that carries a type. The argument's content does not matter, so null and
// unknown arguments give their type as well: a null number yields number, and a wholly dynamic
// value yields the dynamic pseudo-type.
TEST_F(FunctionsTest, TypeWrapsTheArgumentType) {
  struct TypeCase {
    Value arg;
    Type want;
  } cases[] = {
      {value::ListVal({S("a")}), Type::List(Type::String())},
      {value::NullVal(Type::Number()), Type::Number()},
      {value::UnknownVal(Type::Bool()), Type::Bool()},
      {value::DynamicVal(), Type::DynamicPseudoType()},
      {value::ObjectVal({{"a", N(1)}}), Type::Object({{"a", Type::Number()}})},
  };
  for (const TypeCase& c : cases) {
    auto got = call("type", {c.arg});
    ASSERT_TRUE(got.ok()) << got.error().Error();
    EXPECT_TRUE(got->Type().Equals(types::TypeType()));
    // The type is unpacked as a pointer, so it must be checked for null before Equals is called
    // through it.
    const Type* t = types::TypeOf(*got);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Equals(c.want)) << t->GoString();
  }
  // The mark survives although the result holds just the type, so a sensitive argument still gives
  // a sensitive result.
  auto marked = call("type", {Sens(S("x"))});
  ASSERT_TRUE(marked.ok());
  EXPECT_TRUE(marked->HasMark(SensitiveMark()));
}

// Timestamps compare as instants, not as text. 01:00 at offset +01:00 is 00:00 UTC, hence 0
// against midnight UTC; midnight at offset -01:00 is 01:00 UTC, hence 1. Fractions of a second
// count too. A lowercase t and a bare date are both rejected with the same message, on the
// argument at fault.
TEST_F(FunctionsTest, Timestamps) {
  runCases({
      {"timecmp", {S("2024-01-01T00:00:00Z"), S("2024-01-01T01:00:00+01:00")}, Want::V(N(0))},
      {"timecmp", {S("2024-01-01T00:00:00Z"), S("2024-01-01T00:00:00.001Z")}, Want::V(N(-1))},
      {"timecmp", {S("2024-01-02T00:00:00-01:00"), S("2024-01-02T00:00:00Z")}, Want::V(N(1))},
      {"timecmp",
       {S("2024-01-01t00:00:00Z"), S("2024-01-01T00:00:00Z")},
       Want::Err(0, "not a valid RFC3339 timestamp: missing required time introducer 'T'")},
      {"timecmp",
       {S("2024-01-01T00:00:00Z"), S("2024-01-01")},
       Want::Err(1, "not a valid RFC3339 timestamp: missing required time introducer 'T'")},
  });
  // The current time cannot be compared with a fixed value, so its shape is checked instead. A
  // length of 20 ending in Z fits 2024-01-01T00:00:00Z: ten characters of date, the T, eight of
  // time and the Z, with no fraction or numeric offset.
  auto now = call("timestamp", {});
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->AsString().size(), 20u) << now->AsString();
  EXPECT_EQ(now->AsString().back(), 'Z');
  // Feeding the result back shows that timecmp accepts what timestamp produces. The wanted 1
  // relies on the machine's clock being later than the start of 2020.
  auto cmp = call("timecmp", {*now, S("2020-01-01T00:00:00Z")});
  ASSERT_TRUE(cmp.ok()) << cmp.error().Error();
  EXPECT_TRUE(cmp->RawEquals(N(1)));
}

// A string at the top level comes out bare, while strings inside a collection are quoted in JSON
// style with two spaces of indent. Large numbers are written out in full, so 1e20 becomes a 1 and
// twenty zeros. A mark on an inner element moves to the whole text, because the text now contains
// that element: a tuple with a sensitive 1 gives a sensitive string.
TEST_F(FunctionsTest, ValueToString) {
  // Puts an unknown, a null and a nested list in one object. Inside a collection the placeholders
  // appear as quoted strings, so a null number shows as "(null)" in quotes.
  const Value obj = value::ObjectVal({{"a", value::UnknownVal(Type::String())},
                                      {"b", value::NullVal(Type::Number())},
                                      {"c", value::ListVal({N(1), N(2)})}});
  runCases({
      {"valuetostring", {value::NullVal(Type::String())}, Want::V(S("(null)"))},
      {"valuetostring", {value::DynamicVal()}, Want::V(S("(unknown)"))},
      {"valuetostring", {S("plain text")}, Want::V(S("plain text"))},
      {"valuetostring", {value::NumberFloatVal(1.5)}, Want::V(S("1.5"))},
      {"valuetostring", {*value::ParseNumberVal("1e20")}, Want::V(S("100000000000000000000"))},
      {"valuetostring", {value::False()}, Want::V(S("false"))},
      {"valuetostring",
       {obj},
       Want::V(S("{\n  \"a\": \"(unknown)\",\n  \"b\": \"(null)\",\n  \"c\": [\n    1,\n    2\n  ]\n}"))},
      {"valuetostring",
       {value::MapVal({{"k", value::SetVal({S("x"), S("y")})}})},
       Want::V(S("{\n  \"k\": [\n    \"x\",\n    \"y\"\n  ]\n}"))},
      {"valuetostring", {value::ListValEmpty(Type::String())}, Want::V(S("[]"))},
      // The mark leaves the text but stays on the result.
      {"valuetostring", {Sens(S("secret"))}, Want::V(Sens(S("secret")))},
      {"valuetostring",
       {value::TupleVal({Sens(N(1)), S("a")})},
       Want::V(Sens(S("[\n  1,\n  \"a\"\n]")))},
      // Decomposed input comes out composed.
      {"valuetostring", {value::ListVal({S("e\xCC\x81")})}, Want::V(S("[\n  \"\xC3\xA9\"\n]"))},
  });
  // A type value has no text form, so formatting a list that holds one must fail. Finding the
  // prefix at position 0 pins the start of the message and leaves the detail after it free.
  auto capsule = call("valuetostring", {value::ListVal({types::TypeValue(Type::String())})});
  ASSERT_FALSE(capsule.ok());
  EXPECT_EQ(capsule.error().Error().rfind("failed to format value: ", 0), 0u) << capsule.error().Error();
}

// An unmarked unknown gives an unknown answer, since the final value may still turn out to be
// marked; an unknown that already carries the mark gives true. Null and unknown values can be
// marked like others.
TEST_F(FunctionsTest, Sensitivity) {
  // A second, unrelated mark shows that nonsensitive takes off the sensitive mark alone and does
  // not strip all marks.
  const value::Mark other("test", "Other");
  const Value both = S("x").Mark(SensitiveMark()).Mark(other);
  // The list itself is unmarked and its element is marked. issensitive is therefore false for it,
  // and nonsensitive returns it unchanged.
  const Value nested = value::ListVal({Sens(S("a"))});
  runCases({
      {"sensitive", {S("x")}, Want::V(Sens(S("x")))},
      {"sensitive", {value::UnknownVal(Type::Number())}, Want::V(Sens(value::UnknownVal(Type::Number())))},
      {"sensitive", {value::NullVal(Type::String())}, Want::V(Sens(value::NullVal(Type::String())))},
      {"nonsensitive", {Sens(S("x"))}, Want::V(S("x"))},
      {"nonsensitive", {both}, Want::V(S("x").Mark(other))},
      // Only the argument's own marks are touched.
      {"nonsensitive", {nested}, Want::V(nested)},
      {"issensitive", {Sens(S("x"))}, Want::V(value::True())},
      {"issensitive", {S("x")}, Want::V(value::False())},
      {"issensitive", {nested}, Want::V(value::False())},
      {"issensitive", {Sens(value::UnknownVal(Type::String()))}, Want::V(value::True())},
      {"issensitive", {value::UnknownVal(Type::String())}, Want::V(value::UnknownVal(Type::Bool()))},
  });
}

// With an unknown string, startswith compares the characters settled so far. Known "abcd" against
// "abc" is true; known "ab" against "ax" is false, as the second character already differs; known
// "ab" against "abc" stays undecided, since a c may follow. The empty prefix, suffix or substring
// matches.
TEST_F(FunctionsTest, StringTests) {
  // regex_match searches anywhere in the string, so a pattern needs ^ and $ to cover the whole of
  // it, and case counts unless (?i) is given. A malformed pattern is an error on argument 1, not a
  // false result.
  runCases({
      {"startswith", {S("abc"), S("ab")}, Want::V(value::True())},
      {"startswith", {S("abc"), S("b")}, Want::V(value::False())},
      {"startswith", {S("abc"), S("")}, Want::V(value::True())},
      {"startswith", {unknownWithPrefix("ab"), S("")}, Want::V(value::True())},
      {"startswith", {unknownWithPrefix("abcd"), S("abc")}, Want::V(value::True())},
      {"startswith", {unknownWithPrefix("ab"), S("abc")}, Want::V(unknownBoolNotNull())},
      {"startswith", {unknownWithPrefix("ab"), S("ax")}, Want::V(value::False())},
      {"startswith", {value::UnknownVal(Type::String()), S("a")}, Want::V(unknownBoolNotNull())},
      {"endswith", {S("main.tf"), S(".tf")}, Want::V(value::True())},
      {"endswith", {S("main.tf"), S("")}, Want::V(value::True())},
      {"endswith", {S("tf"), S("main.tf")}, Want::V(value::False())},
      {"contains_substring", {S("hello world"), S("o w")}, Want::V(value::True())},
      {"contains_substring", {S("hello"), S("")}, Want::V(value::True())},
      {"contains_substring", {S("hello"), S("world")}, Want::V(value::False())},
      {"regex_match", {S("ami-0abc123"), S("^ami-[0-9a-f]+$")}, Want::V(value::True())},
      {"regex_match", {S("prefix ami-1 suffix"), S("ami-\\d")}, Want::V(value::True())},
      {"regex_match", {S("AMI-1"), S("ami")}, Want::V(value::False())},
      {"regex_match", {S("AMI-1"), S("(?i)ami")}, Want::V(value::True())},
      {"regex_match", {S("abc"), S("(abc")}, Want::Err(1, "missing ): (abc")},
      {"regex_match", {S("abc"), S("a{2,1}")}, Want::Err(1, "invalid repetition size: {2,1}")},
  });
}

// Missing parts count as zero, a leading v is accepted and build metadata is ignored. A
// pre-release sorts before its release, and its numeric parts compare as numbers, so alpha.10 is
// above alpha.9.
TEST_F(FunctionsTest, Versions) {
  // All comma-separated constraints must hold. "~> 1.2" admits 1.9.9 but not 2.0.0. 2.0.0-beta
  // fails ">= 1.0" although it sorts higher, because that constraint names no pre-release. When
  // both arguments are malformed, the error falls on the version, argument 0.
  runCases({
      {"semvercmp", {S("1.2"), S("1.2.0")}, Want::V(N(0))},
      {"semvercmp", {S("1.2.0-beta"), S("1.2.0")}, Want::V(N(-1))},
      {"semvercmp", {S("v1.2.0-alpha.10"), S("1.2.0-alpha.9")}, Want::V(N(1))},
      {"semvercmp", {S("2.0.0+build.1"), S("2.0.0+build.2")}, Want::V(N(0))},
      {"semvercmp",
       {S("one"), S("1.0")},
       Want::Err(0, "invalid version string \"one\": malformed version: one")},
      {"semvercmp",
       {S("1.0"), S("1.0 beta")},
       Want::Err(1, "invalid version string \"1.0 beta\": malformed version: 1.0 beta")},
      {"semverconstraint", {S("1.2.3"), S(">= 1.0, < 2.0")}, Want::V(value::True())},
      {"semverconstraint", {S("1.2.3"), S("1.2.3")}, Want::V(value::True())},
      {"semverconstraint", {S("1.2.4"), S("1.2.3")}, Want::V(value::False())},
      {"semverconstraint", {S("2.0.0-beta"), S(">= 1.0")}, Want::V(value::False())},
      {"semverconstraint", {S("1.9.9"), S("~> 1.2")}, Want::V(value::True())},
      {"semverconstraint", {S("2.0.0"), S("~> 1.2")}, Want::V(value::False())},
      {"semverconstraint", {S("1.5.0"), S(">= 1.0, != 1.5.0")}, Want::V(value::False())},
      {"semverconstraint",
       {S("1.0"), S("=> 1.0")},
       Want::Err(1, "invalid constraint expression \"=> 1.0\": malformed constraint: => 1.0")},
      {"semverconstraint",
       {S("x"), S("=> 1.0")},
       Want::Err(0, "invalid version string \"x\": malformed version: x")},
  });
}

// Elements are brought to one common type: "a" and 1 become "a" and "1", while a list and a number
// have none, which is an error. A set becomes a list in its own sorted order, and toset drops
// duplicates. Marks on elements stay on them.
TEST_F(FunctionsTest, ToListAndToSet) {
  // The result types when there is no value whose elements could be unified. A null tuple of one
  // string still becomes a null list of dynamic elements, not a list of strings.
  const Type anyList = Type::List(Type::DynamicPseudoType());
  const Type anySet = Type::Set(Type::DynamicPseudoType());
  runCases({
      {"tolist", {value::TupleVal({S("a"), S("b")})}, Want::V(value::ListVal({S("a"), S("b")}))},
      {"tolist", {value::TupleVal({S("a"), N(1)})}, Want::V(value::ListVal({S("a"), S("1")}))},
      {"tolist", {value::SetVal({S("b"), S("a")})}, Want::V(value::ListVal({S("a"), S("b")}))},
      {"tolist", {value::NullVal(value::Type::Tuple({Type::String()}))}, Want::V(value::NullVal(anyList))},
      {"tolist", {Sens(value::DynamicVal())}, Want::V(Sens(value::UnknownVal(anyList)))},
      {"tolist", {value::ListVal({Sens(S("a"))})}, Want::V(value::ListVal({Sens(S("a"))}))},
      {"tolist", {S("a")}, Want::Err(0, "cannot convert string to list of any single type")},
      {"tolist",
       {value::TupleVal({value::ListVal({S("a")}), N(1)})},
       Want::Err(0, "cannot convert tuple to list of any single type")},
      {"toset", {value::TupleVal({S("b"), S("a"), S("b")})}, Want::V(value::SetVal({S("a"), S("b")}))},
      {"toset", {value::ListVal({N(2), N(1), N(2)})}, Want::V(value::SetVal({N(1), N(2)}))},
      {"toset", {value::UnknownVal(anyList)}, Want::V(value::UnknownVal(anySet))},
      {"toset", {value::ObjectVal({{"a", N(1)}})}, Want::Err(0, "cannot convert object to set of any single type")},
  });
}

// The value system applies parameter permissions before the implementation
// runs; one representative function per pattern of permissions.
TEST_F(FunctionsTest, ArgumentPermissions) {
  // Conversion to the parameter's type also happens ahead of the implementation: the number 12
  // reaches endswith as "12" and so ends with "2", while a list has no string form and is refused.
  // A marked unknown passes its mark to the unknown result.
  const Value unknownStr = value::UnknownVal(Type::String());
  runCases({
      // Nothing allowed (endswith): unknown and dynamic give a refined unknown,
      // null is rejected, marks move to the result.
      {"endswith", {unknownStr, S("x")}, Want::V(unknownBoolNotNull())},
      {"endswith", {value::DynamicVal(), S("x")}, Want::V(unknownBoolNotNull())},
      {"endswith", {S("abc"), value::NullVal(Type::String())}, Want::Err(1, "argument must not be null")},
      {"endswith", {Sens(S("abc")), S("c")}, Want::V(Sens(value::True()))},
      {"endswith", {S("abc"), Sens(unknownStr)}, Want::V(Sens(unknownBoolNotNull()))},
      {"endswith", {N(12), S("2")}, Want::V(value::True())},
      {"endswith", {value::ListValEmpty(Type::String()), S("2")}, Want::Err(0, "string required")},
      // Unknown allowed on one parameter only (startswith).
      {"startswith", {S("abc"), unknownStr}, Want::V(unknownBoolNotNull())},
      {"startswith", {value::NullVal(Type::String()), S("a")}, Want::Err(0, "argument must not be null")},
      // Null, unknown and dynamic allowed, marks not (valuetostring).
      {"valuetostring", {Sens(value::NullVal(Type::String()))}, Want::V(Sens(S("(null)")))},
      {"valuetostring", {Sens(value::DynamicVal())}, Want::V(Sens(S("(unknown)")))},
      // Everything allowed (issensitive sees the marks itself).
      {"issensitive", {Sens(value::NullVal(Type::String()))}, Want::V(value::True())},
      {"issensitive", {value::DynamicVal()}, Want::V(value::UnknownVal(Type::Bool()))},
      // Arity.
      {"endswith", {S("a")}, Want::Err(-1, "not enough arguments")},
      {"timestamp", {S("a")}, Want::Err(-1, "too many arguments")},
  });
}

// Pins this system's own functions and the three that do I/O. Parameter names are part of what is
// checked, so renaming one in the implementation fails here even if its behaviour stays the same.
TEST_F(FunctionsTest, TableHoldsEveryFunctionWithItsParameters) {
  struct Sig {
    std::string_view name;
    std::vector<std::string_view> params;
  } sigs[] = {
      {"one", {"list"}},
      {"type", {"value"}},
      {"timestamp", {}},
      {"timecmp", {"timestamp_a", "timestamp_b"}},
      {"valuetostring", {"value"}},
      {"sensitive", {"value"}},
      {"nonsensitive", {"value"}},
      {"issensitive", {"value"}},
      {"startswith", {"str", "prefix"}},
      {"endswith", {"str", "suffix"}},
      {"contains_substring", {"str", "substr"}},
      {"regex_match", {"str", "pattern"}},
      {"semvercmp", {"version_a", "version_b"}},
      {"semverconstraint", {"version", "constraint"}},
      {"tolist", {"v"}},
      {"toset", {"v"}},
      {"getresources", {"resource_type", "attrs"}},
      {"getdatasource", {"data_source_type", "attrs"}},
      {"gethttprequest", {"url", "headers"}},
  };
  for (const Sig& s : sigs) {
    auto it = fns_.find("core::" + std::string(s.name));
    ASSERT_NE(it, fns_.end()) << s.name;
    const auto& params = it->second.Params();
    // The sizes must agree before the loop below indexes both lists with the same i; a mismatch
    // ends the test here.
    ASSERT_EQ(params.size(), s.params.size()) << s.name;
    for (size_t i = 0; i < params.size(); i++) EXPECT_EQ(params[i].name, s.params[i]) << s.name;
    // None of these functions takes a variable number of arguments, so surplus ones are an arity
    // error, as the timestamp row above expects.
    EXPECT_FALSE(it->second.VarParam().has_value()) << s.name;
  }
  // Runs over the whole table and not just the names listed above, so an entry registered without
  // the namespace is caught whatever its origin.
  for (const auto& [name, fn] : fns_) {
    EXPECT_EQ(name.rfind("core::", 0), 0u) << name;
  }
}

// The standard functions under their core:: names, with the parameter names
// policies see in messages ("Invalid value for \"num\" parameter").
TEST_F(FunctionsTest, StandardFunctionsKeepTheirParameterNames) {
  struct Sig {
    std::string_view name;
    std::vector<std::string_view> params;
    // The name of the parameter that takes the remaining arguments, or empty when there is none.
    // join has both kinds: "separator" is fixed and "lists" is variadic.
    std::string_view variadic;
  } sigs[] = {
      {"abs", {"num"}, ""}, {"ceil", {"num"}, ""}, {"floor", {"num"}, ""}, {"log", {"num", "base"}, ""},
      {"pow", {"num", "power"}, ""}, {"signum", {"num"}, ""}, {"max", {}, "numbers"}, {"min", {}, "numbers"},
      {"parseint", {"number", "base"}, ""}, {"range", {}, "params"}, {"chomp", {"str"}, ""},
      {"indent", {"spaces", "str"}, ""}, {"lower", {"str"}, ""}, {"upper", {"str"}, ""}, {"title", {"str"}, ""},
      {"strrev", {"str"}, ""}, {"substr", {"str", "offset", "length"}, ""}, {"trim", {"str", "cutset"}, ""},
      {"trimprefix", {"str", "prefix"}, ""}, {"trimsuffix", {"str", "suffix"}, ""}, {"trimspace", {"str"}, ""},
      {"split", {"separator", "str"}, ""}, {"join", {"separator"}, "lists"}, {"format", {"format"}, "args"},
      {"formatlist", {"format"}, "args"}, {"regex", {"pattern", "string"}, ""},
      {"regexall", {"pattern", "string"}, ""}, {"formatdate", {"format", "time"}, ""},
      {"timeadd", {"timestamp", "duration"}, ""}, {"length", {"collection"}, ""},
      {"element", {"list", "index"}, ""}, {"coalescelist", {}, "vals"}, {"compact", {"list"}, ""},
      {"concat", {}, "seqs"}, {"contains", {"list", "value"}, ""}, {"distinct", {"list"}, ""},
      {"chunklist", {"list", "size"}, ""}, {"flatten", {"list"}, ""}, {"keys", {"inputMap"}, ""},
      {"values", {"mapping"}, ""}, {"merge", {}, "maps"}, {"reverse", {"list"}, ""},
      {"slice", {"list", "start_index", "end_index"}, ""}, {"sort", {"list"}, ""},
      {"zipmap", {"keys", "values"}, ""}, {"setintersection", {"first_set"}, "other_sets"},
      {"setproduct", {}, "sets"}, {"setsubtract", {"a", "b"}, ""}, {"setunion", {"first_set"}, "other_sets"},
      {"csvdecode", {"str"}, ""}, {"jsondecode", {"str"}, ""}, {"jsonencode", {"val"}, ""},
      {"yamldecode", {"src"}, ""}, {"yamlencode", {"value"}, ""},
      {"try", {}, "expressions"}, {"can", {"expression"}, ""},
  };
  for (const Sig& s : sigs) {
    auto it = fns_.find("core::" + std::string(s.name));
    ASSERT_NE(it, fns_.end()) << s.name;
    const auto& params = it->second.Params();
    ASSERT_EQ(params.size(), s.params.size()) << s.name;
    for (size_t i = 0; i < params.size(); i++) EXPECT_EQ(params[i].name, s.params[i]) << s.name;
    const auto& var = it->second.VarParam();
    // A missing variadic parameter is turned into an empty view so that it compares equal to the
    // empty name in the list. A function that gains or loses one fails here.
    EXPECT_EQ(var ? std::string_view(var->name) : std::string_view(), s.variadic) << s.name;
  }
  // 19 functions of this system, 54 standard ones, and try and can.
  EXPECT_EQ(fns_.size(), 75u);
  // The total above catches an addition or removal that the lists do not mention, so a new
  // function needs its row and a new total together.
  EXPECT_EQ(fns_.count("length"), 0u);  // nothing without a namespace
}

// A sample showing that names lead to the right implementations. A regex with an unnamed group
// returns the list of captured groups, here "ab", and yamldecode yields an object with a number in
// it. The last row shows that text which is not numeric is refused for a number parameter.
TEST_F(FunctionsTest, StandardFunctionsAreCallable) {
  runCases({
      {"length", {value::ListVal({S("a"), S("b")})}, Want::V(N(2))},
      {"upper", {S("abc")}, Want::V(S("ABC"))},
      {"format", {S("%s-%d"), S("a"), N(3)}, Want::V(S("a-3"))},
      {"regex", {S("^(\\w+)"), S("ab cd")}, Want::V(value::ListVal({S("ab")}))},
      {"jsonencode", {value::ObjectVal({{"a", N(1)}})}, Want::V(S("{\"a\":1}"))},
      {"yamldecode", {S("a: 1\n")}, Want::V(value::ObjectVal({{"a", N(1)}}))},
      {"abs", {S("x")}, Want::Err(0, "a number is required")},
  });
}

}  // namespace
}  // namespace lang
