/*
 * Pins down the blocking and closing rules of Chan and Event, using short timeouts and helper
 * threads where a call has to wait for another.
 */
#include "plugin/chan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace plugin {
namespace {

using namespace std::chrono_literals;
using Status = Chan<std::string>::RecvStatus;

TEST(ChanTest, BufferedKeepsOrderAndRefusesWhenFull) {
  Chan<std::string> ch(2);
  EXPECT_TRUE(ch.Send("a"));
  EXPECT_TRUE(ch.TrySend("b"));
  EXPECT_FALSE(ch.TrySend("c"));  // full: dropped, not queued
  std::string got;
  EXPECT_EQ(ch.RecvFor(got, 1s), Status::kValue);
  EXPECT_EQ(got, "a");
  EXPECT_EQ(ch.Recv(), "b");
  // Both values were taken, so the open, empty queue reports a timeout and not a close.
  EXPECT_EQ(ch.RecvFor(got, 10ms), Status::kTimeout);
}

TEST(ChanTest, CloseWinsOverQueuedItems) {
  Chan<std::string> ch(4);
  ASSERT_TRUE(ch.Send("queued"));
  ch.Close();
  std::string got = "untouched";
  EXPECT_EQ(ch.RecvFor(got, 1s), Status::kClosed);
  EXPECT_EQ(got, "untouched");
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_FALSE(ch.Send("late"));
  EXPECT_FALSE(ch.TrySend("late"));
}

TEST(ChanTest, UnbufferedSendReturnsOnceTaken) {
  Chan<std::string> ch;
  // Capacity 0 makes TrySend fail before it queues anything, so the next Send gets ticket 1.
  EXPECT_FALSE(ch.TrySend("x"));  // nobody can take it without waiting
  std::thread receiver([&] { EXPECT_EQ(ch.Recv(), "x"); });
  EXPECT_TRUE(ch.Send("x"));
  receiver.join();
  // A sender blocked on an unbuffered channel learns of the close.
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    ch.Close();
  });
  // This send holds ticket 2 while one value has been taken, so the close makes it return false.
  EXPECT_FALSE(ch.Send("never taken"));
  closer.join();
}

TEST(EventTest, WaitersSeeTheSignal) {
  Event e;
  EXPECT_FALSE(e.WaitFor(10ms));
  std::thread setter([&] { e.Set(); });
  e.Wait();
  setter.join();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.WaitFor(0ms));
}

}  // namespace
}  // namespace plugin
