/*
 * Runs value::Function through a probe function and through the operator functions, checking
 * results and error texts. The probe takes one string parameter, whose permissions vary by row,
 * plus variadic numbers, and records the arguments that reach its implementation, so a test can
 * tell a call answered beforehand from one that ran. The tables cover null, unknown and marked
 * arguments, conversion and error indexes. Separate tests check the argument count, variadic
 * conversion and conversion of the result to the declared type.
 */
#include "value/function.h"

#include <gtest/gtest.h>

#include "value/operators.h"

namespace value {
namespace {

const Mark& S() { return Mark::Sensitive(); }

// A function `f(s string, rest... number)` returning "<s>:<count>", that
// records whether its implementation ran and what it saw.
struct Probe {
  int calls = 0;
  std::vector<Value> seen;

  // The implementation captures this, so the Probe must outlive the calls made through the
  // returned Function. The call count adds up across one Probe, while seen holds the arguments of
  // the latest run.
  Function Make(Parameter p) {
    FunctionSpec spec;
    spec.params = {std::move(p)};
    spec.varParam = Parameter{"rest", "", Type::Number()};
    spec.type = StaticReturnType(Type::String());
    spec.impl = [this](std::span<const Value> args, const Type&) -> FuncResult<Value> {
      calls++;
      seen.assign(args.begin(), args.end());
      // A parameter may admit null and unknown values, so both are ruled out before AsString reads
      // the text. The literal "fail" makes the implementation itself report an error against
      // argument 0.
      if (args[0].IsKnown() && !args[0].IsNull() && args[0].AsString() == "fail") {
        return FunctionError::Arg(0, "no failing allowed");
      }
      return StringVal("ok");
    };
    spec.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
    return Function(std::move(spec));
  }
};

Parameter param(bool allowNull, bool allowUnknown, bool allowMarked) {
  Parameter p{"s", "", Type::String()};
  p.allowNull = allowNull;
  p.allowUnknown = allowUnknown;
  p.allowMarked = allowMarked;
  return p;
}

TEST(FunctionTest, ParameterPermissions) {
  struct Case {
    const char* name;
    Parameter p;
    Value arg;
    bool runs;           // implementation called
    const char* result;  // "ok", "unknown" or an error text
    bool marked;         // result carries the Sensitive mark
  };
  // Read a row's flags as null, unknown, marked. The dynamic row sets allowUnknown and still
  // expects no run, so that permission covers an unknown string but not DynamicVal. For a marked
  // "a", allowMarked decides who handles the mark: when off, the implementation sees a bare "a"
  // and the result carries the mark; when on, the implementation sees the mark and its plain "ok"
  // comes back without it.
  const Case cases[] = {
      {"plain", param(false, false, false), StringVal("a"), true, "ok", false},
      {"converted", param(false, false, false), NumberIntVal(1), true, "ok", false},
      {"unconvertible", param(false, false, false), ListValEmpty(Type::String()), false, "string required", false},
      {"null rejected", param(false, false, false), NullVal(Type::String()), false, "argument must not be null", false},
      {"null allowed", param(true, false, false), NullVal(Type::String()), true, "ok", false},
      {"unknown short-circuits", param(false, false, false), UnknownVal(Type::String()), false, "unknown", false},
      {"unknown allowed", param(false, true, false), UnknownVal(Type::String()), true, "ok", false},
      {"dynamic short-circuits", param(false, true, false), DynamicVal(), false, "unknown", false},
      {"marks moved to result", param(false, false, false), StringVal("a").Mark(S()), true, "ok", true},
      {"marked unknown stays marked", param(false, false, false), UnknownVal(Type::String()).Mark(S()), false,
       "unknown", true},
      {"marks passed through", param(false, false, true), StringVal("a").Mark(S()), true, "ok", false},
      {"impl argument error", param(false, false, false), StringVal("fail"), true, "no failing allowed", false},
  };
  for (const auto& c : cases) {
    Probe probe;
    Function f = probe.Make(c.p);
    auto r = f.Call({c.arg});
    EXPECT_EQ(probe.calls, c.runs ? 1 : 0) << c.name;
    // Folds three outcomes into one string: an error gives its message, a known result its text,
    // and an unknown result "unknown".
    std::string got = !r.ok() ? r.error().Error() : (r->IsKnown() ? r->AsString() : "unknown");
    EXPECT_EQ(got, c.result) << c.name;
    if (r.ok()) {
      EXPECT_EQ(r->HasMark(S()), c.marked) << c.name;
      if (!r->IsKnown()) {
        EXPECT_TRUE(r->Range().DefinitelyNotNull()) << c.name << ": refineResult applies";
      }
    } else if (std::string(c.result) != "unknown") {
      EXPECT_EQ(r.error().argIndex, 0) << c.name;
    }
    // This check and the next are chosen by row name, so the strings must stay equal to those in
    // the table or the checks are skipped.
    if (c.runs && std::string(c.name) == "marks passed through") {
      EXPECT_TRUE(probe.seen[0].HasMark(S()));
    }
    if (c.runs && std::string(c.name) == "marks moved to result") {
      EXPECT_FALSE(probe.seen[0].IsMarked());
    }
  }
}

TEST(FunctionTest, ArityAndVariadicArguments) {
  Probe probe;
  Function f = probe.Make(param(false, false, false));
  EXPECT_EQ(f.Call({}).error().Error(), "not enough arguments");
  auto r = f.Call({StringVal("a"), NumberIntVal(1), StringVal("2")});
  ASSERT_TRUE(r.ok());
  // Index 2 is the second variadic argument, "2", behind the declared parameter at 0 and the first
  // variadic at 1.
  EXPECT_EQ(probe.seen[2].Type(), Type::Number());  // variadic arguments are converted too
  auto bad = f.Call({StringVal("a"), NumberIntVal(1), StringVal("x")});
  ASSERT_FALSE(bad.ok());
  // The index counts across declared and variadic arguments alike: "x" is the third argument,
  // hence 2.
  EXPECT_EQ(bad.error().argIndex, 2);
  EXPECT_EQ(bad.error().Error(), "a number is required");

  FunctionSpec fixed;
  fixed.params = {Parameter{"a", "", Type::Bool()}};
  fixed.type = StaticReturnType(Type::Bool());
  fixed.impl = [](std::span<const Value> args, const Type&) -> FuncResult<Value> { return args[0]; };
  EXPECT_EQ(Function(fixed).Call({True(), True()}).error().Error(), "too many arguments");
  // An error about the call as a whole names no argument, which is expressed as -1.
  EXPECT_EQ(Function(fixed).Call({True(), True()}).error().argIndex, -1);
}

TEST(FunctionTest, ResultIsConvertedToTheDeclaredType) {
  FunctionSpec s;
  s.type = StaticReturnType(Type::List(Type::String()));
  // A tuple holding one string differs in type from the declared list of string but converts to
  // it; the bool returned below can't, and becomes an error.
  s.impl = [](std::span<const Value>, const Type&) -> FuncResult<Value> { return TupleVal({StringVal("a")}); };
  auto r = Function(s).Call({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Type(), Type::List(Type::String()));
  s.impl = [](std::span<const Value>, const Type&) -> FuncResult<Value> { return True(); };
  EXPECT_EQ(Function(s).Call({}).error().Error(),
            "function returned a value of type bool where list of string was declared");
}

TEST(FunctionTest, OperatorFunctions) {
  struct Case {
    const Function& f;
    std::vector<Value> args;
    const char* want;  // debug form of the result, or the error
  };
  // Arithmetic and ordering convert their operands, so 2 > "10" compares numbers and is false,
  // whereas Equal finds 1 and "1" different. False settles And, and true settles Or, although the
  // other operand is unknown.
  const Case cases[] = {
      {AddFunc(), {StringVal("3"), NumberIntVal(1)}, "value.NumberVal(4)"},
      {AddFunc(), {StringVal("a"), NumberIntVal(1)}, "a number is required"},
      {AddFunc(), {NullVal(Type::Number()), NumberIntVal(1)}, "argument must not be null"},
      {SubtractFunc(), {NumberIntVal(1), NumberIntVal(3)}, "value.NumberVal(-2)"},
      {MultiplyFunc(), {DynamicVal(), NumberIntVal(3)}, "value.UnknownVal(value.Number).Refine().NotNull().NewValue()"},
      {DivideFunc(), {NumberIntVal(1), NumberIntVal(0)}, "value.NumberVal(+Inf)"},
      {DivideFunc(), {NumberIntVal(0), NumberIntVal(0)}, "can't divide zero by zero or infinity by infinity"},
      {ModuloFunc(), {NumberIntVal(7), NumberIntVal(0)}, "can't use modulo by zero"},
      {NegateFunc(), {StringVal("2")}, "value.NumberVal(-2)"},
      {EqualFunc(), {NullVal(Type::String()), NullVal(Type::DynamicPseudoType())}, "value.True"},
      {EqualFunc(), {NumberIntVal(1), StringVal("1")}, "value.False"},
      {NotEqualFunc(), {NumberIntVal(1), StringVal("1")}, "value.True"},
      {EqualFunc(), {DynamicVal(), StringVal("1")}, "value.UnknownVal(value.Bool).Refine().NotNull().NewValue()"},
      {GreaterThanFunc(), {NumberIntVal(2), StringVal("10")}, "value.False"},
      {LessThanOrEqualToFunc(), {NumberIntVal(2), NumberIntVal(2)}, "value.True"},
      {AndFunc(), {False(), UnknownVal(Type::Bool())}, "value.False"},
      {OrFunc(), {UnknownVal(Type::Bool()), True()}, "value.True"},
      {OrFunc(), {StringVal("true"), False()}, "value.True"},
      {NotFunc(), {True().Mark(S())}, "value.False.Mark(lang.Sensitive)"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    auto r = cases[i].f.Call(cases[i].args);
    EXPECT_EQ(r.ok() ? r->GoString() : r.error().Error(), cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace value
