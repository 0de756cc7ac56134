// Function: a function of the value system (parameters with permissions, a
// result type rule, an implementation). Used by operators, the function table and the evaluator.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "value/path.h"
#include "value/refinement.h"
#include "value/type.h"
#include "value/value.h"
#include "value/value_errors.h"

namespace value {

// A failed call. With argIndex >= 0 it is an argument error: the argument at
// that position (counting variadic arguments) was unsuitable.
struct FunctionError {
  int argIndex = -1;
  std::string message;
  Path path;  // inside the argument, when known

  static FunctionError Arg(int index, std::string message) { return {index, std::move(message), {}}; }
  static FunctionError General(std::string message) { return {-1, std::move(message), {}}; }
  bool IsArgError() const { return argIndex >= 0; }
  // The message, prefixed by the path when there is one.
  std::string Error() const;
};

// The error as a Status with the path as context around the message; its text
// is Error(). The argument position is not part of the text and is dropped.
common::Status ToStatus(const FunctionError& e);

template <typename T>
using FuncResult = Expected<T, FunctionError>;

struct Parameter {
  std::string name;
  std::string description;
  value::Type type;  // arguments are converted to it before the call
  bool allowNull = false;
  bool allowUnknown = false;
  bool allowDynamicType = false;
  bool allowMarked = false;
};

using TypeFunc = std::function<FuncResult<Type>(std::span<const Value> args)>;
using ImplFunc = std::function<FuncResult<Value>(std::span<const Value> args, const Type& retType)>;
using RefineFunc = std::function<void(RefinementBuilder&)>;

struct FunctionSpec {
  std::string description;
  std::vector<Parameter> params;
  std::optional<Parameter> varParam;
  TypeFunc type;              // required
  ImplFunc impl;              // required
  RefineFunc refineResult;    // optional: refines unknown results
};

// A type rule that always answers `t`.
TypeFunc StaticReturnType(Type t);

// An immutable function; copies share one definition.
//
// Call(args) does, in order:
//  1. arity: fewer than the fixed parameters or surplus without a variadic
//     one is a general error ("not enough arguments" / "too many arguments");
//  2. per argument (its parameter: fixed, else variadic): convert to the
//     parameter type when the type does not conform (failure: argument error
//     with the conversion message); null without allowNull: argument error
//     "argument must not be null"; marks (at any depth) without allowMarked are
//     removed and remembered;
//  3. result type from the type rule (its errors are returned as they are);
//     an argument of the dynamic pseudo-type without allowDynamicType, or an
//     unknown argument without allowUnknown, gives an unknown of that type
//     (refined by refineResult) without running the implementation;
//  4. the implementation; a known result must conform to the result type;
//     an unknown one is refined by refineResult;
//  5. the remembered marks are added to the result.
class Function {
 public:
  Function() = default;
  explicit Function(FunctionSpec spec);

  bool IsValid() const { return spec_ != nullptr; }
  const std::string& Description() const;
  const std::vector<Parameter>& Params() const;
  const std::optional<Parameter>& VarParam() const;

  // The result type for these arguments (steps 1 to 3 above, without calling).
  FuncResult<Type> ReturnTypeForValues(std::span<const Value> args) const;
  FuncResult<Value> Call(std::span<const Value> args) const;
  FuncResult<Value> Call(std::initializer_list<Value> args) const {
    return Call(std::span<const Value>(args.begin(), args.size()));
  }

  // A copy with another description (for re-exporting under a new name).
  Function WithDescription(std::string description) const;

 private:
  std::shared_ptr<const FunctionSpec> spec_;
};

}  // namespace value
