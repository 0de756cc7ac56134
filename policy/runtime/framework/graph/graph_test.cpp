/*
 * Tests how a graph is built, queried, cut, reduced and locked, without walking it. The fixture
 * starts each test with an empty Graph<Data>, which add() and connect() fill; edges() flattens
 * child lists into sorted strings so that whole graphs compare in one line. Refused operations are
 * checked for their error and also for leaving the graph as it was. Lists with several entries are
 * sorted before comparing, so the tests do not depend on their order.
 */
#include "policy/runtime/framework/graph/graph.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/runtime/framework/graph/capabilities.h"

namespace graph {
namespace {

// Two empty types suffice: one for the graphs under test, the other for a node that expects
// different data.
struct Data {};
struct OtherData {};

// A node without capabilities that remembers its name, to tell impls apart.
struct Named : GraphNode {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

using StringList = std::vector<std::string>;

StringList sorted(StringList v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The cast is unchecked, so this is only for nodes added as Named, not for those that tests add
// with a null implementation.
std::string nameOf(const NodeImplPtr& impl) { return static_cast<const Named&>(*impl).name; }

// Builds a graph from "A->B" edge strings; nodes named in edges are added first.
class GraphTest : public ::testing::Test {
 protected:
  // A failing ASSERT returns from this helper only; the calling test carries on with the failure
  // recorded.
  void add(const StringList& keys) {
    for (const auto& k : keys) ASSERT_TRUE(g.AddNode(k, std::make_shared<Named>(k)).ok()) << k;
  }
  // Adds no nodes itself: both ends of each pair must already be in the graph, or Connect fails.
  void connect(const std::vector<std::pair<std::string, std::string>>& edges) {
    for (const auto& [from, to] : edges) ASSERT_TRUE(g.Connect(from, to).ok()) << from << "->" << to;
  }
  // Every edge as "P->C" (from the children lists), sorted.
  static StringList edges(const Graph<Data>& graph, const StringList& keys) {
    StringList out;
    for (const auto& k : keys) {
      auto children = graph.Children(k);
      // Each key must exist, since an unknown one gives an empty optional. Edges whose parent is
      // not in `keys` do not show up.
      for (const auto& c : *children) out.push_back(k + "->" + c);
    }
    return sorted(out);
  }

  Graph<Data> g;
};

TEST_F(GraphTest, AddingAKeyTwiceFailsAndKeepsTheFirstNode) {
  add({"f:local.a"});
  // The second implementation carries another name, so the lookup below can tell which of the two
  // the graph kept.
  GraphError err = g.AddNode("f:local.a", std::make_shared<Named>("second"));
  ASSERT_NE(err.As<NodeAlreadyExistsError>(), nullptr);
  EXPECT_EQ(err.Error(), "key f:local.a already exists");
  EXPECT_EQ(err.ErrorCode(), "NODE_ALREADY_EXISTS");
  EXPECT_EQ(g.Size(), 1u);
  EXPECT_EQ(nameOf(*g.NodeImpl("f:local.a")), "f:local.a");
  EXPECT_FALSE(g.NodeImpl("missing").has_value());
}

TEST_F(GraphTest, ConnectReportsTheMissingKeyParentFirst) {
  add({"A"});
  // In the last case both ends are unknown, which shows that the parent's key is the one reported.
  struct Case {
    std::string from, to, missing;
  } cases[] = {{"X", "A", "X"}, {"A", "Y", "Y"}, {"X", "Y", "X"}};
  for (const auto& c : cases) {
    GraphError err = g.Connect(c.from, c.to);
    ASSERT_NE(err.As<NodeNotFoundError>(), nullptr) << c.from << "->" << c.to;
    EXPECT_EQ(err.Error(), "node " + c.missing + " does not exist");
  }
}

TEST_F(GraphTest, ConnectMakesTheParentTheOnlyStarterAndTheChildTheOnlyFinisher) {
  add({"A", "B"});
  connect({{"A", "B"}, {"A", "B"}});  // a repeated edge is harmless
  EXPECT_EQ(g.Starters(), StringList{"A"});
  EXPECT_EQ(g.Finishers(), StringList{"B"});
  // One entry, not two: the repeated Connect succeeds without listing B again.
  EXPECT_EQ(*g.Children("A"), StringList{"B"});
  EXPECT_EQ(*g.Parents("B"), StringList{"A"});
}

TEST_F(GraphTest, CyclesAreRefusedWithTheFullPathAndLeaveTheGraphUnchanged) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> existing;
    std::string from, to;
    std::string want;
  } cases[] = {
      {{}, "A", "A", "cycle would be introduced: A -> A"},
      {{{"B", "A"}}, "A", "B", "cycle would be introduced: A -> B -> A"},
      {{{"B", "C"}, {"C", "D"}, {"D", "A"}}, "A", "B",
       "cycle would be introduced: A -> B -> C -> D -> A"},
      // The dead end through E is searched first and leaves no trace in the path.
      {{{"B", "E"}, {"B", "C"}, {"C", "A"}}, "A", "B", "cycle would be introduced: A -> B -> C -> A"},
  };
  for (const auto& c : cases) {
    Graph<Data> graph;
    // Null implementations will do, as only the graph's structure matters here.
    for (const auto* k : {"A", "B", "C", "D", "E"}) ASSERT_TRUE(graph.AddNode(k, nullptr).ok());
    for (const auto& [f, t] : c.existing) ASSERT_TRUE(graph.Connect(f, t).ok());
    StringList all{"A", "B", "C", "D", "E"};
    StringList before = edges(graph, all);
    // Starters and finishers are compared as well: a self-edge A -> A left behind would, for
    // example, remove A from both lists.
    StringList startersBefore = sorted(graph.Starters());
    StringList finishersBefore = sorted(graph.Finishers());

    GraphError err = graph.Connect(c.from, c.to);
    ASSERT_NE(err.As<CyclicDependencyError>(), nullptr) << c.want;
    EXPECT_EQ(err.Error(), c.want);
    EXPECT_EQ(err.ErrorCode(), "CYCLIC_DEPENDENCY");
    EXPECT_EQ(edges(graph, all), before) << c.want;
    EXPECT_EQ(sorted(graph.Starters()), startersBefore) << c.want;
    EXPECT_EQ(sorted(graph.Finishers()), finishersBefore) << c.want;
  }
}

// At this depth, a search that recursed once per node could exhaust the stack.
TEST_F(GraphTest, CycleSearchOnADeepChainDoesNotOverflowTheStack) {
  constexpr int kDepth = 50000;
  for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(g.AddNode("n" + std::to_string(i), nullptr).ok());
  for (int i = 0; i + 1 < kDepth; ++i) {
    ASSERT_TRUE(g.Connect("n" + std::to_string(i), "n" + std::to_string(i + 1)).ok());
  }
  GraphError err = g.Connect("n" + std::to_string(kDepth - 1), "n0");
  ASSERT_NE(err.As<CyclicDependencyError>(), nullptr);
  // The path is n49999, n0, n1 and so on up to n49999 again: all 50000 nodes plus the repeated
  // start, so 50001 entries.
  EXPECT_EQ(err.As<CyclicDependencyError>()->Path.size(), static_cast<size_t>(kDepth + 1));
  // Collecting ancestors faces the same depth, as the last node has all the others above it.
  auto sub = g.Subgraph({"n" + std::to_string(kDepth - 1)});
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->Size(), static_cast<size_t>(kDepth));
}

TEST_F(GraphTest, SubgraphHoldsTheListedNodesTheirAncestorsAndTheirEdges) {
  add({"A", "B", "X", "C", "D", "Y"});
  connect({{"A", "B"}, {"B", "X"}, {"C", "D"}, {"X", "Y"}});

  // X is listed twice but counted once. The result is X with its ancestors B and A; the descendant
  // Y and the unrelated C and D stay out.
  auto sub = g.Subgraph({"X", "X"});
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->Size(), 3u);
  // X is among the keys so that a leftover edge X->Y to the excluded child would show here.
  EXPECT_EQ(edges(*sub, {"A", "B", "X"}), (StringList{"A->B", "B->X"}));
  EXPECT_EQ(sub->Starters(), StringList{"A"});
  EXPECT_EQ(sub->Finishers(), StringList{"X"});
  EXPECT_EQ(nameOf(*sub->NodeImpl("B")), "B");  // the same implementation, shared

  // The new graph is independent of its source.
  ASSERT_TRUE(sub->AddNode("Z", nullptr).ok());
  ASSERT_TRUE(sub->Connect("X", "Z").ok());
  EXPECT_EQ(g.Size(), 6u);
  // Z was attached to X in the new graph only, so X in the source still has Y as its single child.
  EXPECT_EQ(*g.Children("X"), StringList{"Y"});

  auto empty = g.Subgraph({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Size(), 0u);

  // A is known, so the error names the first unknown key, not simply the first in the list.
  auto missing = g.Subgraph({"A", "missing", "also-missing"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "node missing does not exist");
}

TEST_F(GraphTest, SubgraphKeepsDiamondsWhole) {
  add({"R", "L", "M", "T", "U"});
  // R is reached from T through both L and M but must be added once, while U is an ancestor
  // through M alone.
  connect({{"R", "L"}, {"R", "M"}, {"L", "T"}, {"M", "T"}, {"U", "M"}});
  auto sub = g.Subgraph({"T"});
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->Size(), 5u);
  EXPECT_EQ(edges(*sub, {"R", "L", "M", "T", "U"}),
            (StringList{"L->T", "M->T", "R->L", "R->M", "U->M"}));
  EXPECT_EQ(sorted(*sub->Parents("T")), (StringList{"L", "M"}));
}

TEST_F(GraphTest, TransitiveReductionDropsOnlyTheShortcutFromTheParentsChildren) {
  add({"A", "B", "C"});
  connect({{"A", "B"}, {"B", "C"}, {"A", "C"}});
  g.TransitiveReduction();
  EXPECT_EQ(*g.Children("A"), StringList{"B"});
  EXPECT_EQ(*g.Children("B"), StringList{"C"});
  // The dropped edge A -> C keeps its parent entry. A walk readies C once all its parents have
  // completed, and A completes before B anyway.
  EXPECT_EQ(sorted(*g.Parents("C")), (StringList{"A", "B"}));
  EXPECT_EQ(g.Starters(), StringList{"A"});
  EXPECT_EQ(g.Finishers(), StringList{"C"});
}

TEST_F(GraphTest, EmptyGraphHasNoImplsFinishersOrStarters) {
  EXPECT_TRUE(g.Impls().empty());
  EXPECT_TRUE(g.Finishers().empty());
  EXPECT_TRUE(g.Starters().empty());
  add({"A", "B"});
  StringList names;
  for (const auto& impl : g.Impls()) names.push_back(nameOf(impl));
  EXPECT_EQ(sorted(names), (StringList{"A", "B"}));
}

TEST_F(GraphTest, LockIsExposedToHolders) {
  ASSERT_TRUE(g.TryLock());
  EXPECT_FALSE(g.TryRLock());
  g.Unlock();
  g.RLock();
  EXPECT_TRUE(g.TryRLock());
  EXPECT_FALSE(g.TryLock());
  // RLock and TryRLock each took a shared hold, so two releases are needed before the exclusive
  // lock is free again.
  g.RUnlock();
  g.RUnlock();
  {
    // The guard keeps a reference to the locker, so the locker needs a name and must be declared
    // first to outlive it.
    auto reader = g.RLocker();
    std::lock_guard guard(reader);
    EXPECT_FALSE(g.TryLock());
  }
  EXPECT_TRUE(g.TryLock());
  g.Unlock();
}

struct OtherExec : ExecutableGraphNode<OtherData> {
  common::Status Execute(const common::Context&, const std::shared_ptr<OtherData>&) const override {
    return {};
  }
};

TEST(GraphDeathTest, NodeForAnotherDataTypeIsAProgrammingError) {
  Graph<Data> graph;
  // OtherExec is not final, so this takes the AddNode overload that finds capabilities at run
  // time. The mismatch ends the process when the node is added, before any walk could hand it the
  // wrong data.
  EXPECT_DEATH((void)graph.AddNode("x", std::make_shared<OtherExec>()),
               "graph node does not take the graph's data type");
}

}  // namespace
}  // namespace graph
