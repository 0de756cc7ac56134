/*
 * Checks that broker ids count up from one, that closing the broker closes the stream it shares,
 * and which network names DialGRPC accepts, with no server or peer running.
 */
#include "plugin/broker.h"

#include <gtest/gtest.h>

#include "plugin/broker_stream.h"

namespace plugin {
namespace {

TEST(BrokerTest, IdsStartAtOneAndNeverRepeat) {
  auto broker = std::make_shared<Broker>(std::make_shared<BrokerServer>(), std::nullopt, UnixSocketConfig{},
                                         logging::Logger());
  EXPECT_EQ(broker->NextId(), 1u);
  EXPECT_EQ(broker->NextId(), 2u);
  EXPECT_EQ(broker->NextId(), 3u);
}

TEST(BrokerTest, ClosedStreamRefusesBothDirections) {
  auto stream = std::make_shared<BrokerServer>();
  auto broker = std::make_shared<Broker>(stream, std::nullopt, UnixSocketConfig{}, logging::Logger());
  broker->Close();
  broker->Close();  // idempotent
  // No StartStream call serves these queues, so only the close lets the two calls return; on open
  // queues each would wait for a peer without end.
  EXPECT_EQ(stream->Send(ConnInfo()).message(), "broker closed");
  EXPECT_EQ(stream->Recv().status().message(), "broker closed");
  broker->Run();  // returns at once on a closed stream
}

TEST(DialGRPCTest, RefusesUnknownNetworks) {
  auto conn = DialGRPC("udp", "127.0.0.1:1", std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().message(), "unknown address type: 127.0.0.1:1");
  EXPECT_TRUE(DialGRPC("unix", "/nonexistent/socket", std::nullopt).ok());  // connects lazily
}

}  // namespace
}  // namespace plugin
