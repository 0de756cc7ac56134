/*
 * Drives the tracer through its process-wide provider: a test installs an exporter, ends some
 * spans, shuts the provider down and then looks at what the exporter or the error handler
 * received. The provider is shared state, so a test that installs one also shuts it down, and the
 * first test asserts that none is left over. One exporter copies batches into a vector of the
 * test; the other blocks inside the export, so that the queue behind it fills and shutdown has
 * something to cancel.
 */
#include "common/tracing.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/context.h"

namespace tracing {
namespace {

class MemoryExporter : public SpanExporter {
 public:
  // Both pointers are borrowed: the vector and the mutex must outlive the provider, so the tests
  // shut it down before these locals go out of scope.
  explicit MemoryExporter(std::vector<SpanRecord>* out, std::mutex* mu) : out_(out), mu_(mu) {}
  void Export(const std::vector<SpanRecord>& batch) override {
    std::lock_guard lock(*mu_);
    out_->insert(out_->end(), batch.begin(), batch.end());
  }

 private:
  std::vector<SpanRecord>* out_;
  std::mutex* mu_;
};

TEST(TracingTest, WithoutProviderSpansAreNoOpsThatKeepTheParentContext) {
  ASSERT_FALSE(ProviderInstalled());
  SpanContext remote;
  remote.traceId[0] = 1;
  remote.spanId[0] = 2;
  remote.remote = true;
  // The remote context is wrapped in a span only to serve as a parent. With no provider, StartSpan
  // has to pass its trace id on unchanged.
  auto ctx = common::Context::Background().WithSpan(Span::FromContext(remote));
  Span s = StartSpan(ctx, "policy.test");
  EXPECT_FALSE(s.IsRecording());
  EXPECT_EQ(s.Context().TraceIdHex(), remote.TraceIdHex());
  // There is no expectation on these two calls; they only have to be harmless on a span that does
  // not record.
  s.SetAttribute("k", int64_t{1});
  s.End();
}

TEST(TracingTest, RecordedSpansReachTheExporterOnShutdown) {
  std::vector<SpanRecord> got;
  std::mutex mu;
  InstallProvider(std::make_unique<MemoryExporter>(&got, &mu));
  auto root = common::Context::Background();
  Span parent = StartSpan(root, "policy.parent", {{"policy.files.count", int64_t{3}}});
  Span child = StartSpan(root.WithSpan(parent), "policy.child");
  child.SetAttribute("policy.node.key", std::string("a"));
  child.RecordError("boom");
  child.SetStatus(StatusCode::kError, "boom");
  child.End();
  // Ending twice must export once: a second record would make the size below 3.
  child.End();
  parent.End();
  // Shutdown delivers what is still queued, so the results are read only after it returns.
  ASSERT_TRUE(ShutdownProvider(std::chrono::seconds(5)).ok());
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 2u);
  // Records arrive in the order the spans ended: the child is got[0] and the parent got[1].
  EXPECT_EQ(got[0].name, "policy.child");
  EXPECT_EQ(got[0].parent.SpanIdHex(), parent.Context().SpanIdHex());
  EXPECT_EQ(got[0].context.TraceIdHex(), parent.Context().TraceIdHex());
  EXPECT_EQ(got[0].status, StatusCode::kError);
  EXPECT_EQ(got[0].errors.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(got[1].attributes[0].value), 3);
}

// An exporter that is stuck until its context ends (a dead collector), or
// for good when it ignores cancellation; it signals when the first export began.
class StuckExporter : public SpanExporter {
 public:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;  // GUARDED_BY(mu)
    bool open = false;     // GUARDED_BY(mu)
  };
  StuckExporter(std::shared_ptr<Gate> gate, bool honoursCancel) : gate_(std::move(gate)), honoursCancel_(honoursCancel) {}

  common::Status ExportSpans(const common::Context& ctx, const std::vector<SpanRecord>&) override {
    {
      // The lock is released before the waits below, so that a test waiting for entered can go on
      // while the export is stuck.
      std::lock_guard lock(gate_->mu);
      gate_->entered = true;
      gate_->cv.notify_all();
    }
    if (honoursCancel_) {
      // The hour is only an upper bound; cancelling the context ends the wait early, and its error
      // becomes the result of the export.
      ctx.WaitCancelled(std::chrono::hours(1));
      return ctx.Err();
    }
    std::unique_lock lock(gate_->mu);
    gate_->cv.wait(lock, [this] { return gate_->open; });
    return common::OkStatus();
  }

 private:
  // Shared with the fixture, because an abandoned export thread may still use the gate after the
  // fixture is gone.
  std::shared_ptr<Gate> gate_;
  bool honoursCancel_;
};

class StuckCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetErrorHandler([this](std::string_view m) {
      std::lock_guard lock(mu_);
      reported_.emplace_back(m);
    });
  }
  // The handler captures the fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { SetErrorHandler(nullptr); }

  // Ends one span, waits until the exporter holds it, then ends `more`.
  void endSpans(int more) {
    // Waiting until the exporter has taken the first span makes the later counts exact: from then
    // on nothing leaves the queue.
    StartSpan(common::Context::Background(), "policy.first").End();
    {
      std::unique_lock lock(gate_->mu);
      gate_->cv.wait(lock, [this] { return gate_->entered; });
    }
    for (int i = 0; i < more; ++i) StartSpan(common::Context::Background(), "policy.node.execute").End();
  }

  ProviderOptions small() {
    ProviderOptions o;
    // With batches of one span the stuck exporter holds exactly one and four more fit in the
    // queue. The export timeout is far longer than the test, so that only shutdown can end the
    // export.
    o.batch.maxQueueSize = 4;
    o.batch.maxExportBatchSize = 1;
    o.batch.exportTimeout = std::chrono::hours(1);
    return o;
  }

  std::shared_ptr<StuckExporter::Gate> gate_ = std::make_shared<StuckExporter::Gate>();
  std::mutex mu_;
  std::vector<std::string> reported_;  // GUARDED_BY(mu_)
};

TEST_F(StuckCollectorTest, FullQueueDropsAndCountsAndShutdownCancelsTheExport) {
  InstallProvider(std::make_unique<StuckExporter>(gate_, true), small());
  endSpans(49);  // the exporter holds one, the queue four
  // Of the 49 later spans 4 are queued, which leaves 49 - 4 = 45 dropped.
  EXPECT_EQ(DroppedSpans(), 45u);
  common::Status st = ShutdownProvider(std::chrono::seconds(1));
  EXPECT_EQ(st.message(), "context deadline exceeded");
  std::lock_guard lock(mu_);
  // The handler hears of the cancelled export first and of the dropped total after it, while the
  // status of the shutdown names its own deadline.
  EXPECT_EQ(reported_, (std::vector<std::string>{"failed to export spans: context canceled",
                                                 "dropped 45 spans: the export queue was full"}));
}

TEST_F(StuckCollectorTest, ShutdownGivesUpOnAnExporterThatIgnoresCancellation) {
  InstallProvider(std::make_unique<StuckExporter>(gate_, false), small());
  endSpans(2);
  // The exporter returns only once the gate opens, so shutdown has to come back by its own
  // deadline and still uninstall the provider.
  EXPECT_EQ(ShutdownProvider(std::chrono::milliseconds(300)).message(), "context deadline exceeded");
  EXPECT_FALSE(ProviderInstalled());
  // Setting open under the mutex keeps the waiting thread from missing the change between its
  // check and its sleep.
  std::lock_guard lock(gate_->mu);
  gate_->open = true;  // the abandoned export thread finishes on its own
  gate_->cv.notify_all();
}

TEST(TracingTest, SpanKindsAndTheResourceReachTheExporter) {
  std::vector<SpanRecord> got;
  std::mutex mu;
  ProviderOptions o;
  o.resource.attributes = {{"service.name", std::string("zvpolicy-plugin")}};
  InstallProvider(std::make_unique<MemoryExporter>(&got, &mu), o);
  StartSpan(common::Context::Background(), "proto.Policy/Setup", {}, "grpctracing", SpanKind::kServer).End();
  ASSERT_TRUE(ShutdownProvider(std::chrono::seconds(5)).ok());
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, SpanKind::kServer);
  // Checked with an assertion because the next line dereferences it.
  ASSERT_TRUE(got[0].resource);
  EXPECT_EQ(std::get<std::string>(got[0].resource->attributes[0].value), "zvpolicy-plugin");
}

}  // namespace
}  // namespace tracing
