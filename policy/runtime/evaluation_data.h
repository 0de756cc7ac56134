// EvaluationData: the state one evaluation shares between the nodes of its
// walk: the object's values, the policy-set scopes, plugins, file diagnostics, the detail store.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/mutex.h"
#include "policy/lang/callbacks.h"
#include "policy/lang/inputs/input.h"
#include "policy/plugins/plugin.h"
#include "policy/runtime/context.h"
#include "policy/runtime/policy_detail.h"
#include "policy/runtime/policy_detail_store.h"
#include "qcf/diagnostic.h"
#include "value/value.h"

namespace runtime {

class EvaluationData;

// The function plugins the engine learned about at setup; shared read-only by every evaluation.
struct PluginCatalog {
  // Policy-set directory -> plugin name -> source path (relative to the directory).
  std::map<std::string, std::map<std::string, std::string>> Sources;
  // Policy-set directory -> plugin name -> the functions it listed.
  std::map<std::string, std::map<std::string, plugins::FunctionMap>> Functions;
};

// Where a declared plugin's executable is: `source` taken relative to `dir`.
std::string PluginPath(const std::string& dir, const std::string& source);

// The scope of one policy set within one evaluation.
class FileEvaluationData {
 public:
  FileEvaluationData(ContextPtr context, EvaluationData* data) : context_(std::move(context)), data_(data) {}

  const ContextPtr& Context() const { return context_; }
  // Appends to the evaluation's file diagnostics.
  void AppendDiagnostics(const qcf::Diagnostics& diags) const;

 private:
  ContextPtr context_;
  EvaluationData* data_;  // borrowed; the evaluation owns this scope
};
using FileEvaluationDataPtr = std::shared_ptr<const FileEvaluationData>;

// Everything the engine supplies to create one evaluation.
struct EvaluationParams {
  common::Context EvalCtx = common::Context::Background();
  lang::InputMap Inputs;  // per-call input values
  value::Value Attrs;
  value::Value Meta;
  value::Value PriorAttrs;
  lang::Callbacks Callbacks;
  std::map<std::string, plugins::PluginPtr> ExternalPlugins;  // take precedence
  std::shared_ptr<const PluginCatalog> Plugins;               // may be null: no plugins
  std::shared_ptr<const plugins::Launcher> Launcher;          // may be null: plugins cannot be started
  bool EvaluateUnknownFilters = false;
  bool EvaluateAllConditions = false;
};

class EvaluationData {
 public:
  explicit EvaluationData(EvaluationParams params);
  EvaluationData(const EvaluationData&) = delete;
  EvaluationData& operator=(const EvaluationData&) = delete;
  // Stops the plugins started here if the evaluation was never closed.
  ~EvaluationData();

  bool EvaluateUnknownFilters() const { return params_.EvaluateUnknownFilters; }
  bool EvaluateAllConditions() const { return params_.EvaluateAllConditions; }
  const lang::InputMap& Inputs() const { return params_.Inputs; }
  const common::Context& EvalCtx() const { return params_.EvalCtx; }
  PolicyDetailStore& Store() { return store_; }

  // The scope of the policy set in `dir`, created (with its function table,
  // plugin functions included) by the first caller; its diagnostics come with it.
  std::pair<FileEvaluationDataPtr, qcf::Diagnostics> getFileData(const common::Context& ctx, const std::string& dir)
      ZV_EXCLUDES(mu_);
  // The plugin `name` of the set in `dir`: the caller's, one started earlier
  // in this evaluation, or one started now from `source`.
  std::pair<plugins::PluginPtr, qcf::Diagnostics> plugin(const common::Context& ctx, const std::string& dir,
                                                         const std::string& name, const std::string& source)
      ZV_EXCLUDES(mu_);
  void appendFileDiagnostics(const qcf::Diagnostics& diags) ZV_EXCLUDES(mu_);

  // Ends the evaluation: stops the plugins it started and returns the most
  // severe result with every diagnostic (file diagnostics first).
  std::pair<types::EvaluateResult, qcf::Diagnostics> Close();
  // Ends the evaluation: stops its plugins and returns the committed details,
  // plus a "system.file" entry when there are file diagnostics.
  std::vector<PolicyEvaluationDetail> CloseWithDetails();


 private:
  void stopPlugins() ZV_REQUIRES(mu_);
  std::pair<FileEvaluationDataPtr, qcf::Diagnostics> newFileData(const common::Context& ctx, const std::string& dir)
      ZV_REQUIRES(mu_);
  std::pair<plugins::PluginPtr, qcf::Diagnostics> pluginLocked(const common::Context& ctx, const std::string& dir,
                                                               const std::string& name, const std::string& source)
      ZV_REQUIRES(mu_);

  const EvaluationParams params_;
  PolicyDetailStore store_;

  common::Mutex mu_;
  std::map<std::string, FileEvaluationDataPtr> files_ ZV_GUARDED_BY(mu_);
  std::map<std::string, std::map<std::string, plugins::PluginPtr>> activePlugins_ ZV_GUARDED_BY(mu_);
  qcf::Diagnostics fileDiagnostics_ ZV_GUARDED_BY(mu_);
};

}  // namespace runtime
