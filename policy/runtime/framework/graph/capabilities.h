// The typed node capabilities: executable nodes do work, expandable nodes build a
// graph that the walker runs in their place. Implemented by input, local, policy and policy-step nodes.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

#include "common/context.h"
#include "common/status.h"
#include "policy/runtime/framework/graph/detail/core.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/node.h"

namespace graph {

template <typename D>
class ExecutableGraphNode : public virtual GraphNode, public detail::ErasedExecutable {
 public:
  // Does the node's work; an error marks the node failed and skips its descendants.
  virtual common::Status Execute(const common::Context& ctx, const std::shared_ptr<D>& data) const = 0;

 private:
  // The walker's entry points (public in the erased base, so it can look them up).
  const std::type_info& dataType() const final { return typeid(D); }
  common::Status executeErased(const common::Context& ctx, const detail::DataPtr& data) const final {
    return Execute(ctx, std::static_pointer_cast<D>(data));
  }
};

// What Expand returns: the graph to run in the node's place (none or an empty
// graph: no expansion, the node executes and completes), and the data its
// starters receive.
template <typename D>
struct Expansion {
  std::optional<Graph<D>> graph;
  std::shared_ptr<D> data;
};

template <typename D>
class ExpandableGraphNode : public virtual GraphNode, public detail::ErasedExpandable {
 public:
  // Builds the node's graph. The graph must be new (owned by this walk alone).
  // An error marks the node failed and skips its descendants.
  virtual common::Result<Expansion<D>> Expand(const common::Context& ctx,
                                              const std::shared_ptr<D>& data) const = 0;

 private:
  // The walker's entry points (public in the erased base, so it can look them up).
  const std::type_info& dataType() const final { return typeid(D); }
  common::Result<detail::ErasedExpansion> expandErased(const common::Context& ctx,
                                                       const detail::DataPtr& data) const final {
    ASSIGN_OR_RETURN(auto result, Expand(ctx, std::static_pointer_cast<D>(data)));
    detail::ErasedExpansion out;
    if (result.graph) out.graph = std::move(*result.graph).release();
    out.data = std::move(result.data);
    return out;
  }
};

}  // namespace graph
