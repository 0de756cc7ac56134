/*
 * Wraps the arithmetic, comparison, equality and logic methods of Value as Function objects. The
 * builders in the unnamed namespace fill a FunctionSpec with parameters, a fixed return type, an
 * impl that forwards its arguments to a Value method, and a promise that the result is not null.
 * The public accessors hand a builder a description and either a method pointer or a negate flag;
 * the two unary ones fill a spec in place. Each accessor keeps its Function in a local static,
 * built on first call and returned by reference, so the order in which source files are
 * initialised does not matter.
 */
#include "value/operators.h"

namespace value {

namespace {

// Unknown, marked and dynamically typed arguments are let through for each operator; permissive
// governs null alone. Only equality passes true, so the specs of the number and bool operators do
// not admit null operands.
Parameter param(const char* name, const Type& t, bool permissive = false) {
  Parameter p;
  p.name = name;
  p.type = t;
  // Value operations carry unknowns, refinements and marks themselves, more
  // precisely than the generic rules would (a range can decide a comparison).
  p.allowUnknown = true;
  p.allowMarked = true;
  p.allowDynamicType = true;
  p.allowNull = permissive;
  return p;
}

// Bridges the two error types. Only the status message is carried into the FunctionError, and the
// value is read only after ok() has been checked. r is taken by value so that its content can be
// moved out.
FuncResult<Value> fromResult(common::Result<Value> r) {
  if (!r.ok()) return FunctionError::General(r.status().message());
  return std::move(r).value();
}

// For methods that can fail, hence the Result in the signature of op; comparison and logical take
// methods that return a plain Value and need no conversion.
Function binaryNumber(const char* description, common::Result<Value> (Value::*op)(const Value&) const) {
  FunctionSpec s;
  s.description = description;
  s.params = {param("a", Type::Number()), param("b", Type::Number())};
  s.type = StaticReturnType(Type::Number());
  // op is captured by copy, so the Function does not depend on this call's locals. The first
  // argument is the receiver: for 7 and 2, Subtract runs as 7.Subtract(2), so swapping the
  // arguments would change Subtract, Divide and Modulo. The indexing relies on the two params
  // declared above.
  s.impl = [op](std::span<const Value> args, const Type&) -> FuncResult<Value> {
    return fromResult((args[0].*op)(args[1]));
  };
  // Matters for unknown results, where it lets later code rule out null; the builder hands a known
  // value back unchanged.
  s.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
  return Function(std::move(s));
}

Function comparison(const char* description, Value (Value::*op)(const Value&) const) {
  FunctionSpec s;
  s.description = description;
  s.params = {param("a", Type::Number()), param("b", Type::Number())};
  s.type = StaticReturnType(Type::Bool());
  s.impl = [op](std::span<const Value> args, const Type&) -> FuncResult<Value> { return (args[0].*op)(args[1]); };
  s.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
  return Function(std::move(s));
}

// Both operands reach op even when one is unknown, which is what lets a single known operand
// decide the result.
Function logical(const char* description, Value (Value::*op)(const Value&) const) {
  FunctionSpec s;
  s.description = description;
  s.params = {param("a", Type::Bool()), param("b", Type::Bool())};
  s.type = StaticReturnType(Type::Bool());
  s.impl = [op](std::span<const Value> args, const Type&) -> FuncResult<Value> { return (args[0].*op)(args[1]); };
  s.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
  return Function(std::move(s));
}

// The dynamic parameter type together with permissive lets operands of two different types, or
// nulls, reach the Value method, where they are compared instead of being converted first. negate
// is fixed when the Function is built.
Function equality(const char* description, bool negate) {
  FunctionSpec s;
  s.description = description;
  s.params = {param("a", Type::DynamicPseudoType(), true), param("b", Type::DynamicPseudoType(), true)};
  s.type = StaticReturnType(Type::Bool());
  s.impl = [negate](std::span<const Value> args, const Type&) -> FuncResult<Value> {
    return negate ? args[0].NotEqual(args[1]) : args[0].Equals(args[1]);
  };
  s.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
  return Function(std::move(s));
}

}  // namespace

const Function& AddFunc() {
  // C++ runs this initialiser once, even when several threads make the first call together.
  static const Function f = binaryNumber("Returns the sum of the two given numbers.", &Value::Add);
  return f;
}
const Function& SubtractFunc() {
  static const Function f = binaryNumber("Returns the difference between the two given numbers.", &Value::Subtract);
  return f;
}
const Function& MultiplyFunc() {
  static const Function f = binaryNumber("Returns the product of the two given numbers.", &Value::Multiply);
  return f;
}
const Function& DivideFunc() {
  static const Function f = binaryNumber("Divides the first given number by the second.", &Value::Divide);
  return f;
}
const Function& ModuloFunc() {
  static const Function f =
      binaryNumber("Divides the first given number by the second and then returns the remainder.", &Value::Modulo);
  return f;
}
const Function& NegateFunc() {
  // The builders above all declare two parameters, so the spec is filled in a lambda called on the
  // spot, which still allows f to be a const static.
  static const Function f = [] {
    FunctionSpec s;
    s.description = "Multiplies the given number by -1.";
    s.params = {param("num", Type::Number())};
    s.type = StaticReturnType(Type::Number());
    // Negate returns a Value directly, so fromResult is not needed.
    s.impl = [](std::span<const Value> args, const Type&) -> FuncResult<Value> { return args[0].Negate(); };
    s.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
    return Function(std::move(s));
  }();
  return f;
}
const Function& GreaterThanFunc() {
  static const Function f =
      comparison("Returns true if and only if the second number is greater than the first.", &Value::GreaterThan);
  return f;
}
const Function& GreaterThanOrEqualToFunc() {
  static const Function f = comparison(
      "Returns true if and only if the second number is greater than or equal to the first.",
      &Value::GreaterThanOrEqualTo);
  return f;
}
const Function& LessThanFunc() {
  static const Function f =
      comparison("Returns true if and only if the second number is less than the first.", &Value::LessThan);
  return f;
}
const Function& LessThanOrEqualToFunc() {
  static const Function f = comparison(
      "Returns true if and only if the second number is less than or equal to the first.",
      &Value::LessThanOrEqualTo);
  return f;
}
const Function& EqualFunc() {
  static const Function f = equality("Returns true if the two given values are equal, or false otherwise.", false);
  return f;
}
const Function& NotEqualFunc() {
  static const Function f = equality("Returns false if the two given values are equal, or true otherwise.", true);
  return f;
}
const Function& AndFunc() {
  static const Function f = logical("Applies the logical AND operation to the given boolean values.", &Value::And);
  return f;
}
const Function& OrFunc() {
  static const Function f = logical("Applies the logical OR operation to the given boolean values.", &Value::Or);
  return f;
}
const Function& NotFunc() {
  static const Function f = [] {
    FunctionSpec s;
    s.description = "Applies the logical NOT operation to the given boolean value.";
    s.params = {param("val", Type::Bool())};
    s.type = StaticReturnType(Type::Bool());
    // As in NegateFunc, the method has no failure to convert, and an unknown operand is passed on
    // as it is.
    s.impl = [](std::span<const Value> args, const Type&) -> FuncResult<Value> { return args[0].Not(); };
    s.refineResult = [](RefinementBuilder& b) { b.NotNull(); };
    return Function(std::move(s));
  }();
  return f;
}

}  // namespace value
