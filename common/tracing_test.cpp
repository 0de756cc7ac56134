#include "common/tracing.h"

#include <mutex>

#include <gtest/gtest.h>

#include "common/context.h"

namespace tracing {
namespace {

class MemoryExporter : public SpanExporter {
 public:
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
  auto ctx = common::Context::Background().WithSpan(Span::FromContext(remote));
  Span s = StartSpan(ctx, "policy.test");
  EXPECT_FALSE(s.IsRecording());
  EXPECT_EQ(s.Context().TraceIdHex(), remote.TraceIdHex());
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
  child.End();
  parent.End();
  ASSERT_TRUE(ShutdownProvider(std::chrono::seconds(5)).ok());
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "policy.child");
  EXPECT_EQ(got[0].parent.SpanIdHex(), parent.Context().SpanIdHex());
  EXPECT_EQ(got[0].context.TraceIdHex(), parent.Context().TraceIdHex());
  EXPECT_EQ(got[0].status, StatusCode::kError);
  EXPECT_EQ(got[0].errors.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(got[1].attributes[0].value), 3);
}

}  // namespace
}  // namespace tracing
