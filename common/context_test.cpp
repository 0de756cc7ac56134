/*
 * Checks context behaviour through its public calls: how cancellation spreads from parent to
 * child, which deadline wins, how a blocked wait ends, and how typed values are looked up. Each
 * test builds its own contexts from the background one, so they share no state.
 */
#include "common/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ContextTest, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = Context::Background().WithCancel();
  auto [child, cancelChild] = parent.WithCancel();
  std::atomic<int> calls{0};
  child.OnCancel([&] { ++calls; });
  EXPECT_FALSE(child.Cancelled());
  EXPECT_TRUE(child.Err().ok());
  cancel();
  // The second call finds the flag set and returns early, which is why calls stays at 1 below.
  cancel();
  EXPECT_TRUE(parent.Cancelled());
  EXPECT_TRUE(child.Cancelled());
  EXPECT_EQ(child.Err().message(), "context canceled");
  EXPECT_EQ(calls.load(), 1);
  child.OnCancel([&] { ++calls; });  // already cancelled: runs at once
  EXPECT_EQ(calls.load(), 2);
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = Context::Background().WithCancel();
  cancel();
  // Takes the branch where the new child copies the cancelled flag instead of registering with its
  // parent.
  auto [child, unused] = parent.WithCancel();
  EXPECT_TRUE(child.Cancelled());
}

TEST(ContextTest, DeadlineKeepsTheEarlierOne) {
  auto now = Clock::now();
  Context a = Context::Background().WithDeadline(now - std::chrono::seconds(1));
  Context b = a.WithDeadline(now + std::chrono::hours(1));
  EXPECT_EQ(*b.Deadline(), now - std::chrono::seconds(1));
  EXPECT_TRUE(b.Cancelled());
  EXPECT_EQ(b.Err().message(), "context deadline exceeded");
}

TEST(ContextTest, WaitCancelledWakesOnCancel) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread t([c = cancel] { c(); });
  // Holds whether the thread cancels before or during the wait, since the predicate is checked
  // first; the minute only bounds a failure.
  EXPECT_TRUE(ctx.WaitCancelled(std::chrono::minutes(1)));
  t.join();
}

TEST(ContextTest, ValuesAreFoundByTypeAndKeptByChildren) {
  struct Call {
    int id;
  };
  struct Other {
    int id;
  };
  const Context root = Context::Background();
  EXPECT_EQ(root.Value<Call>(), nullptr);
  const Context first = root.WithValue(std::make_shared<const Call>(Call{1}));
  const Context second = first.WithValue(std::make_shared<const Other>(Other{2})).WithTimeout(std::chrono::hours(1));
  // ASSERT stops the test here, before a null pointer is dereferenced below.
  ASSERT_NE(second.Value<Call>(), nullptr);
  EXPECT_EQ(second.Value<Call>()->id, 1);
  EXPECT_EQ(second.Value<Other>()->id, 2);
  EXPECT_EQ(first.Value<Other>(), nullptr);  // a child's value never reaches its parent
  // The newest value of a type hides the older one.
  EXPECT_EQ(second.WithValue(std::make_shared<const Call>(Call{3})).Value<Call>()->id, 3);
  EXPECT_EQ(root.Value<Call>(), nullptr);
}

}  // namespace
}  // namespace common
