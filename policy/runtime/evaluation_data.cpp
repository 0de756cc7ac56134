/*
 * Holds what the nodes of one evaluation share and gathers the outcome at its end. The first
 * request for a policy-set directory builds its function table, binds plugin functions into it and
 * caches the scope; later requests get the cached one. Plugins are started on demand and
 * remembered by directory and name. One mutex covers scopes, plugins and file diagnostics, and the
 * private helpers expect it to be held already. Closing stops the plugins started here before it
 * collects results.
 */
#include "policy/runtime/evaluation_data.h"

#include <filesystem>

#include "common/blocking.h"
#include "common/textfmt.h"
#include "policy/lang/functions.h"
#include "policy/plugins/bind.h"
#include "policy/runtime/eval_messages.h"

namespace runtime {

using types::EvaluateResult;

// Joins and tidies the path as text, without looking at the disk: `sets/a` with `./bin/p` gives
// `sets/a/bin/p`. An absolute `source` replaces `dir`, as the path operator does.
std::string PluginPath(const std::string& dir, const std::string& source) {
  return (std::filesystem::path(dir) / source).lexically_normal().string();
}

namespace {

// The functions that capture nothing, in the table every set's table is the
// child of: an evaluation builds only what is bound to it. Never destroyed,
// as evaluations may run during shutdown.
const std::shared_ptr<const qcf::EvalContext>& contextFreeFunctions() {
  // A function-local static is initialized once, even when several evaluations get here first at
  // the same time.
  static const auto* shared = new std::shared_ptr<const qcf::EvalContext>([] {
    auto c = std::make_shared<qcf::EvalContext>();
    c->Functions = lang::ContextFreeFunctions();
    return c;
  }());
  return *shared;
}

}  // namespace

void FileEvaluationData::AppendDiagnostics(const qcf::Diagnostics& diags) const { data_->appendFileDiagnostics(diags); }

EvaluationData::EvaluationData(EvaluationParams params) : params_(std::move(params)) {}

// After a close the plugin map is empty, so nothing is stopped twice.
EvaluationData::~EvaluationData() {
  common::MutexLock lock(mu_);
  stopPlugins();
}

std::pair<FileEvaluationDataPtr, qcf::Diagnostics> EvaluationData::getFileData(const common::Context& ctx,
                                                                               const std::string& dir) {
  // Held for the whole set-up, so that each directory is set up once.
  common::MutexLock lock(mu_);
  // A cached scope comes with no diagnostics, so those of its set-up reach only the first caller
  // and are not reported again.
  if (auto it = files_.find(dir); it != files_.end()) return {it->second, {}};
  return newFileData(ctx, dir);
}

std::pair<FileEvaluationDataPtr, qcf::Diagnostics> EvaluationData::newFileData(const common::Context& ctx,
                                                                               const std::string& dir) {
  qcf::Diagnostics diags;
  auto functions = contextFreeFunctions()->NewChild();
  // Must come before the plugin loop, which adds its entries to this same table. The shared
  // functions stay in the parent context.
  functions->Functions = lang::CallFunctions(params_.EvalCtx, params_.Callbacks);
  if (params_.Plugins != nullptr) {
    auto sources = params_.Plugins->Sources.find(dir);
    auto listed = params_.Plugins->Functions.find(dir);
    if (sources != params_.Plugins->Sources.end()) {
      for (const auto& [pluginName, source] : sources->second) {
        // Each declared plugin is fetched, even one with no listed functions, so its start-up
        // diagnostics are collected here.
        auto [plugin, pluginDiags] = pluginLocked(ctx, dir, pluginName, source);
        diags.Extend(pluginDiags);
        // A plugin that is unavailable or has no listing only loses its functions; the scope is
        // still created.
        if (plugin == nullptr || listed == params_.Plugins->Functions.end()) continue;
        auto fns = listed->second.find(pluginName);
        if (fns == listed->second.end()) continue;
        for (const auto& [fnName, sig] : fns->second) {
          (*functions->Functions)[common::Sprintf(evalmsg::kPluginFunctionName, pluginName, fnName)] =
              plugins::BindFunction(plugin, params_.EvalCtx, fnName, sig);
        }
      }
    }
  }

  auto file = std::make_shared<framework::File>();
  file->Path = dir;
  // The last path component: `sets/a` gives `a`, while a path ending in a slash would give an
  // empty name.
  file->Name = std::filesystem::path(dir).filename().string();
  file->PolicySetDirPath = dir;
  auto context = std::make_shared<runtime::Context>(nullptr, std::move(functions), std::move(file), params_.Attrs,
                                                    params_.Meta, params_.PriorAttrs);
  auto scope = std::make_shared<const FileEvaluationData>(std::move(context), this);
  // Cached even when there were errors, so a later request for this directory does not repeat the
  // set-up.
  files_[dir] = scope;
  return {std::move(scope), std::move(diags)};
}

std::pair<plugins::PluginPtr, qcf::Diagnostics> EvaluationData::plugin(const common::Context& ctx,
                                                                       const std::string& dir, const std::string& name,
                                                                       const std::string& source) {
  common::MutexLock lock(mu_);
  // The lookup is split from the locking because the set-up of a scope already holds `mu_` when it
  // needs a plugin.
  return pluginLocked(ctx, dir, name, source);
}

std::pair<plugins::PluginPtr, qcf::Diagnostics> EvaluationData::pluginLocked(const common::Context& ctx,
                                                                             const std::string& dir,
                                                                             const std::string& name,
                                                                             const std::string& source) {
  // Matched by name alone, so a supplied plugin serves every directory. It never enters
  // `activePlugins_`, so it is not stopped here.
  if (auto it = params_.ExternalPlugins.find(name); it != params_.ExternalPlugins.end()) return {it->second, {}};
  // Keyed by directory as well, so two sets that declare the same name each get their own plugin.
  if (auto set = activePlugins_.find(dir); set != activePlugins_.end()) {
    if (auto it = set->second.find(name); it != set->second.end()) return {it->second, {}};
  }
  // Gives a null plugin and no diagnostics, so callers have to check the pointer and not just the
  // diagnostics.
  if (params_.Launcher == nullptr || !*params_.Launcher) return {nullptr, {}};
  common::AboutToBlock();  // starting a process and its handshake take a while
  auto [plugin, diags] = (*params_.Launcher)(ctx, name, PluginPath(dir, source));
  // A failed start is not remembered: a later request tries again.
  if (plugin == nullptr) return {nullptr, std::move(diags)};
  activePlugins_[dir][name] = plugin;
  return {std::move(plugin), std::move(diags)};
}

void EvaluationData::appendFileDiagnostics(const qcf::Diagnostics& diags) {
  // Returns before locking, so the common case of nothing to add does not wait behind a plugin
  // being started.
  if (diags.empty()) return;
  common::MutexLock lock(mu_);
  fileDiagnostics_.Extend(diags);
}

void EvaluationData::stopPlugins() {
  for (auto& [dir, byName] : activePlugins_) {
    for (auto& [name, plugin] : byName) plugin->Stop();
  }
  // Forgetting the plugins makes a second call harmless, such as the destructor's after a close.
  activePlugins_.clear();
}

std::pair<EvaluateResult, qcf::Diagnostics> EvaluationData::Close() {
  common::MutexLock lock(mu_);
  stopPlugins();
  // The starting point of the fold, and so the result when no policy was committed.
  EvaluateResult result = EvaluateResult::kAllow;
  qcf::Diagnostics diags = fileDiagnostics_;
  for (const PolicyEvaluationDetail& detail : store_.Snapshot()) {
    result = types::CompareAndSet(result, detail.Result);
    diags.Extend(detail.Diagnostics);
  }
  return {result, std::move(diags)};
}

std::vector<PolicyEvaluationDetail> EvaluationData::CloseWithDetails() {
  common::MutexLock lock(mu_);
  stopPlugins();
  std::vector<PolicyEvaluationDetail> details = store_.Take();
  if (!fileDiagnostics_.empty()) {
    PolicyEvaluationDetail system;
    system.Address = std::string(evalmsg::kSystemFile);
    // Warnings alone leave this entry at kAllow; it takes at least one error to make it kError.
    system.Result = fileDiagnostics_.HasErrors() ? EvaluateResult::kError : EvaluateResult::kAllow;
    system.Diagnostics = fileDiagnostics_;
    details.push_back(std::move(system));
  }
  return details;
}

}  // namespace runtime
