/*
 * Prepares policy files into a graph and evaluates the policies that match a resource, provider or
 * module. New runs the preparation, lists the plugins' functions and sorts the policies into one
 * index per kind. An evaluation picks node keys from its index by label, operation and target
 * path, walks the subgraph of those keys with a data object of its own, and reads the results from
 * that object once the walk is over. Failures come back as diagnostics inside the results, while
 * setup errors are returned by New next to an engine that can still be called.
 */
#include "policy/engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_map>

#include "common/textfmt.h"
#include "common/tracing.h"
#include "policy/configs/prepare.h"
#include "policy/configs/provider_constraints.h"
#include "policy/diagnostics/builder.h"
#include "policy/messages.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"
#include "policy/utils/match.h"

namespace policy {
namespace {

using types::EvaluateResult;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, so a shorter step shows as 0.
int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One selectable policy: its node key, file path and operations.
struct indexedPolicy {
  // The same text names the policy's node in the graph, so it can be passed to Subgraph and
  // NodeImpl.
  std::string key;
  // Compared with the caller's targets as a plain text prefix.
  std::string filePath;
  std::vector<types::Operation> operations;  // resource policies only; empty: any
};

// The policies of one kind by first label: the exact labels in a hash map, the
// labels with `*` in a list, so that selection touches only what can match.
struct policyIndex {
  std::unordered_map<std::string, std::vector<indexedPolicy>> exact;
  // In label order, because add walks a sorted map.
  std::vector<std::pair<std::string, std::vector<indexedPolicy>>> wildcard;
  // These two totals feed only spans and logs. Two policies under one exact label and one under a
  // wildcard label count as 2 labels and 3 policies.
  size_t labels = 0;
  size_t policies = 0;

  // Operations are looked up by node key. Provider and module policies pass null, which leaves
  // their lists empty.
  template <typename Address>
  void add(const std::map<std::string, std::vector<Address>>& byLabel,
           const std::map<std::string, std::vector<types::Operation>>* operations) {
    for (const auto& [label, addrs] : byLabel) {
      std::vector<indexedPolicy> list;
      list.reserve(addrs.size());
      for (const Address& a : addrs) {
        indexedPolicy p{a.String(), a.File.Path, {}};
        if (operations != nullptr) {
          // A policy without an entry keeps an empty list and so applies to any operation.
          if (auto it = operations->find(p.key); it != operations->end()) p.operations = it->second;
        }
        list.push_back(std::move(p));
      }
      // The size is read here because the list is moved away below.
      policies += list.size();
      ++labels;
      if (label.find('*') == std::string::npos) {
        exact.emplace(label, std::move(list));
      } else {
        wildcard.emplace_back(label, std::move(list));
      }
    }
  }

  // Exact matches first, in list order; then every wildcard label that matches.
  template <typename F>
  void forEachMatch(const std::string& value, F&& fn) const {
    if (auto it = exact.find(value); it != exact.end()) {
      for (const indexedPolicy& p : it->second) fn(p);
    }
    // A hash lookup cannot find patterns, so each wildcard label is tested in turn.
    for (const auto& [label, list] : wildcard) {
      if (!utils::MatchesPattern(label, value)) continue;
      for (const indexedPolicy& p : list) fn(p);
    }
  }
};

// How the three evaluation calls differ.
struct evaluationKind {
  std::string_view name;       // "resource", "provider", "module": log kind and message word
  std::string_view span;
  // The span attribute under which the evaluated label is recorded.
  std::string_view labelAttr;
  // Points at a member of the engine and is not owned; it is used only during the call.
  const policyIndex* index;
};

// A prefix longer than `s` compares unequal, because substr stops at the end of `s`. An empty
// prefix matches everything.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

qcf::DiagnosticPtr systemError(std::string summary, std::string detail) {
  qcf::Diagnostic d;
  d.Summary = std::move(summary);
  d.Detail = std::move(detail);
  diagnostics::DiagnosticBuilder b(std::move(d));
  b.WithEvaluateResult(EvaluateResult::kError);
  return b.Build();
}

// Wraps failures that belong to no single policy in one detail, with a fixed text in place of a
// policy address.
runtime::PolicyEvaluationDetail systemErrorDetail(qcf::Diagnostics diags) {
  runtime::PolicyEvaluationDetail d;
  d.Address = std::string(msg::kSystemError);
  d.Result = EvaluateResult::kError;
  d.Diagnostics = std::move(diags);
  return d;
}

// The attribute `operation` of a known, non-null object, with its marks removed.
std::optional<value::Value> operationOf(const value::Value& meta) {
  if (meta.IsEmpty() || !meta.IsKnown() || meta.IsNull() || !meta.Type().IsObjectType()) return std::nullopt;
  if (!meta.Type().HasAttribute("operation")) return std::nullopt;
  // The result may still be unknown, null or not a string, so callers check it before AsString.
  return meta.Unmarked().GetAttr("operation").UnmarkDeep().first;
}

// The operation `meta` names: a known, non-null, unmarked string; none otherwise.
std::optional<std::string> namedOperation(const value::Value& meta) {
  auto op = operationOf(meta);
  if (!op || !op->IsKnown() || op->IsNull() || !op->Type().IsString()) return std::nullopt;
  // operationOf has already removed the marks, so they are looked for again on the attribute
  // itself. A marked operation counts as unnamed and therefore does not narrow the choice of
  // policies.
  if (meta.Unmarked().GetAttr("operation").IsMarked()) return std::nullopt;
  return op->AsString();
}

bool supportedOperation(const std::string& op) {
  return op == types::kCreate || op == types::kUpdate || op == types::kDelete;
}

// New fills the fields before it hands the engine out. The evaluation calls are const and keep
// their working state in a separate EvaluationData, so one call leaves nothing behind in these
// fields for the next.
class engine final : public Engine {
 public:
  logging::Logger logger;
  // Empty when preparation gave no graph; the methods that use it check first.
  std::optional<graph::Graph<runtime::EvaluationData>> graph;
  std::shared_ptr<const runtime::PluginCatalog> plugins;
  // Null when the options name no launcher.
  std::shared_ptr<const plugins::Launcher> launcher;
  std::map<std::string, std::shared_ptr<configs::PolicyFile>> policies;
  policyIndex resourcePolicies, providerPolicies, modulePolicies;

  // A known operation other than create, update or delete, such as "read", gives an empty result,
  // even if it is marked. A missing or unknown operation goes on to evaluation, where it filters
  // nothing.
  PolicyEvaluationDetails EvaluatePoliciesFor(const common::Context& ctx, const std::string& resourceType,
                                              const value::Value& attrs, const value::Value& priorAttrs,
                                              const value::Value& meta, const lang::Callbacks& callbacks,
                                              const EvaluateOpts* opts) const override {
    const evaluationKind kind{"resource", "policy.evaluate.resource", "policy.resource.type", &resourcePolicies};
    // Only the three lifecycle operations are judged; a read or anything else is skipped.
    if (auto op = operationOf(meta); op && op->IsKnown() &&
                                     (op->IsNull() || !op->Type().IsString() || !supportedOperation(op->AsString()))) {
      // The skipped call opens its own span, since evaluate, which opens it otherwise, is not
      // reached.
      tracing::Span span = tracing::StartSpan(ctx, kind.span, {{std::string(kind.labelAttr), resourceType}});
      tracing::SpanEnder end(span);
      span.SetAttribute(std::string(msg::kAttrSkippedOperation), true);
      return {};
    }
    // A missing prior state becomes an object without attributes, the same value that provider and
    // module calls pass.
    return evaluate(ctx, kind, resourceType, attrs, priorAttrs.IsEmpty() ? value::EmptyObjectVal() : priorAttrs,
                    meta, callbacks, opts, true);
  }

  PolicyEvaluationDetails EvaluateProviderPoliciesFor(const common::Context& ctx, const std::string& providerType,
                                                      const value::Value& attrs, const value::Value& meta,
                                                      const lang::Callbacks& callbacks,
                                                      const EvaluateOpts* opts) const override {
    const evaluationKind kind{"provider", "policy.evaluate.provider", "policy.provider.type", &providerPolicies};
    return evaluate(ctx, kind, providerType, deferredAttrs(attrs, meta), value::EmptyObjectVal(), meta, callbacks,
                    opts, false);
  }

  PolicyEvaluationDetails EvaluateModulePoliciesFor(const common::Context& ctx, const std::string& moduleSource,
                                                    const value::Value& attrs, const value::Value& meta,
                                                    const lang::Callbacks& callbacks,
                                                    const EvaluateOpts* opts) const override {
    const evaluationKind kind{"module", "policy.evaluate.module", "policy.module.source", &modulePolicies};
    return evaluate(ctx, kind, moduleSource, deferredAttrs(attrs, meta), value::EmptyObjectVal(), meta, callbacks,
                    opts, false);
  }

  // The index supplies the keys and the graph supplies the nodes behind them. A type that is
  // neither resource nor provider is looked up among the module policies.
  std::vector<PolicyExpressionSet> PolicyExpressionsFor(types::PolicyType type, const std::string& name) const override {
    const policyIndex& index = type == types::PolicyType::kResourcePolicy   ? resourcePolicies
                               : type == types::PolicyType::kProviderPolicy ? providerPolicies
                                                                            : modulePolicies;
    std::vector<std::string> keys;
    index.forEachMatch(name, [&keys](const indexedPolicy& p) { keys.push_back(p.key); });
    // Sorting makes the output order depend on the node keys alone, not on whether a label matched
    // exactly or by wildcard.
    std::sort(keys.begin(), keys.end());
    std::vector<PolicyExpressionSet> out;
    if (!graph) return out;
    for (const std::string& key : keys) {
      auto impl = graph->NodeImpl(key);
      // Keys without a node, or whose node is not a policy, are left out without an error.
      if (!impl) continue;
      auto node = std::dynamic_pointer_cast<const runtime::PolicyNode>(*impl);
      if (!node) continue;
      out.push_back({runtime::PolicyTarget{node->Type(), node->TargetLabel(), node->Name()}, node->File(),
                     runtime::PolicyExpressions(*node)});
    }
    return out;
  }

  // Groups the local expressions that belong to a file rather than to one policy. The sorted map
  // returns the files in path order, and a file without such expressions has no entry.
  std::vector<PolicyExpressionSet> FileLocalExpressions() const override {
    std::map<std::string, PolicyExpressionSet> byFile;
    if (graph) {
      for (const graph::NodeImplPtr& impl : graph->Impls()) {
        auto local = std::dynamic_pointer_cast<const runtime::LocalExpression>(impl);
        if (!local || local->Address.IsPolicyScoped()) continue;
        PolicyExpressionSet& set = byFile[local->Address.File.Path];
        set.File = local->Address.File;
        set.Expressions.push_back(local->Expression);
      }
    }
    std::vector<PolicyExpressionSet> out;
    out.reserve(byFile.size());
    for (auto& [path, set] : byFile) out.push_back(std::move(set));
    return out;
  }

  std::map<std::string, std::shared_ptr<configs::PolicyFile>> GetPolicies() const override { return policies; }

 private:
  // Provider and module calls without attributes or operation cannot be judged
  // yet: wholly unknown attributes make their conditions deferred.
  static value::Value deferredAttrs(const value::Value& attrs, const value::Value& meta) {
    // An unknown value of an object type without attributes is not counted as absent, as it is
    // already deferred.
    const bool absent = attrs.IsEmpty() || attrs.IsNull() ||
                        (attrs.IsKnown() && attrs.Type().IsObjectType() && attrs.Type().AttributeTypes().empty());
    if (!absent) return attrs;
    // With a named operation, such as "create", an empty object is taken as the real attributes
    // and judged as it stands. Without one it becomes unknown.
    return namedOperation(meta) ? attrs : value::DynamicVal();
  }

  // Shared by the three kinds: collects the parameters, selects the node keys, walks their
  // subgraph and returns the details. Only resource calls set `filterOperations`.
  PolicyEvaluationDetails evaluate(const common::Context& parent, const evaluationKind& kind, const std::string& label,
                                   const value::Value& attrs, const value::Value& priorAttrs, const value::Value& meta,
                                   const lang::Callbacks& callbacks, const EvaluateOpts* opts,
                                   bool filterOperations) const {
    const auto start = Clock::now();
    tracing::Span span = tracing::StartSpan(parent, kind.span, {{std::string(kind.labelAttr), label}});
    // Ends the span on every return path below.
    tracing::SpanEnder end(span);
    const common::Context ctx = parent.WithSpan(span);

    runtime::EvaluationParams params;
    params.EvalCtx = parent;
    params.Attrs = attrs;
    params.Meta = meta;
    params.PriorAttrs = priorAttrs;
    params.Callbacks = callbacks;
    params.Plugins = plugins;
    params.Launcher = launcher;
    // Without options the parameters keep their own defaults.
    if (opts != nullptr) {
      params.Inputs = opts->Inputs;
      params.ExternalPlugins = opts->Plugins;
      params.EvaluateUnknownFilters = opts->EvaluateUnknownFilters;
      params.EvaluateAllConditions = opts->EvaluateAllConditions;
    }
    auto data = std::make_shared<runtime::EvaluationData>(std::move(params));

    // The operation that limits resource policies, when meta names one.
    const std::optional<std::string> operation = filterOperations ? namedOperation(meta) : std::nullopt;
    // Null means no target filter; an empty target list is treated the same way.
    const std::vector<std::string>* targets = opts != nullptr && !opts->Targets.empty() ? &opts->Targets : nullptr;
    std::vector<std::string> keys;
    // A policy must pass both filters. With operation "update", one that lists only "create" is
    // dropped, while one that lists nothing stays.
    kind.index->forEachMatch(label, [&](const indexedPolicy& p) {
      if (operation && !p.operations.empty() &&
          std::none_of(p.operations.begin(), p.operations.end(),
                       [&](const types::Operation& o) { return o.String() == *operation; })) {
        return;
      }
      // One matching target is enough: "policies/net" keeps "policies/net/a.policy.qcf".
      if (targets != nullptr &&
          std::none_of(targets->begin(), targets->end(), [&](const std::string& t) { return startsWith(p.filePath, t); })) {
        return;
      }
      keys.push_back(p.key);
    });

    const std::string word(kind.name);
    PolicyEvaluationDetails out;
    int64_t walkMs = 0;
    // The selection comes first so that a missing graph is reported only when some policy would
    // have applied; otherwise the result is empty.
    if (!graph) {
      // Preparation failed; Setup reported why. Nothing can be walked.
      if (!keys.empty()) {
        qcf::Diagnostics diags;
        diags.Append(systemError(common::Sprintf(msg::kTargetFailed, word),
                                 common::Sprintf(msg::kTargetFailedDetail, msg::kNoGraph)));
        out.push_back(systemErrorDetail(std::move(diags)));
      }
      return out;
    }
    auto sub = graph->Subgraph(keys);
    if (!sub.ok()) {
      span.RecordError(sub.status().message());
      span.SetStatus(tracing::StatusCode::kError, msg::kSubgraphFailed);
      qcf::Diagnostics diags;
      diags.Append(systemError(common::Sprintf(msg::kTargetFailed, word),
                               common::Sprintf(msg::kTargetFailedDetail, sub.status().message())));
      out.push_back(systemErrorDetail(std::move(diags)));
      return out;
    }

    span.SetAttribute(std::string(msg::kAttrTargetsCount), static_cast<int64_t>(keys.size()));
    const auto walkStart = Clock::now();
    // The nodes share `data` during the walk, so the details can be taken from it only afterwards.
    // Errors come back per node key.
    graph::WalkErrors errors = sub->Walk(ctx, data);
    walkMs = millisSince(walkStart);
    // One failing node is enough to discard the details of the whole walk. The caller gets a
    // single error detail with one diagnostic per failing key.
    if (!errors.empty()) {
      span.SetStatus(tracing::StatusCode::kError, msg::kWalkFailed);
      qcf::Diagnostics diags;
      for (const auto& [key, err] : errors) {
        diags.Append(systemError(common::Sprintf(msg::kValidateFailed, word),
                                 common::Sprintf(msg::kValidateFailedDetail, key, err.message())));
      }
      out.push_back(systemErrorDetail(std::move(diags)));
      return out;
    }

    out = data->CloseWithDetails();
    // Appended before the count below, so the recorded number of evaluations includes the target
    // error detail.
    if (targets != nullptr) appendTargetErrors(*targets, out);
    span.SetAttribute(std::string(msg::kAttrEvaluationsCount), static_cast<int64_t>(out.size()));
    // The tally per result is built only when it will be logged.
    if (logger.IsDebug()) {
      std::map<std::string, int64_t> results;
      for (const auto& d : out) ++results[types::String(d.Result)];
      logger.Debug(msg::kLogEvaluated, "kind", word, "address", label, "targets", keys.size(), "evaluations",
                   out.size(), "results", results, "walk_ms", walkMs, "total_ms", millisSince(start));
    }
    return out;
  }

  // One "Invalid policy target" error per target that begins no policy file path.
  void appendTargetErrors(const std::vector<std::string>& targets, PolicyEvaluationDetails& out) const {
    // All three indexes are searched, not just the one being evaluated. A target that names a file
    // with only provider policies is therefore no error in a resource call.
    qcf::Diagnostics diags;
    for (const std::string& target : targets) {
      bool found = false;
      for (const policyIndex* index : {&resourcePolicies, &providerPolicies, &modulePolicies}) {
        auto matches = [&](const std::vector<indexedPolicy>& list) {
          return std::any_of(list.begin(), list.end(), [&](const indexedPolicy& p) { return startsWith(p.filePath, target); });
        };
        for (const auto& [label, list] : index->exact) found = found || matches(list);
        for (const auto& [label, list] : index->wildcard) found = found || matches(list);
        if (found) break;
      }
      if (!found) {
        diags.Append(systemError(std::string(msg::kInvalidTarget), common::Sprintf(msg::kInvalidTargetDetail, target)));
      }
    }
    // All unmatched targets share one detail; if each target matched, nothing is added.
    if (!diags.empty()) out.push_back(systemErrorDetail(std::move(diags)));
  }
};

// Starts (or takes) each declared plugin once to learn its functions.
void preparePlugins(const common::Context& ctx, const configs::PolicyFiles& files, const EngineOptions& options,
                    runtime::PluginCatalog& catalog, qcf::Diagnostics& diags) {
  // Names are kept per directory, so the same plugin name in two directories is not a duplicate
  // and is listed once for each.
  for (const auto& [dir, file] : files.Files) {
    auto& sources = catalog.Sources[dir];
    auto& functions = catalog.Functions[dir];
    struct firstDefinition {
      std::string file;
      std::string source;
    };
    std::map<std::string, firstDefinition> defined;
    for (const auto& [filePath, block] : file->Policy.Plugins) {
      for (const auto& [name, source] : block.Sources) {
        // The first definition wins. A later one is reported with both files and sources, then
        // skipped, so it cannot replace the functions already listed.
        if (auto it = defined.find(name); it != defined.end()) {
          diagnostics::NewError(std::string(msg::kDuplicatePlugin),
                                common::Sprintf(msg::kDuplicatePluginDetail, name, it->second.file, it->second.source,
                                                filePath, source),
                                block.Range)
              .Append(diags);
          continue;
        }
        // Recorded before the start is tried, so a second definition is still reported as a
        // duplicate when the first fails to start.
        defined[name] = {filePath, source};
        plugins::PluginPtr plugin;
        bool started = false;
        // A plugin supplied in the options takes precedence over the launcher. `started` stays
        // false for it, so it is not stopped below and remains running for its owner.
        if (auto given = options.Plugins.find(name); given != options.Plugins.end()) {
          plugin = given->second;
        } else if (options.Launcher) {
          // The path is worked out from the folder of the declaring file, not from the process's
          // working directory.
          auto [p, startDiags] =
              options.Launcher(ctx, name, runtime::PluginPath(std::filesystem::path(filePath).parent_path(), source));
          diags.Extend(startDiags);
          plugin = std::move(p);
          started = plugin != nullptr;
        } else {
          diagnostics::NewError(std::string(msg::kPluginConnection),
                                common::Sprintf(msg::kPluginConnectionDetail, name, msg::kNoLauncher), block.Range)
              .Append(diags);
        }
        // The reason is already in `diags`. The name gets no entry in either map, and the
        // remaining plugins are still tried.
        if (plugin == nullptr) continue;
        sources[name] = source;
        auto [listed, listDiags] = plugin->ListFunctions(ctx);
        diags.Extend(listDiags);
        // Whatever was listed is stored, even when the listing also gave diagnostics.
        functions[name] = std::move(listed);
        // Evaluations start their own processes; this one only answered the listing.
        if (started) plugin->Stop();
      }
    }
  }
}

}  // namespace

// Errors do not stop the setup: each step adds to `diags`, and the engine is returned in any case.
// Callers have to read the diagnostics to learn whether it is complete.
std::tuple<EnginePtr, ZorvaneConfigs, qcf::Diagnostics> New(const common::Context& parent, const framework::Files& files,
                                                           const EngineOptions* options) {
  const auto start = Clock::now();
  static const EngineOptions kNoOptions;
  const EngineOptions& opts = options != nullptr ? *options : kNoOptions;
  tracing::Span span = tracing::StartSpan(parent, msg::kSpanNew,
                                          {{std::string(msg::kAttrFilesCount), static_cast<int64_t>(files.size())}});
  tracing::SpanEnder end(span);
  const common::Context ctx = parent.WithSpan(span);

  // Shared with the framework. The policies, files and operations read from it below are there
  // only after Prepare has run.
  auto data = std::make_shared<configs::PolicyFiles>();
  data->Inputs = opts.Inputs;
  data->PolicySetInputs = opts.PolicySetInputs;
  data->PolicySetSensitiveVariables = opts.PolicySetSensitiveVariables;
  configs::PolicyFramework framework = configs::NewPolicyFramework(data);
  const auto prepareStart = Clock::now();
  auto [graph, diags] = framework.Prepare(ctx, files);
  const int64_t prepareMs = millisSince(prepareStart);

  auto e = std::make_shared<engine>();
  e->logger = opts.Logger.value_or(logging::Logger());
  e->graph = std::move(graph);
  // Left null without a launcher, so that its absence can be told from the pointer alone.
  if (opts.Launcher) e->launcher = std::make_shared<const plugins::Launcher>(opts.Launcher);
  e->policies = data->Files;

  auto catalog = std::make_shared<runtime::PluginCatalog>();
  // Needs the files that Prepare collected, and must finish before the catalog is stored as
  // read-only in the engine.
  preparePlugins(ctx, *data, opts, *catalog, diags);
  e->plugins = std::move(catalog);
  ZorvaneConfigs configs;
  for (const auto& [dir, file] : data->Files) {
    // Directories without such a block get no entry, rather than an empty one.
    if (file->Policy.ZorvaneConfig) configs[dir] = *file->Policy.ZorvaneConfig;
  }
  // Added before the error check below, so that these errors are marked as setup errors too.
  diags.Extend(configs::ValidateRequiredProviderConstraints(data->Files));

  e->resourcePolicies.add(data->ResourcePolicies, &data->ResourcePolicyOperations);
  e->providerPolicies.add(data->ProviderPolicies, nullptr);
  e->modulePolicies.add(data->ModulePolicies, nullptr);

  if (diags.HasErrors()) {
    span.SetStatus(tracing::StatusCode::kError, msg::kSetupErrors);
    // The list is rebuilt in the same order: errors become new diagnostics that carry the setup
    // result, and the others are passed on unchanged.
    qcf::Diagnostics marked;
    for (const qcf::DiagnosticPtr& d : diags) {
      if (d->Severity != qcf::DiagnosticSeverity::kError) {
        marked.Append(d);
        continue;
      }
      diagnostics::DiagnosticBuilder b(*d);
      b.WithEvaluateResult(EvaluateResult::kSetupError);
      marked.Append(b.Build());
    }
    diags = std::move(marked);
  }
  // These attributes count distinct labels, while the log line below counts policies.
  span.SetAttribute(std::string(msg::kAttrResourceCount), static_cast<int64_t>(e->resourcePolicies.labels));
  span.SetAttribute(std::string(msg::kAttrProviderCount), static_cast<int64_t>(e->providerPolicies.labels));
  span.SetAttribute(std::string(msg::kAttrModuleCount), static_cast<int64_t>(e->modulePolicies.labels));
  if (e->logger.IsDebug()) {
    e->logger.Debug(msg::kLogBuilt, "files", files.size(), "resource_policies", e->resourcePolicies.policies,
                    "provider_policies", e->providerPolicies.policies, "module_policies", e->modulePolicies.policies,
                    "diagnostics", diags.size(), "errors", diags.HasErrors(), "prepare_ms", prepareMs, "total_ms",
                    millisSince(start));
  }
  // The engine is moved out here, so the span attributes and the log that read it have to come
  // before.
  return {std::move(e), std::move(configs), std::move(diags)};
}

}  // namespace policy
