/*
 * Carries out calls of value functions. Arguments are checked, stripped of marks and converted
 * into a buffer, the type rule reads that buffer, and the implementation runs only if no argument
 * was too unknown for its parameter. Type queries and real calls share this preparation, so both
 * reject the same arguments. A default-constructed Function has no definition: its accessors
 * return empty objects, while calling it aborts.
 */
#include "value/function.h"

#include "value/arg_buffer.h"
#include "value/convert.h"

namespace value {

std::string FunctionError::Error() const { return PathError{path, message}.Error(); }

// The inner call picks the PathError overload, so this does not recurse.
common::Status ToStatus(const FunctionError& e) { return ToStatus(PathError{e.path, e.message}); }

TypeFunc StaticReturnType(Type t) {
  return [t](std::span<const Value>) -> FuncResult<Type> { return t; };
}

Function::Function(FunctionSpec spec) : spec_(std::make_shared<const FunctionSpec>(std::move(spec))) {
  // Checked once here so that calls can invoke both without testing them; an empty std::function
  // would throw.
  if (!spec_->type || !spec_->impl) common::Abort("value: Function needs a type rule and an implementation");
}

namespace {
// The accessors return references, so an invalid Function needs an object that outlives the call.
// The two helpers below serve the same purpose.
const std::string& emptyString() {
  static const std::string s;
  return s;
}
const std::vector<Parameter>& noParams() {
  static const std::vector<Parameter> p;
  return p;
}
const std::optional<Parameter>& noVarParam() {
  static const std::optional<Parameter> p;
  return p;
}

// Arguments after conversion and mark stripping, ready for the type rule.
class Prepared : public ArgBuffer {
 public:
  using ArgBuffer::ArgBuffer;

  MarkSet marks;                 // stripped marks, re-applied to the result
  bool shortCircuit = false;     // unknown/dynamic argument: no implementation call
};

// Fills `p` (sized for `in`); the error of the first unsuitable argument.
std::optional<FunctionError> prepare(const FunctionSpec& spec, std::span<const Value> in, Prepared& p) {
  if (in.size() < spec.params.size()) return FunctionError::General("not enough arguments");
  // Also guarantees that varParam exists when the loop passes the fixed parameters: with two fixed
  // ones, argument 2 is the first to use it.
  if (in.size() > spec.params.size() && !spec.varParam) return FunctionError::General("too many arguments");
  for (size_t i = 0; i < in.size(); i++) {
    const Parameter& param = i < spec.params.size() ? spec.params[i] : *spec.varParam;
    Value v = in[i];
    int idx = static_cast<int>(i);
    // An empty Value is not a null one; it is rejected before its type or marks are examined.
    if (v.IsEmpty()) return FunctionError::Arg(idx, "argument has no value");
    if (!param.allowMarked && v.ContainsMarked()) {
      auto [u, m] = v.UnmarkDeep();
      p.marks = p.marks.Union(m);
      v = std::move(u);
    }
    // "Type not yet known" is judged before conversion gives it a type.
    if (v.Type().IsDynamic() && !param.allowDynamicType) p.shortCircuit = true;
    if (!v.Type().Conforms(param.type)) {
      auto c = Convert(v, param.type);
      if (!c.ok()) {
        // Keeps both positions: a bad element 0 inside argument 1 gives index 1 and a path to
        // element 0.
        return FunctionError{idx, c.error().message, c.error().path};
      }
      v = *c;
    }
    if (v.IsNull() && !param.allowNull) return FunctionError::Arg(idx, "argument must not be null");
    // Only sets a flag, so a later unsuitable argument still produces its error instead of an
    // unknown result.
    if (!v.IsKnown() && !param.allowUnknown) p.shortCircuit = true;
    p[i] = std::move(v);
  }
  return std::nullopt;
}

Value refineUnknown(const FunctionSpec& spec, Value v) {
  if (!spec.refineResult || v.IsKnown()) return v;
  RefinementBuilder b = v.Refine();
  spec.refineResult(b);
  return b.NewValue();
}

}  // namespace

const std::string& Function::Description() const { return spec_ ? spec_->description : emptyString(); }
const std::vector<Parameter>& Function::Params() const { return spec_ ? spec_->params : noParams(); }
const std::optional<Parameter>& Function::VarParam() const { return spec_ ? spec_->varParam : noVarParam(); }

FuncResult<Type> Function::ReturnTypeForValues(std::span<const Value> args) const {
  if (!spec_) common::Abort("value: call of an invalid Function");
  Prepared p(args.size());
  if (auto err = prepare(*spec_, args, p)) return std::move(*err);
  // The short-circuit flag and the marks are ignored, as neither changes the type.
  return spec_->type(p.args());
}

FuncResult<Value> Function::Call(std::span<const Value> args) const {
  if (!spec_) common::Abort("value: call of an invalid Function");
  Prepared p(args.size());
  if (auto err = prepare(*spec_, args, p)) return std::move(*err);
  // Runs even when the call will be short-circuited, so a type rule must cope with unknown
  // arguments.
  auto rt = spec_->type(p.args());
  if (!rt.ok()) return rt.error();
  const Type& retType = *rt;
  if (p.shortCircuit) return refineUnknown(*spec_, UnknownVal(retType)).WithMarks(p.marks);
  auto r = spec_->impl(p.args(), retType);
  if (!r.ok()) return r.error();
  Value v = std::move(r).value();
  if (v.IsEmpty()) return FunctionError::General("function returned no value");
  if (!v.Type().Conforms(retType)) {
    // The implementation disagrees with its own type rule; a conversion
    // repairs harmless cases (a tuple where a list was announced).
    auto c = Convert(v, retType);
    if (!c.ok()) {
      return FunctionError::General("function returned a value of type " + v.Type().FriendlyName() +
                                    " where " + retType.FriendlyName() + " was declared");
    }
    v = *c;
  }
  return refineUnknown(*spec_, std::move(v)).WithMarks(p.marks);
}

Function Function::WithDescription(std::string description) const {
  // There is no definition to copy, and constructing from an empty one would abort.
  if (!spec_) return *this;
  // The shared definition is const, so a full copy is edited and other holders keep the old
  // description.
  FunctionSpec s = *spec_;
  s.description = std::move(description);
  return Function(std::move(s));
}

}  // namespace value
