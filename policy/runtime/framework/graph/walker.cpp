// The parallel walk of a graph: the walking thread and WorkerPool threads
// process ready nodes, at most `parallelism` at a time, expanding or executing each.
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "common/blocking.h"
#include "common/mutex.h"
#include "common/tracing.h"
#include "policy/runtime/framework/graph/detail/core.h"
#include "policy/runtime/framework/graph/worker_pool.h"

namespace graph::detail {
namespace {

constexpr std::string_view kWalkSpan = "policy.graph.walk";
constexpr std::string_view kExpandSpan = "policy.node.expand";
constexpr std::string_view kExecuteSpan = "policy.node.execute";
constexpr std::string_view kAttrNodesCount = "policy.graph.nodes.count";
constexpr std::string_view kAttrParallelism = "policy.graph.parallelism";
constexpr std::string_view kAttrErrorsCount = "policy.graph.errors.count";
constexpr std::string_view kAttrNodeKey = "policy.node.key";
constexpr std::string_view kAttrNodeKind = "policy.node.kind";
constexpr std::string_view kAttrSubgraphNodes = "policy.node.expand.subgraph.nodes.count";
constexpr std::string_view kWalkFailed = "one or more nodes failed during graph walk";
constexpr std::string_view kBadParallelism = "parallelism cannot be less than 1";

// The readable name of a node implementation's type, for "policy.node.kind".
std::string kindName(const GraphNode* impl) {
  if (!impl) return "none";
  const char* mangled = typeid(*impl).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return out;
}

// Node code is foreign to the walker; an exception escaping it on a pool
// thread would end the process, so it becomes the node's error instead.
template <typename F>
auto guarded(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return common::Status::Error(std::string("node raised an exception: ") + e.what());
  } catch (...) {
    return common::Status::Error("node raised an exception");
  }
}

void addNodeAttributes(const tracing::Span& span, const Node* n) {
  span.SetAttribute(std::string(kAttrNodeKey), n->key);
  if (n->spannable) {
    tracing::Attributes attrs = n->spannable->SpanAttributes();
    if (!attrs.empty()) span.SetAttributes(attrs);
  }
}

// One per Walk call. Shared with the node tasks, which may still hold it for a
// moment after the loop has ended (a late wake-up is then ignored).
//
// Every thread that holds a slot is a worker of the walk: after finishing a
// node it takes the next ready node itself, so a node costs no thread hand-off
// unless the walk spreads. The walking thread works the same way. A walk
// spreads once it has run for `spreadAfter`, or when one of its nodes
// announces a blocking wait: from then on further ready nodes that fit free
// slots go to the pool. Until then a short walk runs on its calling thread
// alone, paying no wake-ups (most evaluations take less time than two of
// them). Nodes the pool refused wait in `refused_` for the next thread of the
// walk that comes free, at the latest the walking thread, so a walk never
// depends on pool threads to progress.
class Walker : public std::enable_shared_from_this<Walker>, public common::BlockingObserver {
 public:
  Walker(common::Context ctx, int parallelism, WorkerPool& pool, std::chrono::nanoseconds spreadAfter)
      : ctx_(std::move(ctx)),
        parallelism_(static_cast<std::size_t>(parallelism)),
        pool_(pool),
        spreadAt_(std::chrono::steady_clock::now() + spreadAfter),
        spread_(spreadAfter <= std::chrono::nanoseconds::zero()) {}

  // A node of this walk is about to wait: hand the ready nodes that fit free
  // slots to the pool now, rather than leave them queued behind it.
  void AboutToBlock() override ZV_EXCLUDES(mu_) {
    common::MutexLock lock(mu_);
    spread_ = true;
    bool refused = false;
    while (!ready_.empty() && processing_ < parallelism_) {
      Node* n = ready_.front();
      ready_.pop_front();
      ++processing_;
      if (!submit(n)) {
        refused_.push_back(n);
        refused = true;
      }
    }
    if (refused) wake_.NotifyOne();
  }

  void addStarter(Node* n) ZV_EXCLUDES(mu_) {  // before run()
    common::MutexLock lock(mu_);
    ready_.push_back(n);
  }

  // The scheduling loop on the walking thread; ends once nothing is ready or processing.
  void run() ZV_EXCLUDES(mu_) {
    common::MutexLock lock(mu_);
    for (;;) {
      Node* mine = next();
      if (mine) {
        lock.Unlock();
        runFrom(mine);
        lock.Lock();
        continue;
      }
      if (ready_.empty() && processing_ == 0) break;
      wake_.Wait(lock);
    }
  }

  // After run(): the walk's errors and the expansion graphs it kept alive.
  WalkErrors takeErrors(std::vector<std::unique_ptr<GraphCore>>& expansions) ZV_EXCLUDES(mu_) {
    common::MutexLock lock(mu_);
    expansions = std::move(expansions_);
    return std::move(errors_);
  }

 private:
  // What processing a node came to; applied under the lock.
  struct Outcome {
    enum Kind { kCompleted, kFailed, kExpanded } kind = kCompleted;
    common::Status error;
    ErasedExpansion expansion;
  };

  // The node the calling thread processes next, or null: a
  // node the pool refused, else the first ready node for a free slot. Once the
  // walk has spread, other ready nodes that fit free slots go to the pool (or,
  // when it is full, to the refused queue); before, they wait for this thread.
  Node* next() ZV_REQUIRES(mu_) {
    Node* kept = nullptr;
    if (!refused_.empty()) {
      kept = refused_.front();
      refused_.pop_front();
    }
    while (!ready_.empty() && processing_ < parallelism_) {
      if (kept && !spreading()) break;
      Node* n = ready_.front();
      ready_.pop_front();
      ++processing_;
      if (!kept) {
        kept = n;
      } else if (!submit(n)) {
        refused_.push_back(n);
      }
    }
    return kept;
  }

  bool spreading() ZV_REQUIRES(mu_) {
    if (!spread_ && std::chrono::steady_clock::now() >= spreadAt_) spread_ = true;
    return spread_;
  }

  bool submit(Node* n) ZV_REQUIRES(mu_) {
    std::function<void()> task = [self = shared_from_this(), n] { self->runFrom(n); };
    return pool_.TrySubmit(task);
  }

  // Processes `n`, then every node this thread takes on after it.
  void runFrom(Node* n) ZV_EXCLUDES(mu_) {
    common::ScopedBlockingObserver observer(this);
    while (n) {
      Outcome outcome = process(n);
      common::MutexLock lock(mu_);
      --processing_;
      switch (outcome.kind) {
        case Outcome::kFailed:
          errors_[n->key] = std::move(outcome.error);  // its descendants never become ready
          break;
        case Outcome::kExpanded:
          splice(n, std::move(outcome.expansion));
          break;
        case Outcome::kCompleted:
          complete(n);
          break;
      }
      n = next();
      // The walking thread only needs waking to end the walk or to run refused nodes;
      // this never blocks.
      if (!refused_.empty() || (ready_.empty() && processing_ == 0)) wake_.NotifyOne();
    }
  }

  // Expands the node when it can and has not been expanded yet, else executes it.
  Outcome process(Node* n) {
    Outcome out;
    // `expanded` was written under the lock before `n` went back to the ready
    // queue, and only this thread touches `n` while it is processing.
    if (n->expandable && !n->expanded) {
      common::Result<ErasedExpansion> result = expand(n);
      if (!result.ok()) {
        out.kind = Outcome::kFailed;
        out.error = result.status();
        return out;
      }
      if (result->graph && !result->graph->nodesUnlocked().empty()) {
        out.kind = Outcome::kExpanded;
        out.expansion = std::move(result).value();
        return out;
      }
      // No graph or an empty one: the node goes on as if not expandable.
    }
    common::Status status = execute(n);
    if (!status.ok()) {
      out.kind = Outcome::kFailed;
      out.error = std::move(status);
    }
    return out;
  }

  common::Result<ErasedExpansion> expand(Node* n) {
    std::string suffix;
    if (n->spannable && tracing::ProviderInstalled()) suffix = n->spannable->SpanNameSuffix();
    tracing::Span span = suffix.empty()
                             ? tracing::StartSpan(ctx_, kExpandSpan)
                             : tracing::StartSpan(ctx_, std::string(kExpandSpan) + "." + suffix);
    if (span.IsRecording()) {
      addNodeAttributes(span, n);
      span.SetAttribute(std::string(kAttrNodeKind), kindName(n->impl.get()));
    }
    common::Result<ErasedExpansion> result =
        guarded([&] { return n->expandable->expandErased(ctx_.WithSpan(span), n->data); });
    if (!result.ok()) {
      const std::string& text = result.status().message();
      span.RecordError(text);
      span.SetStatus(tracing::StatusCode::kError, text);
    } else if (result->graph) {
      span.SetAttribute(std::string(kAttrSubgraphNodes),
                        static_cast<int64_t>(result->graph->nodesUnlocked().size()));
    }
    span.End();
    return result;
  }

  common::Status execute(Node* n) {
    if (!n->executable) return common::OkStatus();
    tracing::Span span = tracing::StartSpan(ctx_, kExecuteSpan);
    if (span.IsRecording()) addNodeAttributes(span, n);
    common::Status status =
        guarded([&] { return n->executable->executeErased(ctx_.WithSpan(span), n->data); });
    if (!status.ok()) {
      span.RecordError(status.message());
      span.SetStatus(tracing::StatusCode::kError, status.message());
    }
    span.End();
    return status;
  }

  // Runs the expansion graph in the node's place; the node holds no slot until
  // its graph has finished and it is ready again.
  void splice(Node* n, ErasedExpansion expansion) ZV_REQUIRES(mu_) {
    n->expanded = true;
    std::size_t finishers = 0;
    for (const auto& node : expansion.graph->nodesUnlocked()) {
      Node* s = node.get();
      s->completed = false;
      s->expanded = false;
      s->finishersLeft = 0;
      s->expandedBy = nullptr;
      if (s->children.empty()) {
        s->expandedBy = n;
        ++finishers;
      }
      if (s->parents.empty()) {
        s->data = expansion.data;
        ready_.push_back(s);
      }
    }
    n->finishersLeft = finishers;
    expansions_.push_back(std::move(expansion.graph));
  }

  void complete(Node* n) ZV_REQUIRES(mu_) {
    n->completed = true;
    if (n->children.empty() && n->expandedBy) {
      Node* expanded = n->expandedBy;
      // Its whole graph is done: run the expanded node once more to finish it.
      if (--expanded->finishersLeft == 0) ready_.push_back(expanded);
    }
    for (Node* child : n->children) {
      bool allDone = std::all_of(child->parents.begin(), child->parents.end(),
                                 [](const Node* p) { return p->completed; });
      if (allDone) {
        child->data = n->data;
        ready_.push_back(child);
      }
    }
  }

  const common::Context ctx_;  // carries the walk span
  const std::size_t parallelism_;
  WorkerPool& pool_;  // borrowed; outlives every walk that uses it
  const std::chrono::steady_clock::time_point spreadAt_;

  common::Mutex mu_;
  common::CondVar wake_;
  bool spread_ ZV_GUARDED_BY(mu_);  // further ready nodes go to the pool
  std::deque<Node*> ready_ ZV_GUARDED_BY(mu_);
  std::size_t processing_ ZV_GUARDED_BY(mu_) = 0;  // nodes holding a slot (running or refused)
  std::deque<Node*> refused_ ZV_GUARDED_BY(mu_);   // holding a slot, left to the walking thread
  WalkErrors errors_ ZV_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<GraphCore>> expansions_ ZV_GUARDED_BY(mu_);  // own the spliced nodes
};

}  // namespace

WalkErrors GraphCore::Walk(const common::Context& ctx, DataPtr data, int parallelism, WorkerPool* pool,
                           std::chrono::nanoseconds spreadAfter) {
  tracing::Span span = tracing::StartSpan(ctx, kWalkSpan);
  tracing::SpanEnder ender(span);
  // Exclusive for the whole walk: the walk writes the nodes' walk state.
  common::WriterLock lock(mu_);
  span.SetAttribute(std::string(kAttrNodesCount), static_cast<int64_t>(order_.size()));
  if (order_.empty()) return {};
  if (parallelism < 1) common::Abort(kBadParallelism);
  span.SetAttribute(std::string(kAttrParallelism), static_cast<int64_t>(parallelism));

  auto walker =
      std::make_shared<Walker>(ctx.WithSpan(span), parallelism, pool ? *pool : WorkerPool::Shared(), spreadAfter);
  for (const auto& node : order_) {
    node->completed = false;
    node->expanded = false;
    node->expandedBy = nullptr;
    node->finishersLeft = 0;
    if (node->parents.empty()) {
      node->data = data;
      walker->addStarter(node.get());
    }
  }
  walker->run();

  std::vector<std::unique_ptr<GraphCore>> expansions;
  WalkErrors errors = walker->takeErrors(expansions);
  for (const auto& node : order_) node->data.reset();  // the data lives only as long as the walk
  if (!errors.empty()) {
    span.SetAttribute(std::string(kAttrErrorsCount), static_cast<int64_t>(errors.size()));
    span.SetStatus(tracing::StatusCode::kError, kWalkFailed);
  }
  return errors;
}

}  // namespace graph::detail
