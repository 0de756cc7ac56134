// The policy engine: built once per Setup from every parsed policy file, then
// asked to judge resources, providers and module calls. Held by the plugin service.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "logging/logger.h"
#include "policy/configs/policy_files.h"
#include "policy/lang/callbacks.h"
#include "policy/lang/inputs/input.h"
#include "policy/plugins/plugin.h"
#include "policy/runtime/framework/framework.h"
#include "policy/runtime/policy_detail.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "value/value.h"

namespace policy {

struct EngineOptions {
  lang::InputMap Inputs;                                         // for all policy sets
  std::map<std::string, plugins::PluginPtr> Plugins;             // used instead of starting a process
  std::map<std::string, lang::InputMap> PolicySetInputs;         // by policy-set directory
  std::map<std::string, std::vector<std::string>> PolicySetSensitiveVariables;
  std::optional<logging::Logger> Logger;                         // the engine logs at debug level
  // Starts a declared function plugin. Without one, declared plugins that the
  // caller does not supply are reported and their functions stay unregistered.
  plugins::Launcher Launcher;
};

struct EvaluateOpts {
  bool EvaluateUnknownFilters = false;  // run enforce blocks when the filter is unknown
  bool EvaluateAllConditions = false;   // run enforce blocks whatever the filter says
  std::map<std::string, plugins::PluginPtr> Plugins;  // supplied for this call
  lang::InputMap Inputs;                // override the values resolved at Setup
  std::vector<std::string> Targets;     // policy file path prefixes
};

struct PolicyExpressionSet {
  runtime::PolicyTarget Target;
  framework::File File;
  std::vector<qcf::ExpressionPtr> Expressions;
};

using PolicyEvaluationDetails = std::vector<runtime::PolicyEvaluationDetail>;

// Evaluations never fail as such: every problem is reported inside the
// returned list. Several may run at the same time on one engine.
class Engine {
 public:
  virtual ~Engine() = default;

  virtual PolicyEvaluationDetails EvaluatePoliciesFor(const common::Context& ctx, const std::string& resourceType,
                                                      const value::Value& attrs, const value::Value& priorAttrs,
                                                      const value::Value& meta, const lang::Callbacks& callbacks,
                                                      const EvaluateOpts* opts = nullptr) const = 0;
  virtual PolicyEvaluationDetails EvaluateProviderPoliciesFor(const common::Context& ctx,
                                                              const std::string& providerType,
                                                              const value::Value& attrs, const value::Value& meta,
                                                              const lang::Callbacks& callbacks,
                                                              const EvaluateOpts* opts = nullptr) const = 0;
  virtual PolicyEvaluationDetails EvaluateModulePoliciesFor(const common::Context& ctx,
                                                            const std::string& moduleSource,
                                                            const value::Value& attrs, const value::Value& meta,
                                                            const lang::Callbacks& callbacks,
                                                            const EvaluateOpts* opts = nullptr) const = 0;

  // Every policy of the type whose label equals or wildcard-matches `name`, sorted by key.
  virtual std::vector<PolicyExpressionSet> PolicyExpressionsFor(types::PolicyType type,
                                                                const std::string& name) const = 0;
  // The set-level locals' expressions, one set per file, ordered by file path.
  virtual std::vector<PolicyExpressionSet> FileLocalExpressions() const = 0;
  virtual std::map<std::string, std::shared_ptr<configs::PolicyFile>> GetPolicies() const = 0;
};

using EnginePtr = std::shared_ptr<const Engine>;

// Policy-set directory -> its zorvane_config block.
using ZorvaneConfigs = std::map<std::string, configs::ZorvaneConfig>;

// Builds the engine from `files` (each framework::File with its parsed file).
// The engine is returned also when there are errors; errors carry the result
// extra setup_error.
std::tuple<EnginePtr, ZorvaneConfigs, qcf::Diagnostics> New(const common::Context& ctx, const framework::Files& files,
                                                           const EngineOptions* options = nullptr);

}  // namespace policy
