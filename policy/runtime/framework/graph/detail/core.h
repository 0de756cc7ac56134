// The graph and walker without the per-walk data type: Graph<D> and the
// capabilities forward to this, so the walker is compiled once for every data type.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "common/mutex.h"
#include "common/status.h"
#include "policy/runtime/framework/graph/errors.h"
#include "policy/runtime/framework/graph/node.h"

namespace graph {

class WorkerPool;

// The walk's result: the error of every node that failed, by key.
using WalkErrors = std::map<std::string, common::Status>;

namespace detail {

// The per-walk data with its type erased; the typed layer casts it back.
using DataPtr = std::shared_ptr<void>;

class GraphCore;

struct ErasedExpansion {
  std::unique_ptr<GraphCore> graph;  // null: no graph
  DataPtr data;
};

// Erased forms of the two typed capabilities. dataType() names the data type
// the node expects, which AddNode checks against the graph's.
class ErasedExecutable {
 public:
  virtual ~ErasedExecutable() = default;
  virtual const std::type_info& dataType() const = 0;
  virtual common::Status executeErased(const common::Context& ctx, const DataPtr& data) const = 0;
};

class ErasedExpandable {
 public:
  virtual ~ErasedExpandable() = default;
  virtual const std::type_info& dataType() const = 0;
  virtual common::Result<ErasedExpansion> expandErased(const common::Context& ctx,
                                                       const DataPtr& data) const = 0;
};

// A node implementation's capabilities; null where it lacks one.
struct Capabilities {
  const ErasedExecutable* executable = nullptr;
  const ErasedExpandable* expandable = nullptr;
  const SpannableGraphNode* spannable = nullptr;
};

// One node. Edges are stored as vectors of borrowed pointers: the graph owns
// every node, and a node's neighbours live in the same graph.
struct Node {
  std::string key;
  NodeImplPtr impl;
  // Capabilities, looked up once when the node is added.
  const ErasedExecutable* executable = nullptr;
  const ErasedExpandable* expandable = nullptr;
  const SpannableGraphNode* spannable = nullptr;
  std::vector<Node*> children;  // nodes that depend on this one
  std::vector<Node*> parents;   // nodes this one depends on
  // Walk state, GUARDED_BY(the walker's lock) while a walk holds the graph.
  DataPtr data;
  bool completed = false;
  bool expanded = false;         // its expansion graph was spliced in
  Node* expandedBy = nullptr;    // for a finisher of an expansion graph: the expanded node
  std::size_t finishersLeft = 0; // for an expanded node: finishers of its graph not yet completed
};

class GraphCore {
 public:
  explicit GraphCore(const std::type_info& dataType) : dataType_(&dataType) {}
  GraphCore(const GraphCore&) = delete;
  GraphCore& operator=(const GraphCore&) = delete;

  // `caps`, when given, are the implementation's (spares looking them up).
  GraphError AddNode(std::string key, NodeImplPtr impl, const Capabilities* caps = nullptr);
  GraphError Connect(std::string_view from, std::string_view to);
  common::Result<std::unique_ptr<GraphCore>> Subgraph(const std::vector<std::string>& keys) const;
  void TransitiveReduction();
  std::vector<NodeImplPtr> Impls() const;
  std::optional<NodeImplPtr> NodeImpl(std::string_view key) const;
  std::vector<std::string> Finishers() const;
  std::vector<std::string> Starters() const;
  std::optional<std::vector<std::string>> Children(std::string_view key) const;
  std::optional<std::vector<std::string>> Parents(std::string_view key) const;
  std::size_t Size() const;
  WalkErrors Walk(const common::Context& ctx, DataPtr data, int parallelism, WorkerPool* pool,
                  std::chrono::nanoseconds spreadAfter);

  const std::type_info& dataType() const { return *dataType_; }
  common::SharedMutex& mutex() const ZV_RETURN_CAPABILITY(mu_) { return mu_; }

  // Unlocked access for the walker to the expansion graphs it owns outright:
  // no other thread can reach them, so there is no lock to hold.
  const std::vector<std::unique_ptr<Node>>& nodesUnlocked() const ZV_NO_THREAD_SAFETY_ANALYSIS { return order_; }

 private:
  Node* find(std::string_view key) const ZV_REQUIRES_SHARED(mu_);
  Node* addUnlocked(std::string key, NodeImplPtr impl, const Capabilities* caps) ZV_REQUIRES(mu_);
  std::optional<std::vector<std::string>> findCycle(Node* from, Node* to) const;

  const std::type_info* dataType_;
  mutable common::SharedMutex mu_;
  std::vector<std::unique_ptr<Node>> order_ ZV_GUARDED_BY(mu_);           // insertion order
  std::unordered_map<std::string_view, Node*> index_ ZV_GUARDED_BY(mu_);  // views into Node::key
};

}  // namespace detail
}  // namespace graph
