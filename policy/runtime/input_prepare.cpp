/*
 * Turns an input's type constraint, default and supplied value into one typed value. The steps run
 * in a fixed order and each works on the result of the one before; the first that fails ends the
 * run with the empty value and the diagnostics gathered so far.
 */
#include "common/textfmt.h"
#include "policy/diagnostics/builder.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/messages.h"
#include "qcf/ext/typeexpr/typeexpr.h"
#include "value/convert.h"
#include "value/marks.h"

namespace runtime {

std::pair<value::Value, qcf::Diagnostics> InputExpression::PrepareInput(const lang::Input* input) const {
  qcf::Diagnostics diags;
  value::Type type = value::Type::DynamicPseudoType();
  typeexpr::DefaultsPtr defaults;
  if (Type) {
    auto [t, d, typeDiags] = typeexpr::TypeConstraintWithDefaults(Type);
    diags.Extend(typeDiags);
    if (typeDiags.HasErrors()) return {value::Value(), std::move(diags)};
    type = std::move(t);
    defaults = std::move(d);
  }

  // Stays a typed null when there is neither a default nor a supplied input; the null check below
  // then decides.
  value::Value val = value::NullVal(type);
  // Evaluated even when an input is supplied, so a broken default fails both ways.
  if (Default) {
    auto [v, defaultDiags] = Default->Value(nullptr);
    diags.Extend(defaultDiags);
    if (defaultDiags.HasErrors()) return {value::Value(), std::move(diags)};
    val = std::move(v);
  }
  if (input != nullptr) {
    auto [v, inputDiags] = input->Resolve(Address.Input.Name, type);
    diags.Extend(inputDiags);
    if (inputDiags.HasErrors()) return {value::Value(), std::move(diags)};
    val = std::move(v);
  }
  // Must come before the conversion: `{}` for `object({ port = optional(number, 80) })` gets port
  // 80 here. A null is left alone for the null check.
  if (defaults && !val.IsNull()) val = defaults->Apply(val);

  auto converted = value::Convert(val, type);
  if (!converted.ok()) {
    diagnostics::NewError(std::string(msg::kInvalidInputValue),
                          common::Sprintf(msg::kInvalidInputValueDetail, Address.String(), converted.error().Error()),
                          Range)
        .WithPolicySetInfo(Address.File)
        .Append(diags);
    return {value::Value(), std::move(diags)};
  }
  val = std::move(converted).value();
  if (val.IsNull() && !Nullable) {
    diagnostics::NewError(std::string(msg::kNullInputValue),
                          common::Sprintf(msg::kNullInputValueDetail, Address.String()), Range)
        .WithPolicySetInfo(Address.File)
        .Append(diags);
    return {value::Value(), std::move(diags)};
  }
  if (Sensitive && !val.HasMark(value::Mark::Sensitive())) val = val.Mark(value::Mark::Sensitive());
  return {std::move(val), std::move(diags)};
}

}  // namespace runtime
