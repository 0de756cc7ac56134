// The policy nodes of the main graph (resource, provider and module policies)
// and the interface the engine reads them through. Filled by the policy block parsers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "policy/runtime/addrs/absolute.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "policy/runtime/local_expression.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/policy_type.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "qcf/range.h"

namespace runtime {

// One accepted `enforce` block.
struct EnforceCondition {
  qcf::ExpressionPtr Condition;     // always set
  qcf::ExpressionPtr InfoMessage;   // may be null
  qcf::ExpressionPtr ErrorMessage;  // may be null
  qcf::Range Range;                 // the enforce block's header
};

using PolicyLocals = std::map<addrs::Local, LocalExpressionPtr>;

struct PolicyPlan;  // policy_graph.h

class PolicyNode : public graph::ExpandableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  // The node key: file path, ":", the policy's relative address.
  virtual std::string PolicyAddress() const = 0;
  virtual types::PolicyType Type() const = 0;
  // The first label (resource type, provider type or module source) and the name.
  virtual const std::string& TargetLabel() const = 0;
  virtual const std::string& Name() const = 0;
  virtual const framework::File& File() const = 0;
  const std::string& FilePath() const { return File().Path; }
  const std::string& PolicySetDirPath() const { return File().PolicySetDirPath; }

  virtual const PolicyLocals& GetLocals() const = 0;
  virtual const qcf::ExpressionPtr& GetFilter() const = 0;
  virtual const std::vector<EnforceCondition>& GetConditions() const = 0;
  virtual const qcf::ExpressionPtr& GetEnforceLevelExpr() const = 0;
  virtual const qcf::Range& GetRange() const = 0;

  // Keys of the policy's own local, of the policy-set local and of the input with that name.
  std::string AbsoluteLocalAddr(const std::string& local) const;
  std::string AbsoluteFileLevelLocalAddr(const std::string& local) const;
  std::string AbsoluteInputAddr(const std::string& input) const;

  // The policy's parents in the main graph: resolveParents(*this).
  std::pair<std::vector<std::string>, qcf::Diagnostics> Parents() const;

  // What the policy's graph is in every evaluation, worked out at the first
  // call (the fields above must be complete by then).
  const PolicyPlan& Plan() const;

 private:
  mutable std::once_flag planOnce_;
  mutable std::shared_ptr<const PolicyPlan> plan_;  // written once, under planOnce_
};

// The fields every policy record has, in the order the records declare them.
template <typename AddressT>
class PolicyRecord : public PolicyNode {
 public:
  AddressT Address;
  qcf::ExpressionPtr EnforceLevelExpr;  // may be null
  qcf::Range Range;                     // the policy block's header
  PolicyLocals Locals;
  qcf::ExpressionPtr Filter;  // may be null
  std::vector<EnforceCondition> Conditions;

  std::string PolicyAddress() const override { return this->Address.String(); }
  const framework::File& File() const override { return this->Address.File; }
  const PolicyLocals& GetLocals() const override { return Locals; }
  const qcf::ExpressionPtr& GetFilter() const override { return Filter; }
  const std::vector<EnforceCondition>& GetConditions() const override { return Conditions; }
  const qcf::ExpressionPtr& GetEnforceLevelExpr() const override { return EnforceLevelExpr; }
  const qcf::Range& GetRange() const override { return Range; }
};

class ResourcePolicy final : public PolicyRecord<addrs::AbsoluteResourcePolicy> {
 public:
  std::vector<types::Operation> Operations;

  types::PolicyType Type() const override { return types::PolicyType::kResourcePolicy; }
  const std::string& TargetLabel() const override { return Address.ResourcePolicy.Type; }
  const std::string& Name() const override { return Address.ResourcePolicy.Name; }

  common::Result<graph::Expansion<EvaluationData>> Expand(const common::Context& ctx,
                                                          const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override;
};

class ProviderPolicy final : public PolicyRecord<addrs::AbsoluteProviderPolicy> {
 public:
  types::PolicyType Type() const override { return types::PolicyType::kProviderPolicy; }
  const std::string& TargetLabel() const override { return Address.ProviderPolicy.Type; }
  const std::string& Name() const override { return Address.ProviderPolicy.Name; }

  common::Result<graph::Expansion<EvaluationData>> Expand(const common::Context& ctx,
                                                          const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override;
};

class ModulePolicy final : public PolicyRecord<addrs::AbsoluteModulePolicy> {
 public:
  types::PolicyType Type() const override { return types::PolicyType::kModulePolicy; }
  const std::string& TargetLabel() const override { return Address.ModulePolicy.Source; }
  const std::string& Name() const override { return Address.ModulePolicy.Name; }

  common::Result<graph::Expansion<EvaluationData>> Expand(const common::Context& ctx,
                                                          const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override;
};

// The policy's expressions: each local's (in no particular order), the filter,
// each enforce block's condition, info_message and error_message, then the
// enforcement level; absent ones skipped.
std::vector<qcf::ExpressionPtr> PolicyExpressions(const PolicyNode& policy);

// The keys of the inputs and policy-set locals the policy refers to (its
// parents in the main graph), with the reference diagnostics. References to
// the policy's own locals stay inside the policy graph, except a local that
// refers to its own name, which means the set-level local.
std::pair<std::vector<std::string>, qcf::Diagnostics> resolveParents(const PolicyNode& policy);

}  // namespace runtime
