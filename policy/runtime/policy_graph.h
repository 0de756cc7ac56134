// The graph a policy node expands into for one evaluation: its locals, its
// filter, one node per enforce block and a commit step. Built by the policy nodes' Expand.
#pragma once

#include <memory>
#include <string>

#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/policy_node.h"
#include "policy/runtime/policy_scope.h"

namespace runtime {

// Evaluates the filter; an unknown filter makes the policy unknown, a null or
// failed one makes it an error, a false one keeps its enforce blocks from running.
class FilterExpression final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  FilterExpression(std::string addr, const framework::File& file, qcf::ExpressionPtr expression, PolicyScopePtr scope)
      : addr_(std::move(addr)), file_(file), expression_(std::move(expression)), scope_(std::move(scope)) {}

  std::string Key() const { return addr_ + ".filter"; }
  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override { return {}; }

 private:
  std::string addr_;
  const framework::File& file_;  // borrowed from the policy node, which the engine keeps
  qcf::ExpressionPtr expression_;
  PolicyScopePtr scope_;
};

// Evaluates one enforce block: level, condition, messages, and records its result.
class EnforceExpression final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  EnforceExpression(const PolicyNode& policy, int index, const EnforceCondition& condition, PolicyScopePtr scope);

  std::string Key() const;
  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override { return {}; }

 private:
  // The policy node outlives every walk of the engine; its fields are borrowed.
  const PolicyNode& policy_;
  const int index_;
  const EnforceCondition& condition_;
  std::string_view deferredAttrsDetail_;  // empty for resource policies
  PolicyScopePtr scope_;
};

// The policy's graph for this evaluation, or the error of building it (a
// cycle among its locals); its diagnostics go to the file diagnostics.
common::Result<graph::Graph<EvaluationData>> buildPolicyGraph(const common::Context& ctx,
                                                              const std::shared_ptr<EvaluationData>& data,
                                                              const PolicyNode& policy);

// Connects the policy's own locals that `expr` refers to (through `filter`) to `key`.
std::pair<qcf::Diagnostics, graph::GraphError> connectLocalEdges(graph::Graph<EvaluationData>& g,
                                                                 const PolicyNode& policy,
                                                                 const qcf::ExpressionPtr& expr,
                                                                 const std::string& key,
                                                                 addrs::ReferenceFilter filter);

}  // namespace runtime
