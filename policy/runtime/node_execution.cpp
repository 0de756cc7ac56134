// What the walker runs for each node kind. Execution belongs with the
// evaluation state; until it lands every node reports that it cannot run.
#include "common/status.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/messages.h"
#include "policy/runtime/policy_node.h"

namespace runtime {

namespace {
common::Status notBuilt(const std::string& key) { return common::Status::Error(key + ": " + std::string(msg::kNotBuilt)); }
}  // namespace

common::Status InputExpression::Execute(const common::Context&, const std::shared_ptr<EvaluationData>&) const {
  return notBuilt(Address.String());
}
tracing::Attributes InputExpression::SpanAttributes() const { return {}; }
std::string InputExpression::SpanNameSuffix() const { return {}; }

common::Status LocalExpression::Execute(const common::Context&, const std::shared_ptr<EvaluationData>&) const {
  return notBuilt(Address.String());
}
tracing::Attributes LocalExpression::SpanAttributes() const { return {}; }
std::string LocalExpression::SpanNameSuffix() const { return {}; }

#define ZV_POLICY_NODE_STUBS(Policy)                                                                        \
  common::Result<graph::Expansion<EvaluationData>> Policy::Expand(const common::Context&,                   \
                                                                  const std::shared_ptr<EvaluationData>&) const { \
    return notBuilt(PolicyAddress());                                                                        \
  }                                                                                                          \
  tracing::Attributes Policy::SpanAttributes() const { return {}; }                                          \
  std::string Policy::SpanNameSuffix() const { return types::String(Type()); }

ZV_POLICY_NODE_STUBS(ResourcePolicy)
ZV_POLICY_NODE_STUBS(ProviderPolicy)
ZV_POLICY_NODE_STUBS(ModulePolicy)

#undef ZV_POLICY_NODE_STUBS

}  // namespace runtime
