// The graph a policy node expands into for one evaluation: its locals, its
// filter, one node per enforce block and a commit step. Built by the policy nodes' Expand.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/diagnostics/snippet/snippet.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/policy_node.h"
#include "policy/runtime/policy_scope.h"
#include "value/path.h"

namespace runtime {

// The parts of a policy's graph that are the same in every evaluation: node
// keys, edges, the expressions with their references parsed, and the
// diagnostics (or the error) of connecting them. Built once per policy by
// PolicyNode::Plan, so that an evaluation only creates the nodes and links them.
struct PolicyPlan {
  struct Enforce {
    std::string Key;
    const EnforceCondition* Condition;  // the policy's
    PreparedExpression Expr;
    std::optional<PreparedExpression> InfoMessage;
    std::optional<PreparedExpression> ErrorMessage;
    // The one attribute the condition reads, when it reads exactly one.
    std::optional<value::Path> Attribute;
    // The info message's snippet within its block, when the file content is known.
    snippet::SnippetPtr InfoSnippet;
  };
  struct Local {
    std::string Key;
    LocalExpressionPtr Expr;
  };

  std::string Address;  // the policy's node key
  std::vector<Local> Locals;
  std::optional<PreparedExpression> Filter;
  std::string FilterKey;  // empty without a filter
  std::vector<Enforce> Enforces;
  std::optional<PreparedExpression> Level;
  std::string CommitKey;
  // Edges as indexes into the node order: locals, filter, enforce blocks, commit.
  std::vector<std::pair<size_t, size_t>> Edges;
  // Reported to the file diagnostics by every evaluation, as the policy's graph is built.
  qcf::Diagnostics Diagnostics;
  // Set when the graph cannot be built (a cycle among the locals).
  common::Status Error;
};

// Evaluates the filter; an unknown filter makes the policy unknown, a null or
// failed one makes it an error, a false one keeps its enforce blocks from running.
class FilterExpression final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  FilterExpression(const PolicyNode& policy, const PolicyPlan& plan, PolicyScopePtr scope)
      : policy_(policy), plan_(plan), scope_(std::move(scope)) {}

  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override { return {}; }

 private:
  // The policy node (and its plan) outlive every walk of the engine.
  const PolicyNode& policy_;
  const PolicyPlan& plan_;
  PolicyScopePtr scope_;
};

// Evaluates one enforce block: level, condition, messages, and records its result.
class EnforceExpression final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  EnforceExpression(const PolicyNode& policy, const PolicyPlan& plan, int index, PolicyScopePtr scope);

  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override { return {}; }

 private:
  // The policy node (and its plan) outlive every walk of the engine.
  const PolicyNode& policy_;
  const PolicyPlan& plan_;
  const int index_;
  const PolicyPlan::Enforce& step_;
  std::string_view deferredAttrsDetail_;  // empty for resource policies
  PolicyScopePtr scope_;
};

// The policy's graph for this evaluation, or the error of building it (a
// cycle among its locals); its diagnostics go to the file diagnostics.
common::Result<graph::Graph<EvaluationData>> buildPolicyGraph(const common::Context& ctx,
                                                              const std::shared_ptr<EvaluationData>& data,
                                                              const PolicyNode& policy);

}  // namespace runtime
