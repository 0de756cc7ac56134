// Graph<D>: a directed acyclic graph of keyed nodes and its parallel walk, generic over
// the per-walk data D. Built by the preparation framework and policy nodes, cut and walked by the engine.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/status.h"
#include "policy/runtime/framework/graph/detail/core.h"
#include "policy/runtime/framework/graph/errors.h"
#include "policy/runtime/framework/graph/node.h"

namespace graph {

class WorkerPool;

struct WalkOpts {
  // Highest number of nodes processed at the same time; below 1 is a programming error.
  int Parallelism = 4;
  // The threads that run node tasks; null means the process-wide WorkerPool::Shared().
  WorkerPool* Pool = nullptr;
  // How long a walk keeps its ready nodes to the threads already working for
  // it before it hands them to the pool. Each hand-off costs a thread wake-up
  // (tens of microseconds on a loaded machine, more than a typical evaluation
  // walk takes in all), so a short walk runs on its calling thread alone. A
  // node that announces a blocking wait (common::AboutToBlock) spreads its
  // walk over the pool at once; zero spreads from the start.
  std::chrono::nanoseconds SpreadAfter = std::chrono::microseconds(100);
};

// The walk hands every node a std::shared_ptr<D> (the system walks with
// D = runtime::EvaluationData). The data type is a template parameter for the
// callers' sake only: the graph itself stores the data type-erased, so the
// graph operations and the walker are compiled once (detail/core.h), and
// AddNode checks that a node's capabilities expect this D.
//
// A Graph owns its nodes and is movable, not copyable; share it through a
// pointer. A moved-from Graph may only be destroyed or assigned to.
//
// Starters and finishers are not stored apart: a starter is a node without
// parents and a finisher a node without children. Edges are only ever added
// (TransitiveReduction removes child entries but never a node's last child and
// never parent entries), so this is the same as maintaining the two maps.
template <typename D>
class Graph {
 public:
  Graph() : core_(std::make_unique<detail::GraphCore>(typeid(D))) {}
  Graph(Graph&&) noexcept = default;
  Graph& operator=(Graph&&) noexcept = default;

  // Adds a node that is both a starter and a finisher. Fails with
  // NodeAlreadyExistsError when the key is taken (the graph is unchanged).
  [[nodiscard]] GraphError AddNode(std::string key, NodeImplPtr impl) {
    return core_->AddNode(std::move(key), std::move(impl));
  }
  // The same for an implementation whose type is final: its capabilities are
  // known from the type and need no lookup through RTTI.
  template <typename T>
    requires std::is_final_v<T> && std::is_base_of_v<GraphNode, T>
  [[nodiscard]] GraphError AddNode(std::string key, std::shared_ptr<T> impl) {
    detail::Capabilities caps;
    if constexpr (std::is_base_of_v<detail::ErasedExecutable, T>) caps.executable = impl.get();
    if constexpr (std::is_base_of_v<detail::ErasedExpandable, T>) caps.expandable = impl.get();
    if constexpr (std::is_base_of_v<SpannableGraphNode, T>) caps.spannable = impl.get();
    return core_->AddNode(std::move(key), std::move(impl), &caps);
  }
  // Adds the edge parent `from` -> child `to`. Fails with NodeNotFoundError
  // (the parent's key first) or with CyclicDependencyError carrying the whole
  // cycle from `from` back to `from`; on failure the graph is unchanged.
  [[nodiscard]] GraphError Connect(std::string_view from, std::string_view to) {
    return core_->Connect(from, to);
  }
  // A new graph with every listed node, all of its ancestors and the edges
  // between them. The first unknown key fails with "node <key> does not exist".
  [[nodiscard]] common::Result<Graph> Subgraph(const std::vector<std::string>& keys) const {
    ASSIGN_OR_RETURN(auto core, core_->Subgraph(keys));
    return Graph(std::move(core));
  }
  // Removes every edge N -> C for which C is also reachable through another child of N.
  void TransitiveReduction() { core_->TransitiveReduction(); }

  std::vector<NodeImplPtr> Impls() const { return core_->Impls(); }
  std::optional<NodeImplPtr> NodeImpl(std::string_view key) const { return core_->NodeImpl(key); }
  std::vector<std::string> Finishers() const { return core_->Finishers(); }
  std::vector<std::string> Starters() const { return core_->Starters(); }
  // The keys of a node's children or parents; none when the node does not exist.
  std::optional<std::vector<std::string>> Children(std::string_view key) const {
    return core_->Children(key);
  }
  std::optional<std::vector<std::string>> Parents(std::string_view key) const {
    return core_->Parents(key);
  }
  std::size_t Size() const { return core_->Size(); }

  // Runs every node once in dependency order, at most opts.Parallelism at a
  // time, and returns the errors of the nodes that failed. Holds the graph's
  // exclusive lock throughout: node operations must not use this graph.
  WalkErrors Walk(const common::Context& ctx, std::shared_ptr<D> data,
                  std::optional<WalkOpts> opts = std::nullopt) {
    WalkOpts o = opts.value_or(WalkOpts{});
    return core_->Walk(ctx, std::move(data), o.Parallelism, o.Pool, o.SpreadAfter);
  }

  // The graph's reader-writer lock, for holders of the graph. Taken and
  // released in different calls, so the analysis cannot pair them; the fields
  // it guards are checked inside GraphCore.
  void Lock() ZV_NO_THREAD_SAFETY_ANALYSIS { core_->mutex().lock(); }
  void Unlock() ZV_NO_THREAD_SAFETY_ANALYSIS { core_->mutex().unlock(); }
  void RLock() const ZV_NO_THREAD_SAFETY_ANALYSIS { core_->mutex().lock_shared(); }
  void RUnlock() const ZV_NO_THREAD_SAFETY_ANALYSIS { core_->mutex().unlock_shared(); }
  bool TryLock() ZV_NO_THREAD_SAFETY_ANALYSIS { return core_->mutex().try_lock(); }
  bool TryRLock() const ZV_NO_THREAD_SAFETY_ANALYSIS { return core_->mutex().try_lock_shared(); }
  // A lock whose lock()/unlock() take the graph's shared lock (for std::lock_guard).
  class ReadLocker {
   public:
    explicit ReadLocker(const Graph& g) : g_(&g) {}
    void lock() { g_->RLock(); }
    void unlock() { g_->RUnlock(); }

   private:
    const Graph* g_;  // borrowed; the graph outlives its locker
  };
  ReadLocker RLocker() const { return ReadLocker(*this); }

 private:
  template <typename>
  friend class ExpandableGraphNode;

  explicit Graph(std::unique_ptr<detail::GraphCore> core) : core_(std::move(core)) {}
  std::unique_ptr<detail::GraphCore> release() && { return std::move(core_); }

  std::unique_ptr<detail::GraphCore> core_;
};

}  // namespace graph
