#include "qcf/tree_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qcf {
namespace {

struct Counted {
  explicit Counted(int* live, std::string text = "") : live_(live), Text(std::move(text)) { ++*live_; }
  ~Counted() { --*live_; }
  int* live_;
  std::string Text;
  std::shared_ptr<const Counted> Child;
};

// Nodes outlive the parser's handle, are destroyed one by one as their last
// owner goes (a node's children with it), and each keeps its own counts, so
// shared_ptr operations on them behave as with make_shared.
TEST(TreeArenaTest, NodesOutliveTheHandleAndDieWithTheirOwners) {
  int live = 0;
  std::shared_ptr<const Counted> root, other;
  {
    TreeArena::Handle arena;
    auto child = arena.get()->Make<Counted>(&live, std::string(100, 'c'));
    auto parent = arena.get()->Make<Counted>(&live, "parent");
    parent->Child = child;
    root = parent;
    other = arena.get()->Make<Counted>(&live, "other");
    EXPECT_EQ(root.use_count(), 2);
  }
  EXPECT_EQ(live, 3);
  EXPECT_EQ(root->Child->Text, std::string(100, 'c'));
  root.reset();
  EXPECT_EQ(live, 1);
  EXPECT_EQ(other->Text, "other");
  std::weak_ptr<const Counted> watch = other;
  other.reset();
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(watch.expired());
}

// Many nodes of mixed sizes and alignments, more than one chunk holds, and
// one larger than any chunk: each keeps its own memory.
TEST(TreeArenaTest, ChunksGrowAndLargeNodesFit) {
  struct alignas(32) Wide {
    char bytes[300 * 1024];
  };
  int live = 0;
  std::vector<std::shared_ptr<Counted>> nodes;
  std::shared_ptr<Wide> wide;
  {
    TreeArena::Handle arena;
    for (int i = 0; i < 20000; ++i) nodes.push_back(arena.get()->Make<Counted>(&live, std::to_string(i)));
    wide = arena.get()->Make<Wide>();
    EXPECT_GE(arena.get()->ReservedBytes(), sizeof(Wide));
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 32, 0u);
  wide->bytes[sizeof(Wide::bytes) - 1] = 1;
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(nodes[i]->Text, std::to_string(i));
  nodes.clear();
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace qcf
