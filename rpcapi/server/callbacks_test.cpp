/*
 * Tests the host callbacks against real gRPC servers, in two groups. The fixture runs a host that
 * can hang beside a policy service that makes a callback while it serves a call, both on one
 * in-process server; its tests check deadlines and cancellation. The last test scripts the host's
 * replies over a Unix socket and checks the values, errors and requests that result. Server
 * threads and the test share the hosts' state, so it is guarded by a mutex or atomic, and tests
 * wait for counted events instead of sleeping.
 */
#include "rpcapi/server/callbacks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "grpctracing/call_context.h"
#include "proto/policy.grpc.pb.h"
#include "valuecodec/value_msgpack.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// Generous bounds: they only keep a broken build from hanging the test.
constexpr auto kWait = 30s;

// The host's callback service: answers at once, or (while `hang`) never:
// until the plugin's call is cancelled or a minute has passed.
class Host final : public proto::CallbackService::Service {
 public:
  grpc::Status GetResources(grpc::ServerContext* sc, const proto::GetResourcesRequest*,
                            proto::GetResourcesResponse*) override {
    return serve(sc);
  }
  grpc::Status GetDataSource(grpc::ServerContext* sc, const proto::GetDataSourceRequest*,
                             proto::GetDataSourceResponse*) override {
    return serve(sc);
  }

  // Affects calls that have not yet read the flag; one already hanging goes on until it is
  // cancelled or reaches its limit.
  void SetHang(bool hang) { hang_ = hang; }
  // Waits until `n` calls have arrived, or have ended cancelled.
  bool WaitArrived(int n) {
    return waitFor([&] { return arrived_ >= n; });
  }
  // The count is a running total over the life of the host, so a test that makes several calls
  // must ask for 1, then 2, and so on.
  bool WaitCancelled(int n) {
    return waitFor([&] { return cancelled_ >= n; });
  }
  // The deadline of the latest call to arrive, as the server saw it; the epoch if none has arrived
  // yet.
  std::chrono::system_clock::time_point LastDeadline() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastDeadline_;
  }

 private:
  grpc::Status serve(grpc::ServerContext* sc) {
    // Recorded before the hang, so that a test can see the arrival while the handler is still
    // blocked.
    notify([&] {
      ++arrived_;
      lastDeadline_ = sc->deadline();
    });
    if (!hang_) return grpc::Status::OK;
    // The limit is longer than kWait, so a test waiting for a cancellation that never comes fails
    // after 30 seconds, before the handler gives up at 60.
    const auto limit = std::chrono::steady_clock::now() + 1min;
    while (!sc->IsCancelled() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    // A handler that left the loop because of the limit is not counted, so WaitCancelled cannot
    // mistake giving up for a cancellation.
    if (sc->IsCancelled()) notify([&] { ++cancelled_; });
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "host gave up");
  }
  // Applies the change and wakes the waiters under one lock. A waiter therefore either sees the
  // change when it first tests its condition or is already waiting when the wake-up comes.
  template <typename F>
  void notify(F change) {
    std::lock_guard<std::mutex> lock(mu_);
    change();
    cv_.notify_all();
  }
  // Returns the condition's last value: false means it still did not hold after kWait. The
  // condition runs with mu_ held, so it may read the guarded fields but must not lock.
  template <typename P>
  bool waitFor(P done) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, done);
  }

  // Atomic because serve reads it without mu_, which it must not hold while it hangs: the test
  // could not read the counters meanwhile.
  std::atomic<bool> hang_{true};
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;                                     // guarded by mu_
  int cancelled_ = 0;                                   // guarded by mu_
  std::chrono::system_clock::time_point lastDeadline_;  // guarded by mu_
};

// A policy service whose EvaluateResource makes one GetResources callback
// for the host's call and hands its outcome to the test.
struct Relay final : public proto::Policy::Service {
  // Good for one call per Relay: setting the promise a second time would throw.
  grpc::Status EvaluateResource(grpc::ServerContext* sc, const proto::PolicyEvaluateResourceRequest*,
                                proto::PolicyEvaluateResourceResponse*) override {
    const lang::Callbacks callbacks = newHostCallbacks(host.load(), 7, stats.load());
    auto result = callbacks.GetResources(grpctracing::WithIncomingCall(common::Context::Background(), sc), "vpc",
                                         value::EmptyObjectVal());
    // Handed over by promise because a caller that has cancelled no longer receives this handler's
    // reply.
    outcome.set_value(result.status());
    return grpc::Status::OK;
  }

  // Set after the server starts (the host stub needs its channel), read by
  // server threads: atomic, as gRPC's hand-off is invisible to the race detector.
  std::atomic<proto::CallbackService::StubInterface*> host = nullptr;  // borrowed
  std::atomic<Stats*> stats = nullptr;                                 // borrowed
  std::promise<common::Status> outcome;
};

// Both services share one server and one channel. The stub needs the channel and the channel needs
// the running server, so the relay gets its pointers last. The server is declared after the
// services it uses and is thus destroyed before them.
class CallbacksTest : public ::testing::Test {
 protected:
  CallbacksTest() {
    grpc::ServerBuilder builder;
    builder.RegisterService(&host_);
    builder.RegisterService(&relay_);
    server_ = builder.BuildAndStart();
    channel_ = server_->InProcessChannel(grpc::ChannelArguments());
    hostStub_ = proto::CallbackService::NewStub(channel_);
    relay_.host = hostStub_.get();
    relay_.stats = &stats_;
  }
  // Handlers still running after kWait are cancelled, which also ends a hanging host.
  ~CallbacksTest() override { server_->Shutdown(std::chrono::system_clock::now() + kWait); }

  lang::Callbacks callbacks() { return newHostCallbacks(hostStub_.get(), 7, &stats_); }

  Host host_;
  Stats stats_{logging::Logger(logging::LoggerOptions{.Output = std::make_shared<logging::StringWriter>()})};
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<proto::CallbackService::Stub> hostStub_;
  Relay relay_;
  std::unique_ptr<grpc::Server> server_;
};

// The host hangs by default, so only the one-second deadline can end each callback. The test
// checks both ends: the caller gets a wrapped error, and the host sees its call cancelled.
TEST_F(CallbacksTest, AHostThatNeverAnswersEndsAtTheDeadline) {
  const lang::Callbacks cb = callbacks();
  const struct {
    const char* name;
    // Both callbacks have this type, so one loop can run them through the same checks.
    const decltype(lang::Callbacks::GetResources)& call;
    const char* wrap;
  } cases[] = {
      {"GetResources", cb.GetResources, "failed to get resources: "},
      {"GetDataSource", cb.GetDataSource, "failed to fetch data: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.call(common::Context::Background().WithTimeout(1s), "vpc", value::EmptyObjectVal());
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.status().message(), StartsWith(c.wrap));
    // The host is shared by the cases: the first waits for a total of 1 cancellation, the second
    // for 2.
    EXPECT_TRUE(host_.WaitCancelled(++n)) << "the host's side of the call was never cancelled";
  }
}

// Checks the deadline the host receives, first for a context that has none and then for one that
// ends sooner than the default. The host answers at once, so no time is spent waiting.
TEST_F(CallbacksTest, WithoutADeadlineTheDefaultOneApplies) {
  host_.SetHang(false);
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(callbacks().GetResources(common::Context::Background(), "vpc", value::EmptyObjectVal()).ok());
  // The wire rounds a timeout up to its unit.
  constexpr auto kRounding = 1s;
  const auto deadline = host_.LastDeadline();
  // With a default of 5 minutes, the deadline must lie at least 4 minutes after the start. The
  // spare minute allows for the conversion between clocks and the wire.
  EXPECT_GE(deadline, before + kCallbackTimeout - 1min);
  EXPECT_LE(deadline, std::chrono::system_clock::now() + kCallbackTimeout + kRounding);
  // An earlier deadline of the evaluation is kept.
  ASSERT_TRUE(
      callbacks().GetResources(common::Context::Background().WithTimeout(kWait), "vpc", value::EmptyObjectVal()).ok());
  // At most about 31 seconds from now, far below the 5 minutes that would show the default had
  // replaced the caller's deadline.
  EXPECT_LE(host_.LastDeadline(), std::chrono::system_clock::now() + kWait + kRounding);
}

// Follows a cancellation through two calls: the test cancels its call to the relay, and the
// relay's callback to the hanging host must end with it.
TEST_F(CallbacksTest, CancellingTheHostsCallEndsItsCallbacks) {
  auto relayStub = proto::Policy::NewStub(channel_);
  grpc::ClientContext call;  // no deadline: only the cancellation can end the callback early
  proto::PolicyEvaluateResourceResponse response;
  // Runs on its own thread because the call blocks until it is cancelled.
  auto done = std::async(std::launch::async, [&] { return relayStub->EvaluateResource(&call, {}, &response); });
  // Cancelling before the callback has reached the host could end the outer call first, and the
  // test would then prove nothing about the callback.
  ASSERT_TRUE(host_.WaitArrived(1));
  call.TryCancel();
  EXPECT_EQ(done.get().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(host_.WaitCancelled(1)) << "the callback outlived the host's call";
  // The client sees CANCELLED without waiting for the relay's handler, so the outcome may arrive
  // later and needs a bounded wait of its own.
  auto outcome = relay_.outcome.get_future();
  ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
  EXPECT_THAT(outcome.get().message(), StartsWith("failed to get resources: "));
}

// Encodes with the same dynamic type as the callbacks, so that the bytes can serve as replies and
// be compared with the requests. The result is not checked: pass only values that can be encoded.
std::string encode(const value::Value& v) { return *valuecodec::MarshalValue(v, value::Type::DynamicPseudoType()); }

// A host that answers every callback with the reply the test set, and keeps
// the requests it saw.
class ScriptedHost final : public proto::CallbackService::Service {
 public:
  grpc::Status GetResources(grpc::ServerContext*, const proto::GetResourcesRequest* request,
                            proto::GetResourcesResponse* response) override {
    // Held for the whole handler, so request, reply and status belong to the same call.
    std::lock_guard<std::mutex> lock(mu);
    resourcesSeen = *request;
    *response = resources;
    return status;
  }
  grpc::Status GetDataSource(grpc::ServerContext*, const proto::GetDataSourceRequest* request,
                             proto::GetDataSourceResponse* response) override {
    std::lock_guard<std::mutex> lock(mu);
    dataSourceSeen = *request;
    *response = dataSource;
    return status;
  }

  // The test sets the replies and reads the requests under mu: the server's
  // threads use them, and gRPC's hand-off is invisible to the race detector.
  std::mutex mu;
  grpc::Status status;
  proto::GetResourcesResponse resources;
  proto::GetDataSourceResponse dataSource;
  proto::GetResourcesRequest resourcesSeen;
  proto::GetDataSourceRequest dataSourceSeen;
};

// The host's answers as the engine receives them.
TEST(CallbackAnswersTest, HostAnswersBecomeValuesOrErrors) {
  ScriptedHost host;
  // Over a socket: an in-process channel hands the reply's bytes between
  // threads in ways the race detector cannot see.
  char dir[] = "/tmp/zv-callbacks-XXXXXX";
  // Replaces the X's in place, which is why the path is a writable array. A new directory keeps
  // parallel runs from sharing a socket.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string address = std::string("unix:") + dir + "/host.sock";
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&host);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  auto stub = proto::CallbackService::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  Stats stats{logging::Logger(logging::LoggerOptions{.Output = std::make_shared<logging::StringWriter>()})};
  const lang::Callbacks cb = newHostCallbacks(stub.get(), 7, &stats);
  const value::Value vpc = value::ObjectVal({{"id", value::StringVal("vpc-1")}});
  const value::Value filter = value::ObjectVal({{"cidr", value::StringVal("10.0.0.0/16")}});
  const common::Context ctx = common::Context::Background().WithTimeout(kWait);

  struct Case {
    const char* name;
    std::vector<std::string> results;
    bool partial;
    std::optional<value::Value> want;  // none: an error starting with wantError
    std::string wantError;
  };
  // The last case sets partial on a reply that cannot be decoded and expects the error, which pins
  // the order: decode first, then look at partial.
  const Case resources[] = {
      {"two results", {encode(vpc), encode(vpc)}, false, value::ListVal({vpc, vpc}), ""},
      {"no results", {}, false, value::ListValEmpty(value::Type::DynamicPseudoType()), ""},
      {"partial", {encode(vpc)}, true, value::DynamicVal(), ""},
      {"partial and undecodable", {"\xc1"}, true, std::nullopt, "failed to unserialize attributes: "},
  };
  for (const Case& c : resources) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(host.mu);
      // Results are appended, so those of the previous case must be cleared first.
      host.resources.Clear();
      for (const std::string& r : c.results) host.resources.add_results(r);
      host.resources.set_partial(c.partial);
    }
    auto got = cb.GetResources(ctx, "vpc", filter);
    // Taken only once the callback has returned: the handler locks the same mutex, so holding it
    // during the call would block both until the deadline.
    std::lock_guard<std::mutex> lock(host.mu);
    EXPECT_EQ(host.resourcesSeen.type(), "vpc");
    EXPECT_EQ(host.resourcesSeen.evaluation_request_id(), 7u);
    EXPECT_EQ(host.resourcesSeen.attributes(), encode(filter));
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_TRUE(got->RawEquals(*c.want)) << got->GoString();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(got.status().message(), StartsWith(c.wantError));
    }
  }

  {
    std::lock_guard<std::mutex> lock(host.mu);
    // Paired with bytes that cannot be decoded, to show that a deferred reply succeeds without its
    // result being read.
    host.dataSource.set_deferred(true);
    host.dataSource.set_result("\xc1");
  }
  auto deferred = cb.GetDataSource(ctx, "ami", filter);
  ASSERT_TRUE(deferred.ok());
  EXPECT_TRUE(deferred->RawEquals(value::DynamicVal()));
  {
    std::lock_guard<std::mutex> lock(host.mu);
    EXPECT_EQ(host.dataSourceSeen.config(), encode(filter));
    EXPECT_EQ(host.dataSourceSeen.evaluation_request_id(), 7u);
    host.dataSource.set_deferred(false);
    host.dataSource.set_result(encode(vpc));
  }
  auto read = cb.GetDataSource(ctx, "ami", filter);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->RawEquals(vpc));

  {
    std::lock_guard<std::mutex> lock(host.mu);
    // The replies set earlier stay in place, yet both callbacks must now fail: the status decides
    // before the response is looked at.
    host.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "host busy");
  }
  EXPECT_EQ(cb.GetResources(ctx, "vpc", filter).status().message(), "failed to get resources: host busy");
  EXPECT_EQ(cb.GetDataSource(ctx, "ami", filter).status().message(), "failed to fetch data: host busy");
  // The server is stopped before its socket's directory is removed.
  server->Shutdown(std::chrono::system_clock::now() + kWait);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace server
