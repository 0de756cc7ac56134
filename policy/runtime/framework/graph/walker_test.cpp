/*
 * Exercises Graph::Walk with small graphs whose nodes write what they did into a Journal, so that
 * a test can compare order, data and counts after the walk returns. The fixture owns a pool and a
 * journal; its helpers add nodes, connect them and start the walk. Expandable nodes delegate to a
 * Builder, which lets a test choose the inner graph, its data and a failing key. Exact event lists
 * are compared where the dependencies leave one possible order, and positions or counts elsewhere.
 * The later tests read exported tracing spans, then run walks concurrently, where nodes check
 * their own dependencies through shared sets.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/blocking.h"
#include "common/context.h"
#include "common/tracing.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/worker_pool.h"

namespace graph {
namespace {

using StringList = std::vector<std::string>;
using common::Status;

// The name ends up after the "@" of a journal event, so it tells which data a node was handed, for
// example d0 from the outer walk and d1 from an expansion.
struct WalkData {
  explicit WalkData(std::string n) : name(std::move(n)) {}
  std::string name;
};
using DataPtr = std::shared_ptr<WalkData>;

// What the nodes of one test did: "key@data" per execution, "key.expand@data"
// per expansion, in the order they happened.
class Journal {
 public:
  void record(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so callers can search it while nodes are still recording.
  StringList events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Position of an event, or -1.
  int at(const std::string& event) {
    // Takes no lock here because events() does so itself and mu_ is not recursive. Only the first
    // match is reported, even if the event happened twice.
    auto ev = events();
    auto it = std::find(ev.begin(), ev.end(), event);
    return it == ev.end() ? -1 : static_cast<int>(it - ev.begin());
  }
  // Only Step maintains these two counters; expansions and ExpandingStep executions are not
  // counted in them.
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};

 private:
  std::mutex mu_;
  StringList events_;
};

// An executable node: records itself, optionally runs a hook, fails with `error` when set.
class Step : public ExecutableGraphNode<WalkData> {
 public:
  Step(Journal& j, std::string key, std::string error = "", std::function<void()> hook = {})
      : journal_(j), key_(std::move(key)), error_(std::move(error)), hook_(std::move(hook)) {}

  Status Execute(const common::Context&, const DataPtr& data) const override {
    int now = ++journal_.inFlight;
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // this count is stored or a higher one is found: with now = 3 and seen = 2, another thread
    // storing 4 first makes seen 4, and 3 > 4 stops the loop.
    int seen = journal_.maxInFlight.load();
    while (now > seen && !journal_.maxInFlight.compare_exchange_weak(seen, now)) {
    }
    // The hook runs between the increment and the decrement, so a node waiting in it counts as in
    // flight. If it throws, the node leaves no execution event.
    if (hook_) hook_();
    journal_.record(key_ + "@" + data->name);
    --journal_.inFlight;
    // The error is returned after recording, so a failed node still shows up in the journal.
    if (!error_.empty()) return Status::Error(error_);
    return {};
  }

 private:
  Journal& journal_;  // borrowed; the test outlives its graphs
  std::string key_;
  std::string error_;
  std::function<void()> hook_;
};

using Builder = std::function<common::Result<Expansion<WalkData>>(const DataPtr&)>;

// An expandable node (not executable).
class Expander : public ExpandableGraphNode<WalkData> {
 public:
  Expander(Journal& j, std::string key, Builder build)
      : journal_(j), key_(std::move(key)), build_(std::move(build)) {}

  common::Result<Expansion<WalkData>> Expand(const common::Context&, const DataPtr& data) const override {
    // Recorded before building, so a failed expansion leaves its event too.
    journal_.record(key_ + ".expand@" + data->name);
    return build_(data);
  }

 protected:
  // Protected, because ExpandingStep::Execute uses the journal and the key as well.
  Journal& journal_;
  std::string key_;
  Builder build_;
};

// Expandable and executable.
class ExpandingStep : public Expander, public ExecutableGraphNode<WalkData> {
 public:
  using Expander::Expander;
  Status Execute(const common::Context&, const DataPtr& data) const override {
    // Uses the same event format as Step, so tests can compare the positions of both kinds of
    // node.
    journal_.record(key_ + "@" + data->name);
    return {};
  }
};

class WalkerTest : public ::testing::Test {
 protected:
  // Eight threads are more than the parallelism of the fixture's walks, so the limit a test
  // observes comes from WalkOpts and not from the pool's size.
  WalkerTest() : pool(8) {}

  void step(Graph<WalkData>& g, const std::string& key, std::string error = "",
            std::function<void()> hook = {}) {
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
    // test that called it.
    ASSERT_TRUE(g.AddNode(key, std::make_shared<Step>(journal, key, std::move(error), std::move(hook))).ok());
  }
  static void edge(Graph<WalkData>& g, const std::string& from, const std::string& to) {
    ASSERT_TRUE(g.Connect(from, to).ok()) << from << "->" << to;
  }
  WalkErrors walk(Graph<WalkData>& g, int parallelism = 4, std::string dataName = "d0") {
    // SpreadAfter keeps its default here; tests that depend on when a walk spreads call Walk
    // themselves.
    return g.Walk(common::Context::Background(), std::make_shared<WalkData>(std::move(dataName)),
                  WalkOpts{parallelism, &pool});
  }
  // An expansion into independent steps, handed data named `name`.
  Builder into(StringList keys, std::string name, std::string failing = "") {
    // The arguments are captured by value because the Builder runs long after into() has returned.
    // Each call builds a new graph, so the same node can be expanded again in a second walk.
    return [this, keys, name, failing](const DataPtr&) -> common::Result<Expansion<WalkData>> {
      Expansion<WalkData> e;
      // Engages the optional graph; it has to hold a value before nodes can be added through it.
      e.graph.emplace();
      for (const auto& k : keys) {
        if (!e.graph->AddNode(k, std::make_shared<Step>(journal, k, k == failing ? "inner failed" : "")).ok()) {
          return Status::Error("test setup");
        }
      }
      e.data = std::make_shared<WalkData>(name);
      return e;
    };
  }
  static StringList keysOf(const WalkErrors& errors) {
    StringList out;
    // Keeping the keys alone lets a test state the full set of failed nodes, so an unexpected
    // extra failure shows up too.
    for (const auto& [k, v] : errors) out.push_back(k);
    return out;
  }

  WorkerPool pool;
  Journal journal;
};

TEST_F(WalkerTest, EmptyGraphReturnsNoErrors) {
  Graph<WalkData> g;
  EXPECT_TRUE(walk(g).empty());
  // Parallelism is checked only once there is something to walk.
  EXPECT_TRUE(walk(g, 0).empty());
}

TEST_F(WalkerTest, ParallelismOneRunsNodesOneAfterAnotherInDependencyOrder) {
  Graph<WalkData> g;
  // P and Q stay unconnected, so their position among the chain's events is left open.
  for (const auto* k : {"A", "B", "C", "P", "Q"}) step(g, k);
  edge(g, "A", "B");
  edge(g, "B", "C");
  EXPECT_TRUE(walk(g, 1).empty());
  EXPECT_EQ(journal.maxInFlight.load(), 1);
  // The count also rules out a missing event, for which at() gives -1 and a comparison below could
  // still hold.
  EXPECT_EQ(journal.events().size(), 5u);
  EXPECT_LT(journal.at("A@d0"), journal.at("B@d0"));
  EXPECT_LT(journal.at("B@d0"), journal.at("C@d0"));
}

// A node hook that waits (announcing it when `announce`) until four nodes are
// in flight together; later calls pass straight through.
class FourInFlight {
 public:
  FourInFlight(Journal& j, bool announce) : journal_(j), announce_(announce) {}
  std::function<void()> hook() {
    // Captures `this`, so the object has to outlive every walk whose nodes hold the hook.
    return [this] {
      // Announced before mu_ is taken, so the lock is not held during that call.
      if (announce_) common::AboutToBlock();
      std::unique_lock lock(mu_);
      // Step raises inFlight before it calls the hook. With three nodes waiting here, the fourth
      // therefore reads 4 itself, sets reached_ and wakes the others. reached_ is never reset,
      // which is why later calls do not wait.
      if (journal_.inFlight.load() >= 4) {
        reached_ = true;
        cv_.notify_all();
      }
      // A generous guard: a walker that never reaches four fails the test instead of hanging.
      cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reached_; });
    };
  }
  // Tells a real meeting of four nodes from a wait that ran into its time limit, since the walk
  // ends in both cases.
  bool reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }

 private:
  Journal& journal_;
  const bool announce_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
};

// Far longer than these walks take, so elapsed time does not make them spread.
constexpr auto kNever = std::chrono::hours(1);

TEST_F(WalkerTest, ParallelismFourKeepsAtMostFourNodesInFlight) {
  // Nodes that announce their wait spread a walk that would otherwise stay on
  // its thread; the walker then reaches its bound and goes no further.
  FourInFlight four(journal, true);
  Graph<WalkData> g;
  // Ten nodes without edges are all ready at the start, so the parallelism is what holds the count
  // at four.
  for (int i = 0; i < 10; ++i) step(g, "n" + std::to_string(i), "", four.hook());
  EXPECT_TRUE(g.Walk(common::Context::Background(), std::make_shared<WalkData>("d0"),
                     WalkOpts{.Parallelism = 4, .Pool = &pool, .SpreadAfter = kNever})
                  .empty());
  EXPECT_TRUE(four.reached());
  EXPECT_EQ(journal.maxInFlight.load(), 4);
  EXPECT_EQ(journal.events().size(), 10u);
}

TEST_F(WalkerTest, ShortWalkRunsOnTheCallingThreadAlone) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  auto where = [&] {
    // The set needs its own lock, as the hook would run on several threads if the walk did spread.
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  };
  Graph<WalkData> g;
  for (int i = 0; i < 6; ++i) step(g, "n" + std::to_string(i), "", where);
  edge(g, "n0", "n1");
  ASSERT_TRUE(g.AddNode("x", std::make_shared<ExpandingStep>(journal, "x", into({"x.a", "x.b", "x.c"}, "dx"))).ok());
  EXPECT_TRUE(g.Walk(common::Context::Background(), std::make_shared<WalkData>("d0"),
                     WalkOpts{.Parallelism = 4, .Pool = &pool, .SpreadAfter = kNever})
                  .empty());
  // Six n steps, the expansion of x, its three inner steps and x itself: 6 + 1 + 3 + 1 = 11.
  EXPECT_EQ(journal.events().size(), 11u);
  // Only the n steps carry the hook. The inner steps of x are covered by the next check: the pool
  // starts threads on demand, and none was started.
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST_F(WalkerTest, WalkThatRunsLongerThanSpreadAfterSpreadsWithoutAnnouncing) {
  // A slow first node outlasts SpreadAfter; its four children, which wait
  // for each other silently, then only finish if they run on four threads.
  FourInFlight four(journal, false);
  Graph<WalkData> g;
  // Sleeps 5 ms against a SpreadAfter of 1 ms, so the limit has passed by the time the children
  // become ready.
  step(g, "slow", "", [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  for (int i = 0; i < 4; ++i) {
    step(g, "c" + std::to_string(i), "", four.hook());
    // Without this edge a child could start and wait before the limit was reached.
    edge(g, "slow", "c" + std::to_string(i));
  }
  EXPECT_TRUE(g.Walk(common::Context::Background(), std::make_shared<WalkData>("d0"),
                     WalkOpts{.Parallelism = 4, .Pool = &pool, .SpreadAfter = std::chrono::milliseconds(1)})
                  .empty());
  EXPECT_TRUE(four.reached());
  EXPECT_EQ(journal.maxInFlight.load(), 4);
}

TEST_F(WalkerTest, FailureSkipsDescendantsButNotOtherBranches) {
  Graph<WalkData> g;
  step(g, "A");
  step(g, "B", "boom");
  step(g, "C");
  step(g, "D");
  step(g, "E");
  edge(g, "A", "B");
  edge(g, "B", "C");
  edge(g, "A", "D");
  edge(g, "D", "E");
  WalkErrors errors = walk(g);
  // C was skipped, not failed, so it has neither an event nor an entry among the errors.
  EXPECT_EQ(keysOf(errors), StringList{"B"});
  EXPECT_EQ(errors["B"].message(), "boom");
  EXPECT_EQ(journal.at("C@d0"), -1);
  EXPECT_NE(journal.at("A@d0"), -1);
  EXPECT_NE(journal.at("E@d0"), -1);
}

TEST_F(WalkerTest, TransitiveReductionDoesNotChangeTheWalkOrder) {
  // C keeps A as a parent but A no longer lists C: C must still run, after B.
  Graph<WalkData> g;
  for (const auto* k : {"A", "B", "C"}) step(g, k);
  edge(g, "A", "B");
  edge(g, "B", "C");
  // This is the redundant edge, since the path over B already puts C after A.
  edge(g, "A", "C");
  g.TransitiveReduction();
  EXPECT_TRUE(walk(g).empty());
  EXPECT_EQ(journal.events(), (StringList{"A@d0", "B@d0", "C@d0"}));
}

TEST_F(WalkerTest, EveryNodeFailingStillEndsTheWalk) {
  Graph<WalkData> g;
  // Without edges no failure can skip another node, so six nodes must give six entries even though
  // only two may run at a time.
  for (int i = 0; i < 6; ++i) step(g, "n" + std::to_string(i), "fail " + std::to_string(i));
  EXPECT_EQ(walk(g, 2).size(), 6u);
}

TEST_F(WalkerTest, ExpansionRunsWithItsOwnDataAndChildrenWaitForIt) {
  Graph<WalkData> g;
  step(g, "S");
  // E itself is expanded with d0, while X and Y receive the d1 that the builder supplies.
  ASSERT_TRUE(g.AddNode("E", std::make_shared<ExpandingStep>(journal, "E", into({"X", "Y"}, "d1"))).ok());
  step(g, "C");
  edge(g, "S", "E");
  edge(g, "E", "C");

  EXPECT_TRUE(walk(g).empty());
  // S@d0 is event 0, so index 1 means that the expansion directly follows S.
  EXPECT_EQ(journal.at("E.expand@d0"), 1);
  int x = journal.at("X@d1"), y = journal.at("Y@d1");
  // The positions must exist before they are compared, because -1 would satisfy the check against
  // e.
  ASSERT_NE(x, -1);
  ASSERT_NE(y, -1);
  // The expanded node executes once, after its graph, still with its own data;
  // its child follows with that data.
  int e = journal.at("E@d0");
  EXPECT_GT(e, std::max(x, y));
  EXPECT_EQ(journal.at("C@d0"), e + 1);
  // S, E.expand, X, Y, E and C make six, so nothing ran twice.
  EXPECT_EQ(journal.events().size(), 6u);
}

TEST_F(WalkerTest, NoOrEmptyExpansionMeansTheNodeExecutesAndCompletes) {
  // The graph is left unset while data is supplied; the name "dropped" would appear in an event if
  // a node were handed that data.
  Builder none = [](const DataPtr&) -> common::Result<Expansion<WalkData>> {
    return Expansion<WalkData>{std::nullopt, std::make_shared<WalkData>("dropped")};
  };
  // Here the graph exists but has no nodes, which must give the same events as no graph at all.
  Builder empty = [](const DataPtr&) -> common::Result<Expansion<WalkData>> {
    Expansion<WalkData> e;
    e.graph.emplace();
    e.data = std::make_shared<WalkData>("dropped");
    return e;
  };
  for (const auto& build : {none, empty}) {
    // Each round gets a journal of its own, so the expected list does not have to include the
    // events of the round before.
    Journal j;
    Graph<WalkData> g;
    ASSERT_TRUE(g.AddNode("E", std::make_shared<ExpandingStep>(j, "E", build)).ok());
    ASSERT_TRUE(g.AddNode("C", std::make_shared<Step>(j, "C")).ok());
    edge(g, "E", "C");
    EXPECT_TRUE(walk(g).empty());
    EXPECT_EQ(j.events(), (StringList{"E.expand@d0", "E@d0", "C@d0"}));
  }
}

TEST_F(WalkerTest, FailedExpansionIsTheNodesErrorAndSkipsItsChildren) {
  Graph<WalkData> g;
  Builder failing = [](const DataPtr&) -> common::Result<Expansion<WalkData>> {
    return Status::Error("cannot build");
  };
  ASSERT_TRUE(g.AddNode("E", std::make_shared<ExpandingStep>(journal, "E", failing)).ok());
  step(g, "C");
  edge(g, "E", "C");
  WalkErrors errors = walk(g);
  EXPECT_EQ(keysOf(errors), StringList{"E"});
  EXPECT_EQ(errors["E"].message(), "cannot build");
  // The single event shows that neither E nor C was executed after the expansion failed.
  EXPECT_EQ(journal.events(), StringList{"E.expand@d0"});
}

TEST_F(WalkerTest, FailureInsideAnExpansionIsListedUnderItsOwnKey) {
  Graph<WalkData> g;
  ASSERT_TRUE(g.AddNode("E", std::make_shared<ExpandingStep>(journal, "E", into({"X", "Y"}, "d1", "X"))).ok());
  step(g, "C");
  edge(g, "E", "C");
  WalkErrors errors = walk(g);
  // E adds no entry of its own: the failure is reported where it happened, and E just never gets
  // to execute.
  EXPECT_EQ(keysOf(errors), StringList{"X"});
  // X and Y do not depend on each other, so the failure of X leaves Y running.
  EXPECT_NE(journal.at("Y@d1"), -1);
  EXPECT_EQ(journal.at("E@d0"), -1);
  EXPECT_EQ(journal.at("C@d0"), -1);
}

TEST_F(WalkerTest, NestedExpansionsFinishInsideOut) {
  // E expands into a chain I -> F, where F itself expands into Z.
  Builder inner = into({"Z"}, "d2");
  // Captures `inner` by reference, which works because both builders live until the walk below has
  // returned.
  Builder outer = [&](const DataPtr&) -> common::Result<Expansion<WalkData>> {
    Expansion<WalkData> e;
    e.graph.emplace();
    // The chain stops at the first failed call, so Connect is reached only when both nodes exist.
    if (!e.graph->AddNode("I", std::make_shared<Step>(journal, "I")).ok() ||
        !e.graph->AddNode("F", std::make_shared<ExpandingStep>(journal, "F", inner)).ok() ||
        !e.graph->Connect("I", "F").ok()) {
      return Status::Error("test setup");
    }
    e.data = std::make_shared<WalkData>("d1");
    return e;
  };
  Graph<WalkData> g;
  // A plain Expander cannot execute, so E completes with its graph and leaves no E@d0 event.
  ASSERT_TRUE(g.AddNode("E", std::make_shared<Expander>(journal, "E", outer)).ok());
  step(g, "C");
  edge(g, "E", "C");
  EXPECT_TRUE(walk(g, 1).empty());
  // F executes with d1, the data of the graph it belongs to, and not with the d2 it handed to Z.
  EXPECT_EQ(journal.events(),
            (StringList{"E.expand@d0", "I@d1", "F.expand@d1", "Z@d2", "F@d1", "C@d0"}));
}

TEST_F(WalkerTest, ExceptionFromANodeBecomesItsError) {
  Graph<WalkData> g;
  step(g, "T", "", [] { throw std::runtime_error("bad input"); });
  step(g, "C");
  edge(g, "T", "C");
  WalkErrors errors = walk(g);
  EXPECT_EQ(keysOf(errors), StringList{"T"});
  // The message is a fixed prefix followed by the what() text of the exception.
  EXPECT_EQ(errors["T"].message(), "node raised an exception: bad input");
  EXPECT_EQ(journal.at("C@d0"), -1);
}

TEST_F(WalkerTest, WalkingTheSameGraphTwiceRunsEveryNodeAgain) {
  Graph<WalkData> g;
  ASSERT_TRUE(g.AddNode("E", std::make_shared<ExpandingStep>(journal, "E", into({"X"}, "d1"))).ok());
  step(g, "C");
  edge(g, "E", "C");
  EXPECT_TRUE(walk(g, 4, "first").empty());
  EXPECT_TRUE(walk(g, 4, "second").empty());
  // X has d1 in both rounds because the builder fixes that name, whatever data the outer walk
  // carries.
  EXPECT_EQ(journal.events(), (StringList{"E.expand@first", "X@d1", "E@first", "C@first",
                                          "E.expand@second", "X@d1", "E@second", "C@second"}));
}

TEST_F(WalkerTest, WalkDataIsReleasedWhenTheWalkEnds) {
  Graph<WalkData> g;
  ASSERT_TRUE(g.AddNode("E", std::make_shared<ExpandingStep>(journal, "E", into({"X"}, "d1"))).ok());
  step(g, "C");
  edge(g, "E", "C");
  auto data = std::make_shared<WalkData>("d0");
  std::weak_ptr<WalkData> weak = data;
  // Moving the pointer in leaves the test without an owner. The graph is still alive at the next
  // check, so a node that kept the data would be noticed.
  EXPECT_TRUE(g.Walk(common::Context::Background(), std::move(data), WalkOpts{4, &pool}).empty());
  EXPECT_TRUE(weak.expired());
}

TEST(WalkerDeathTest, ParallelismBelowOneIsAProgrammingError) {
  Journal j;
  Graph<WalkData> g;
  ASSERT_TRUE(g.AddNode("A", std::make_shared<Step>(j, "A")).ok());
  // EXPECT_DEATH runs the walk in a child process and matches the text against its error output,
  // so the test itself survives the abort.
  EXPECT_DEATH(g.Walk(common::Context::Background(), std::make_shared<WalkData>("d"), WalkOpts{0}),
               "parallelism cannot be less than 1");
}

// ---- tracing ----

class MemoryExporter : public tracing::SpanExporter {
 public:
  // Both pointers are borrowed from the test, because the exporter is handed over to the provider.
  // They have to stay valid until the provider is shut down.
  MemoryExporter(std::vector<tracing::SpanRecord>* out, std::mutex* mu) : out_(out), mu_(mu) {}
  void Export(const std::vector<tracing::SpanRecord>& batch) override {
    std::lock_guard lock(*mu_);
    out_->insert(out_->end(), batch.begin(), batch.end());
  }

 private:
  std::vector<tracing::SpanRecord>* out_;
  std::mutex* mu_;
};

// Supplies a label attribute and a name suffix. The suffix is appended to the expand span's name
// after a dot, giving policy.node.expand.resource_policy.
class PolicyLike : public ExpandingStep, public SpannableGraphNode {
 public:
  using ExpandingStep::ExpandingStep;
  tracing::Attributes SpanAttributes() const override { return {{"policy.test.label", std::string("aws_s3")}}; }
  std::string SpanNameSuffix() const override { return "resource_policy"; }
};

// The pointer refers into `r` and is null when the key is absent. The callers dereference it
// directly, so they rely on the attribute being present.
const tracing::AttributeValue* attr(const tracing::SpanRecord& r, const std::string& key) {
  for (const auto& a : r.attributes) {
    if (a.key == key) return &a.value;
  }
  return nullptr;
}

TEST_F(WalkerTest, SpansDescribeTheWalkExpansionsAndExecutions) {
  std::vector<tracing::SpanRecord> spans;
  std::mutex mu;
  tracing::InstallProvider(std::make_unique<MemoryExporter>(&spans, &mu));
  {
    Graph<WalkData> g;
    // The graph key and the journal key "P" differ on purpose of the checks below: spans carry the
    // graph key.
    ASSERT_TRUE(g.AddNode("f:resource_policy.aws_s3.p",
                          std::make_shared<PolicyLike>(journal, "P", into({"X", "Y"}, "d1", "X")))
                    .ok());
    step(g, "S");
    ASSERT_TRUE(g.AddNode("plain", std::make_shared<Expander>(journal, "plain", into({"Q"}, "d1"))).ok());
    WalkErrors errors = walk(g, 3);
    EXPECT_EQ(keysOf(errors), StringList{"X"});
  }
  // The shutdown has to come before the spans are read, and before the vector and mutex used by
  // the exporter go out of scope.
  ASSERT_TRUE(tracing::ShutdownProvider(std::chrono::seconds(5)).ok());
  std::lock_guard lock(mu);
  std::map<std::string, std::vector<const tracing::SpanRecord*>> byName;
  // Stores pointers into `spans`, so that vector must not grow from here on.
  for (const auto& s : spans) byName[s.name].push_back(&s);

  // operator[] creates an empty list for an unknown name, so a missing span fails this size check
  // before anything is dereferenced.
  ASSERT_EQ(byName["policy.graph.walk"].size(), 1u);
  const auto& walkSpan = *byName["policy.graph.walk"][0];
  // Counts the outer nodes only: the policy node, S and plain. X, Y and Q belong to expansions.
  EXPECT_EQ(std::get<int64_t>(*attr(walkSpan, "policy.graph.nodes.count")), 3);
  EXPECT_EQ(std::get<int64_t>(*attr(walkSpan, "policy.graph.parallelism")), 3);
  EXPECT_EQ(std::get<int64_t>(*attr(walkSpan, "policy.graph.errors.count")), 1);
  EXPECT_EQ(walkSpan.status, tracing::StatusCode::kError);
  EXPECT_EQ(walkSpan.statusDescription, "one or more nodes failed during graph walk");

  ASSERT_EQ(byName["policy.node.expand.resource_policy"].size(), 1u);
  const auto& expand = *byName["policy.node.expand.resource_policy"][0];
  EXPECT_EQ(std::get<std::string>(*attr(expand, "policy.node.key")), "f:resource_policy.aws_s3.p");
  // Looks for the class name as a substring, so namespaces or other text around it do not matter.
  EXPECT_NE(std::get<std::string>(*attr(expand, "policy.node.kind")).find("PolicyLike"), std::string::npos);
  EXPECT_EQ(std::get<std::string>(*attr(expand, "policy.test.label")), "aws_s3");
  EXPECT_EQ(std::get<int64_t>(*attr(expand, "policy.node.expand.subgraph.nodes.count")), 2);
  // X fails only later, when it executes; building the graph succeeded, so the expand span carries
  // no error.
  EXPECT_EQ(expand.status, tracing::StatusCode::kUnset);

  // Without a suffix the expand span has the bare name.
  ASSERT_EQ(byName["policy.node.expand"].size(), 1u);
  EXPECT_EQ(std::get<std::string>(*attr(*byName["policy.node.expand"][0], "policy.node.key")), "plain");

  // The node `plain` has no execute span either, because it can only be expanded.
  ASSERT_EQ(byName["policy.node.execute"].size(), 4u);  // S, X, Y, Q; P never completes
  for (const auto* s : byName["policy.node.execute"]) {
    // Steps from an expansion are also direct children of the walk span, not of the expand span.
    EXPECT_EQ(s->parent.SpanIdHex(), walkSpan.context.SpanIdHex());
    const std::string key = std::get<std::string>(*attr(*s, "policy.node.key"));
    if (key == "X") {
      EXPECT_EQ(s->status, tracing::StatusCode::kError);
      EXPECT_EQ(s->statusDescription, "inner failed");
      EXPECT_EQ(s->errors.size(), 1u);
    } else {
      EXPECT_EQ(s->status, tracing::StatusCode::kUnset) << key;
    }
  }
}

// ---- many walks at once ----

TEST(WalkerConcurrencyTest, WalksOnAFullPoolStillProgressOnTheirOwnThreads) {
  // Every walk holds a node that waits until all walks are inside such a
  // node at once. With one pool thread this only finishes if each walk can
  // run its nodes on its own thread.
  constexpr int kWalks = 8;
  WorkerPool tiny(1);
  Journal j;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // Used as the hook of each "b" node. The time limit ends the wait if the walks cannot all get
  // here.
  auto rendezvous = [&] {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= kWalks; });
  };
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes its own element without a lock and the vector never
  // reallocates meanwhile.
  std::vector<WalkErrors> results(kWalks);
  for (int w = 0; w < kWalks; ++w) {
    // `w` is copied because the loop goes on changing it; the rest is borrowed, which holds
    // because the threads are joined below.
    threads.emplace_back([&, w] {
      Graph<WalkData> g;
      std::string p = "w" + std::to_string(w) + ".";
      for (const auto& k : {"a", "b", "c"}) {
        // `k` is a character pointer, so the std::string makes this compare text and not
        // addresses. Both branches are wrapped to give the conditional one type.
        ASSERT_TRUE(g.AddNode(p + k, std::make_shared<Step>(j, p + k, "", k == std::string("b")
                                                                                ? std::function<void()>(rendezvous)
                                                                                : std::function<void()>()))
                        .ok());
      }
      ASSERT_TRUE(g.Connect(p + "a", p + "b").ok());
      results[w] = g.Walk(common::Context::Background(), std::make_shared<WalkData>("d"),
                          WalkOpts{.Parallelism = 4, .Pool = &tiny, .SpreadAfter = {}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(arrived, kWalks);
  for (const auto& r : results) EXPECT_TRUE(r.empty());
  // Three nodes in each of eight walks give 24 events.
  EXPECT_EQ(j.events().size(), static_cast<size_t>(3 * kWalks));
  // One thread shows that the pool was used and stayed within its bound.
  EXPECT_EQ(tiny.Threads(), 1u);
}

// A node that walks a graph of its own, as nested evaluations would.
class NestedWalk : public ExecutableGraphNode<WalkData> {
 public:
  NestedWalk(Journal& j, WorkerPool& pool, std::string key) : journal_(j), pool_(pool), key_(std::move(key)) {}
  Status Execute(const common::Context& ctx, const DataPtr& data) const override {
    Graph<WalkData> inner;
    for (int i = 0; i < 3; ++i) {
      // The outer key is part of the name, so events from the six inner walks stay distinct, for
      // example n2.inner0.
      std::string k = key_ + ".inner" + std::to_string(i);
      if (!inner.AddNode(k, std::make_shared<Step>(journal_, k)).ok()) return Status::Error("setup");
    }
    // Shares the outer walk's pool on purpose of the test: this call may itself occupy the only
    // pool thread, so the inner walk cannot count on getting another.
    WalkErrors errors = inner.Walk(ctx, data, WalkOpts{.Parallelism = 4, .Pool = &pool_, .SpreadAfter = {}});
    return errors.empty() ? Status() : Status::Error("inner walk failed");
  }

 private:
  Journal& journal_;
  WorkerPool& pool_;
  std::string key_;
};

TEST(WalkerConcurrencyTest, NestedWalksOnASingleThreadPoolDoNotDeadlock) {
  WorkerPool tiny(1);
  Journal j;
  Graph<WalkData> g;
  for (int i = 0; i < 6; ++i) {
    std::string k = "n" + std::to_string(i);
    ASSERT_TRUE(g.AddNode(k, std::make_shared<NestedWalk>(j, tiny, k)).ok());
  }
  EXPECT_TRUE(g.Walk(common::Context::Background(), std::make_shared<WalkData>("d"),
                     WalkOpts{.Parallelism = 4, .Pool = &tiny, .SpreadAfter = {}})
                  .empty());
  // Six nodes with three inner steps each give 18; NestedWalk records nothing for itself.
  EXPECT_EQ(j.events().size(), 18u);
}

// A node of the stress test: checks on execution that all its parents ran.
class Checked : public ExecutableGraphNode<WalkData> {
 public:
  Checked(std::string key, StringList parents, std::shared_ptr<std::mutex> mu, std::shared_ptr<std::set<std::string>> done,
          std::shared_ptr<std::atomic<int>> violations, bool fail)
      : key_(std::move(key)), parents_(std::move(parents)), mu_(std::move(mu)), done_(std::move(done)),
        violations_(std::move(violations)), fail_(fail) {}
  Status Execute(const common::Context&, const DataPtr&) const override {
    // Held for the whole call, so checking the parents and marking this node done form one step.
    std::lock_guard lock(*mu_);
    for (const auto& p : parents_) {
      if (!done_->count(p)) ++*violations_;
    }
    // The key is entered before a planned failure is returned, so running a failing node twice is
    // counted as well.
    if (!done_->insert(key_).second) ++*violations_;  // ran twice
    if (fail_) return Status::Error("planned failure");
    return {};
  }

 private:
  std::string key_;
  StringList parents_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::set<std::string>> done_;
  std::shared_ptr<std::atomic<int>> violations_;
  bool fail_;
};

// An expandable stress node: its graph is a checked chain key.a -> key.b, and
// when it executes afterwards it checks its parents and its own graph.
class CheckedExpander : public Checked, public ExpandableGraphNode<WalkData> {
 public:
  // The base is built first and gets copies; the moves into this class's own members come after
  // it. Moving into the base instead would leave those members empty, and Expand needs them.
  CheckedExpander(std::string key, StringList parents, std::shared_ptr<std::mutex> mu,
                  std::shared_ptr<std::set<std::string>> done, std::shared_ptr<std::atomic<int>> violations)
      : Checked(key, withInner(parents, key), mu, done, violations, false),
        key_(std::move(key)), mu_(std::move(mu)), done_(std::move(done)), violations_(std::move(violations)) {}
  common::Result<Expansion<WalkData>> Expand(const common::Context&, const DataPtr& d) const override {
    Expansion<WalkData> e;
    e.graph.emplace();
    std::string a = key_ + ".a", b = key_ + ".b";
    // a has no parents and b names a, so b itself checks the order inside the expansion.
    if (!e.graph->AddNode(a, std::make_shared<Checked>(a, StringList{}, mu_, done_, violations_, false)).ok() ||
        !e.graph->AddNode(b, std::make_shared<Checked>(b, StringList{a}, mu_, done_, violations_, false)).ok() ||
        !e.graph->Connect(a, b).ok()) {
      return Status::Error("setup");
    }
    // Passes the outer data on unchanged, since these nodes do not look at it.
    e.data = d;
    return e;
  }

 private:
  static StringList withInner(StringList parents, const std::string& key) {
    // For n3 this adds n3.b to the parents, so n3 counts a violation if it executes before its
    // graph is done. Naming the end of the chain is enough, because b checks a.
    parents.push_back(key + ".b");
    return parents;
  }
  std::string key_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::set<std::string>> done_;
  std::shared_ptr<std::atomic<int>> violations_;
};

TEST(WalkerConcurrencyTest, ManyConcurrentRandomWalksRespectDependenciesAndRunEachNodeOnce) {
  constexpr int kThreads = 12;
  constexpr int kWalksPerThread = 25;
  constexpr int kNodes = 30;
  WorkerPool pool(6);  // fewer threads than walks want, so walking threads run nodes too
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread gives the same graphs and options on every run; only the thread
      // timing varies.
      std::mt19937 rng(1234 + t);
      for (int w = 0; w < kWalksPerThread; ++w) {
        // The state is new for each walk because the keys n0 to n29 repeat; a shared set would
        // report the second walk as running nodes twice.
        auto mu = std::make_shared<std::mutex>();
        auto done = std::make_shared<std::set<std::string>>();
        auto violations = std::make_shared<std::atomic<int>>(0);
        Graph<WalkData> g;
        std::vector<StringList> parents(kNodes);
        std::set<std::string> failing;
        std::vector<std::pair<int, int>> edges;
        for (int i = 0; i < kNodes; ++i) {
          // Edges lead only from a lower index to a higher one, so the graph cannot contain a
          // cycle. With 435 pairs and a chance of one in ten, about 43 edges are expected.
          for (int p = 0; p < i; ++p) {
            if (rng() % 10 == 0) {
              parents[i].push_back("n" + std::to_string(p));
              edges.emplace_back(p, i);
            }
          }
        }
        for (int i = 0; i < kNodes; ++i) {
          std::string key = "n" + std::to_string(i);
          bool fail = rng() % 40 == 0;
          if (fail) failing.insert(key);
          NodeImplPtr impl;
          // Indices 3, 10, 17 and 24 become expanders. They take no `fail` flag, so only Checked
          // nodes have planned failures.
          if (i % 7 == 3) {
            impl = std::make_shared<CheckedExpander>(key, parents[i], mu, done, violations);
          } else {
            impl = std::make_shared<Checked>(key, parents[i], mu, done, violations, fail);
          }
          // Setup errors are added to a shared count, which the main thread checks after the join.
          if (!g.AddNode(key, impl).ok()) ++failures;
        }
        for (auto [p, c] : edges) {
          if (!g.Connect("n" + std::to_string(p), "n" + std::to_string(c)).ok()) ++failures;
        }
        // Parallelism ranges from 1 to 4, and SpreadAfter is 0, 50 or 100 microseconds, so walks
        // that stay on one thread mix with walks that spread at once.
        WalkErrors errors = g.Walk(common::Context::Background(), std::make_shared<WalkData>("d"),
                                   WalkOpts{.Parallelism = 1 + static_cast<int>(rng() % 4),
                                            .Pool = &pool,
                                            .SpreadAfter = std::chrono::microseconds(rng() % 3 * 50)});
        // Failed nodes are exactly the planned failures that became ready.
        for (const auto& [k, st] : errors) {
          // Only reported keys are checked: a planned failure may be absent because a failed
          // ancestor kept it from running.
          if (!failing.count(k)) ++failures;
        }
        if (*violations != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace graph
