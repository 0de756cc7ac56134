// The root of every graph node implementation, and the tracing capability.
// Node producers (inputs, locals, policies and their steps) derive from these; the walker looks them up.
#pragma once

#include <memory>
#include <string>

#include "common/tracing.h"

namespace graph {

// Every node implementation derives (virtually) from GraphNode, directly or
// through the capabilities: ExecutableGraphNode<D> and ExpandableGraphNode<D>
// (capabilities.h) and SpannableGraphNode. A node with no capability simply
// completes when walked. Implementations are shared between concurrent walks,
// so their operations are const and keep per-walk state in the walk's data.
class GraphNode {
 public:
  virtual ~GraphNode() = default;
};

using NodeImplPtr = std::shared_ptr<const GraphNode>;

// A node that describes itself on the walker's spans.
class SpannableGraphNode : public virtual GraphNode {
 public:
  // Extra attributes of the node's execute and expand spans; asked only when the span records.
  virtual tracing::Attributes SpanAttributes() const = 0;
  // When not empty, the expand span is named "policy.node.expand.<suffix>".
  virtual std::string SpanNameSuffix() const = 0;
};

}  // namespace graph
