// The evaluator's diagnostics in full: summary, detail, the range each points
// at (subject) and the range of the construct around it (context).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcf/qcfsyntax/eval_test_util.h"

namespace qcfsyntax {
namespace {

using testing::Eval;
using testing::MustParseExpr;

// Builds the variables and functions that the table cases refer to. Each value is chosen to get
// past the earlier checks and fail at one particular later one, so changing a type here can change
// which message a case produces.
std::shared_ptr<qcf::EvalContext> DiagContext() {
  auto ctx = std::make_shared<qcf::EvalContext>();
  // The two object types differ in their attribute name, so they have no common type. The lists
  // made from them are empty and still carry the element type, which shows that the mismatch is
  // found in the types and not in the elements.
  auto objA = value::Type::Object({{"a", value::Type::Number()}});
  auto objB = value::Type::Object({{"b", value::Type::Number()}});
  // The nulls are typed on purpose. nulllist passes the type check for an expanded argument and
  // then fails for being null, and nul is a string that would be acceptable as a key or in a
  // template if it had a value. lista and listb differ one level down, deepa and deepb two levels
  // down, where the message becomes a general one.
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"t", value::True()},
      {"nul", value::NullVal(value::Type::String())},
      {"obj", value::ObjectVal({{"a", value::NumberIntVal(1)}})},
      {"nulllist", value::NullVal(value::Type::List(value::Type::Number()))},
      {"lista", value::ListValEmpty(objA)},
      {"listb", value::ListValEmpty(objB)},
      {"deepa", value::ListValEmpty(value::Type::List(objA))},
      {"deepb", value::ListValEmpty(value::Type::List(objB))},
  };
  // The call cases depend on this table's names, parameter names and parameter counts: "uper" is
  // close to upper, and join has a variadic parameter after "sep".
  ctx->Functions = testing::TestFunctions();
  return ctx;
}

// One source expression and its full printed result. A diagnostic without a context prints <nil>
// in the last field, and columns count from 1 with an exclusive end.
struct Case {
  std::string expr;
  std::string want;  // Evaluated::Printed(): "summary|detail|subject|context" per line
};

// One context serves all cases of a call, so a case must not rely on changes made by another.
void ExpectDiagnostics(const std::vector<Case>& cases) {
  auto ctx = DiagContext();
  for (const auto& c : cases) {
    // Failures are all raised from the same statement below, so the trace is what tells which
    // expression failed.
    SCOPED_TRACE(c.expr);
    // Compares the complete text, so an extra follow-up diagnostic fails a case just as a wrong
    // message or range does.
    EXPECT_EQ(Eval(MustParseExpr(c.expr), ctx.get()).Printed(), c.want);
  }
}

// For a bad operand the subject is that operand and the context is the whole operation: in "a" + 1
// they are columns 1 to 3 and 1 to 7. Modulo by zero is different, as both operands are valid
// numbers: the whole operation is the subject and there is no context.
TEST(EvalDiagnostics, OperatorsAndConditionals) {
  // The mismatch cases pin how the explanation is chosen. The subject runs from the start of the
  // true result to the end of the false one. With {a = 1} against {b = 2} both sides lack
  // something, and the attribute missing from the false side is reported. Tuples of different
  // length are described by length, those of equal length by the first differing element, counted
  // from zero: [1, 2] against [1, true] names element 1. Number and bool are not converted into
  // each other here.
  ExpectDiagnostics({
      {"\"a\" + 1",
       "Invalid operand|Unsuitable value for left operand: a number is required.|test.qcf:1,1-4|test.qcf:1,1-8"},
      {"1 + \"a\"",
       "Invalid operand|Unsuitable value for right operand: a number is required.|test.qcf:1,5-8|test.qcf:1,1-8"},
      {"-\"x\"",
       "Invalid operand|Unsuitable value for unary operand: a number is required.|test.qcf:1,2-5|test.qcf:1,1-5"},
      {"!1",
       "Invalid operand|Unsuitable value for unary operand: bool required.|test.qcf:1,2-3|test.qcf:1,1-3"},
      {"1 % 0",
       "Operation failed|Error during operation: can't use modulo by zero.|test.qcf:1,1-6|<nil>"},
      {"nul ? 1 : 2",
       "Null condition|The condition value is null. Conditions must either be true or "
       "false.|test.qcf:1,1-4|test.qcf:1,1-12"},
      {"\"x\" ? 1 : 2",
       "Incorrect condition type|The condition expression must be of type bool.|test.qcf:1,1-4|test.qcf:1,1-12"},
      {"t ? {a = 1} : {b = 2}",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "The 'true' value includes object attribute \"a\", which is absent in the 'false' "
       "value.|test.qcf:1,5-22|test.qcf:1,1-22"},
      {"t ? {a = 1} : {a = 1, b = 2}",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "The 'false' value includes object attribute \"b\", which is absent in the 'true' "
       "value.|test.qcf:1,5-29|test.qcf:1,1-29"},
      {"t ? {a = 1} : {a = true}",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "Type mismatch for object attribute \"a\": The 'true' value is number, but the 'false' value is "
       "bool.|test.qcf:1,5-25|test.qcf:1,1-25"},
      {"t ? [1] : [1, 2]",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "The 'true' tuple has length 1, but the 'false' tuple has length 2.|test.qcf:1,5-17|test.qcf:1,1-17"},
      {"t ? [1, 2] : [1, true]",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "Type mismatch for tuple element 1: The 'true' value is number, but the 'false' value is "
       "bool.|test.qcf:1,5-23|test.qcf:1,1-23"},
      {"t ? lista : listb",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "Mismatched list element types: The 'true' value includes object attribute \"a\", which is absent in the "
       "'false' value.|test.qcf:1,5-18|test.qcf:1,1-18"},
      {"t ? deepa : deepb",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "At least one deeply-nested attribute or element is not compatible across both the 'true' and the 'false' "
       "value.|test.qcf:1,5-18|test.qcf:1,1-18"},
      {"t ? 1 : true",
       "Inconsistent conditional result types|The true and false result expressions must have consistent types. "
       "The 'true' value is number, but the 'false' value is bool.|test.qcf:1,5-13|test.qcf:1,1-13"},
  });
}

// Covers errors in object keys, in the collection, condition and key of a for expression, and in
// splats. Those in plain object keys have no context, while the for and splat errors show the
// construct around the subject.
TEST(EvalDiagnostics, ConstructorsForAndSplat) {
  // Parentheses make a key an expression, and the reported range includes them: (nul) spans
  // columns 3 to 7. A literal null condition and a null that comes from an element have different
  // summaries, so both are listed, and a string that is not a bool is tried both ways too. For the
  // duplicate key the subject is the key expression v at column 23, not the repeated element. In
  // the splat case the context ends after [*] at column 11 and leaves out the .a that follows.
  ExpectDiagnostics({
      {"{ (nul) = 1 }",
       "Null value as key|Can't use a null value as a key.|test.qcf:1,3-8|<nil>"},
      {"{ (obj) = 1 }",
       "Incorrect key type|Can't use this value as a key: string required.|test.qcf:1,3-8|<nil>"},
      {"{ a.b = 1 }",
       "Ambiguous attribute key|If this expression is intended to be a reference, wrap it in parentheses. If "
       "it's instead intended as a literal name containing periods, wrap it in quotes to create a string "
       "literal.|test.qcf:1,3-6|<nil>"},
      {"[for x in nul: x]",
       "Iteration over null value|A null value cannot be used as the collection in a 'for' "
       "expression.|test.qcf:1,11-14|test.qcf:1,1-18"},
      {"[for x in 1: x]",
       "Iteration over non-iterable value|A value of type number cannot be used as the collection in a 'for' "
       "expression.|test.qcf:1,11-12|test.qcf:1,1-16"},
      {"[for x in [1]: x if null]",
       "Condition is null|The value of the 'if' clause must not be null.|test.qcf:1,21-25|test.qcf:1,1-26"},
      {"[for x in [1]: x if \"maybe\"]",
       "Invalid 'for' condition|The 'if' clause value is invalid: a bool is "
       "required.|test.qcf:1,21-28|test.qcf:1,1-29"},
      {"[for x in [\"maybe\"]: x if x]",
       "Invalid 'for' condition|The 'if' clause value is invalid: a bool is "
       "required.|test.qcf:1,27-28|test.qcf:1,1-29"},
      {"[for x in [null]: x if x]",
       "Invalid 'for' condition|The value of the 'if' clause must not be null.|test.qcf:1,24-25|test.qcf:1,1-26"},
      {"{for x in [null]: x => 1}",
       "Invalid object key|Key expression in 'for' expression must not produce a null "
       "value.|test.qcf:1,19-20|test.qcf:1,1-26"},
      {"{for x in [{}]: x => 1}",
       "Invalid object key|The key expression produced an invalid result: string "
       "required.|test.qcf:1,17-18|test.qcf:1,1-24"},
      {"{for v in [\"a\", \"a\"]: v => 1}",
       "Duplicate object key|Two different items produced the key \"a\" in this 'for' expression. If duplicates "
       "are expected, use the ellipsis (...) after the value expression to enable grouping by "
       "key.|test.qcf:1,23-24|test.qcf:1,1-30"},
      {"nulllist[*].a",
       "Splat of null value|Splat expressions (with the * symbol) cannot be applied to null "
       "sequences.|test.qcf:1,1-9|test.qcf:1,1-12"},
  });
}

// The cases follow the stages of a call: finding the name, expanding the final argument, counting
// arguments, converting them, and errors returned by the function itself.
TEST(EvalDiagnostics, FunctionCalls) {
  // The subject depends on the stage. An unknown name is marked without its parenthesis, a missing
  // argument at the closing parenthesis (column 7 in upper()), and a surplus one at the first
  // extra argument. Conversion errors mark the start of the argument, which for {} is just the
  // brace. For the quoted "arg" the range begins inside the quotes, at column 7. The function fail
  // reports its error against the parameter or against the call depending on its input, which
  // gives the last two cases their different summaries.
  ExpectDiagnostics({
      {"uper(\"a\")",
       "Call to unknown function|There is no function named \"uper\". Did you mean "
       "\"upper\"?|test.qcf:1,1-5|test.qcf:1,1-10"},
      {"length(\"a\")",
       "Call to unknown function|There is no function named \"length\".|test.qcf:1,1-7|test.qcf:1,1-12"},
      {"core::nope()",
       "Call to unknown function|There is no function named \"nope\" in namespace core::. Did you mean "
       "core::none?|test.qcf:1,1-11|test.qcf:1,1-13"},
      {"core::lenght()",
       "Call to unknown function|There is no function named \"lenght\" in namespace "
       "core::.|test.qcf:1,1-13|test.qcf:1,1-15"},
      {"other::x()",
       "Call to unknown function|There are no functions in namespace \"other::\".|test.qcf:1,1-9|test.qcf:1,1-11"},
      {"sum(nulllist...)",
       "Invalid expanding argument value|The expanding argument (indicated by ...) must not be "
       "null.|test.qcf:1,5-13|test.qcf:1,1-17"},
      {"sum(1...)",
       "Invalid expanding argument value|The expanding argument (indicated by ...) must be of a tuple, list, or "
       "set type.|test.qcf:1,5-6|test.qcf:1,1-10"},
      {"upper()",
       "Not enough function arguments|Function \"upper\" expects 1 argument(s). Missing value for "
       "\"str\".|test.qcf:1,7-8|test.qcf:1,1-8"},
      {"join()",
       "Not enough function arguments|Function \"join\" expects at least 1 argument(s). Missing value for "
       "\"sep\".|test.qcf:1,6-7|test.qcf:1,1-7"},
      {"upper(\"a\", \"b\")",
       "Too many function arguments|Function \"upper\" expects only 1 argument(s).|test.qcf:1,12-15|test.qcf:1,1-16"},
      {"upper({})",
       "Invalid function argument|Invalid value for \"str\" parameter: string "
       "required.|test.qcf:1,7-8|test.qcf:1,1-10"},
      {"fail(\"arg\")",
       "Invalid function argument|Invalid value for \"input\" parameter: not this "
       "one.|test.qcf:1,7-10|test.qcf:1,1-12"},
      {"fail(\"x\")",
       "Error in function call|Call to function \"fail\" failed: it broke.|test.qcf:1,1-6|test.qcf:1,1-10"},
  });
}

// Null and unconvertible results have separate messages, although both arise when an interpolated
// value is turned into a string.
TEST(EvalDiagnostics, Templates) {
  // The subject is the expression inside the braces. In the first two cases the context is the
  // whole quoted template, columns 1 to 10. In the loop case the template body is the single
  // interpolation, so the context shrinks to the same column 24 as the subject.
  ExpectDiagnostics({
      {"\"a${nul}b\"",
       "Invalid template interpolation value|The expression result is null. Cannot include a null value in a "
       "string template.|test.qcf:1,5-8|test.qcf:1,1-11"},
      {"\"a${obj}b\"",
       "Invalid template interpolation value|Cannot include the given value in a string template: string "
       "required.|test.qcf:1,5-8|test.qcf:1,1-11"},
      {"\"%{ for s in [null] }${s}%{ endfor }\"",
       "Invalid template interpolation value|The expression result is null. Cannot include a null value in a "
       "string template.|test.qcf:1,24-25|test.qcf:1,24-25"},
  });
}

// Uses its own context because the shared one has a function table, and with a table present a bad
// name would be reported as unknown.
TEST(EvalDiagnostics, CallsWithoutFunctionTable) {
  auto bare = std::make_shared<qcf::EvalContext>();
  // The name upper is not looked up at all, so the error covers the entire call, columns 1 to 10,
  // and needs no context around it.
  EXPECT_EQ(Eval(MustParseExpr("upper(\"x\")"), bare.get()).Printed(),
            "Function calls not allowed|Functions may not be called here.|test.qcf:1,1-11|<nil>");
}

}  // namespace
}  // namespace qcfsyntax
