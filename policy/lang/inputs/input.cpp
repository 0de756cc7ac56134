/*
 * Finds a value for a named input by asking sources in descending priority, then reads the text
 * found for the type wanted. The two steps are separate: InputResolver::Resolve returns an untyped
 * Input or null, and the Input's own Resolve parses it later. A null from a source means that the
 * next one is asked.
 */
#include "policy/lang/inputs/input.h"

#include <algorithm>
#include <cstdlib>

#include "common/textfmt.h"
#include "qcf/qcfsyntax/parser.h"

namespace lang {

namespace {
constexpr std::string_view kInputSourceName = "<value for var.%s>";

InputPtr lookup(const InputMap& inputs, const std::string& name) {
  auto it = inputs.find(name);
  return it == inputs.end() ? nullptr : it->second;
}
}  // namespace

std::pair<value::Value, qcf::Diagnostics> StringInput::Resolve(const std::string& name,
                                                               const value::Type& wanted) const {
  // For a string the text is never parsed, so 5 or [1] is taken literally and needs no quotes.
  if (wanted == value::Type::String()) return {value::StringVal(Value), {}};
  auto [expr, diags] = qcfsyntax::ParseExpression(Value, common::Sprintf(kInputSourceName, name), qcf::Pos{1, 1, 0});
  // On a parse error the caller still gets a value of the wanted type, an unknown one, beside the
  // diagnostics.
  if (diags.HasErrors() || !expr) return {value::UnknownVal(wanted), std::move(diags)};
  auto [v, evalDiags] = expr->Value(nullptr);
  diags.Extend(evalDiags);
  return {std::move(v), std::move(diags)};
}

InputPtr EnvironmentInputLoader::LoadInputForVariable(const std::string& name) const {
  const std::string variable = prefix_ + name;
  const char* text = std::getenv(variable.c_str());
  if (text == nullptr) return nullptr;
  // StringInput copies the text, so later changes to the environment do not reach it.
  return std::make_shared<StringInput>(text);
}

InputPtr PolicySetInputSource::LoadInput(const std::string& name) const { return lookup(inputs_, name); }
InputPtr GlobalInputSource::LoadInput(const std::string& name) const { return lookup(inputs_, name); }

InputPtr InputResolver::Resolve(const std::string& name) const {
  for (const auto& source : sources_) {
    if (auto input = source->LoadInput(name)) return input;
  }
  return nullptr;
}

InputResolver NewInputResolver(std::vector<InputSourcePtr> sources) {
  // The sort is stable, so sources of equal priority are asked in the order given.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const InputSourcePtr& a, const InputSourcePtr& b) { return a->Priority() > b->Priority(); });
  InputResolver r;
  r.sources_ = std::move(sources);
  return r;
}

// The sources hold copies of the maps, so the caller may change or drop its own afterwards.
InputResolver NewStandardInputResolverWithGlobalInputs(const InputMap* policySetInputs, const InputMap* globalInputs) {
  return NewInputResolver({
      std::make_shared<PolicySetInputSource>(policySetInputs ? *policySetInputs : InputMap{}),
      std::make_shared<GlobalInputSource>(globalInputs ? *globalInputs : InputMap{}),
      std::make_shared<EnvVarInputSource>(std::make_shared<EnvironmentInputLoader>("")),
      std::make_shared<DefaultValueInputSource>(),
  });
}

}  // namespace lang
