/*
 * Checks the plugin object without a host: which entry points refuse, when the service object
 * comes into being, and what the shutdown log holds when there is none. The log goes as JSON to a
 * writer in memory, and the tests look for pieces of its text.
 */
#include "rpcapi/server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rpcapi/server/grpc_server.h"

namespace server {
namespace {

using ::testing::HasSubstr;

TEST(ServerTest, RefusesEverythingButTheGRPCServerSide) {
  Server s{logging::Logger()};
  EXPECT_EQ(s.NetRPCServer().message(), "net/rpc plugin protocol not supported");
  EXPECT_EQ(s.NetRPCClient().message(), "net/rpc plugin protocol not supported");
  auto client = s.GRPCClient(common::Context::Background(), nullptr, nullptr);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.status().message(), "not implemented");
}

TEST(ServerTest, RegistersThePolicyService) {
  Server s{logging::Logger()};
  EXPECT_EQ(s.GrpcServer, nullptr);
  grpc::ServerBuilder builder;
  // The builder never starts a server, so this covers creation and registration only, and no port
  // is opened.
  ASSERT_TRUE(s.GRPCServer(nullptr, builder).ok());
  ASSERT_NE(s.GrpcServer, nullptr);
}

TEST(ServerTest, ShutdownSummaryBeforeAnyEvaluation) {
  for (const logging::Level level : {logging::Level::Info, logging::Level::Debug}) {
    auto out = std::make_shared<logging::StringWriter>();
    Server s{logging::Logger(logging::LoggerOptions{
        .Name = "zvpolicy-plugin", .Level = level, .Output = out, .JSONFormat = true})};
    // GRPCServer was not called, so the pointer is null and the summary comes from
    // logShutdownWithoutServer, with its fixed count of zero.
    s.LogShutdown();
    const std::string lines = out->Take();
    EXPECT_THAT(lines, HasSubstr("\"@message\":\"plugin stopped\""));
    EXPECT_THAT(lines, HasSubstr("\"evaluations\":0"));
    // The memory line comes after the summary, and only at Debug.
    const size_t memstats = lines.find("\"@message\":\"memstats\"");
    if (level == logging::Level::Debug) {
      ASSERT_NE(memstats, std::string::npos);
      EXPECT_GT(memstats, lines.find("plugin stopped"));
      EXPECT_THAT(lines, HasSubstr("\"phase\":\"shutdown\""));
    } else {
      EXPECT_EQ(memstats, std::string::npos);
    }
  }
}

}  // namespace
}  // namespace server
