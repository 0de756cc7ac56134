/*
 * Drives Stats directly with made-up calls and reads the result back from a JSON log kept in
 * memory. The tests cover the limits on repeated reports, the totals in the shutdown line, the
 * memory checkpoints and the heap figure itself. Taking the text also empties the writer, so each
 * later check sees only the lines logged since the one before.
 */
#include "rpcapi/server/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace server {
namespace {

using ::testing::HasSubstr;
using types::EvaluateResult;

// The smallest record logEvaluateDone accepts: the template needs nothing but a Diagnostics member
// to loop over.
struct Detail {
  qcf::Diagnostics Diagnostics;
};

// Moves on by one character after a match, so overlapping matches would count too. An empty search
// text would match at each position.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class StatsTest : public ::testing::Test {
 protected:
  logging::Logger logger(logging::Level level) {
    return logging::Logger(logging::LoggerOptions{.Name = "zvpolicy-plugin", .Level = level, .Output = out_,
                                                  .JSONFormat = true});
  }
  // Gives two records, the first without diagnostics, the second with a warning followed by an
  // error. The warning comes first so that a report naming "w" would show that severity was
  // ignored when the first error was picked.
  std::vector<Detail> erroring(const std::string& summary) {
    Detail d;
    // Copied out of the pointer because the severity has to be changed before the diagnostic is
    // appended.
    qcf::Diagnostic warning = *qcf::NewError("w", "", std::nullopt);
    warning.Severity = qcf::DiagnosticSeverity::kWarning;
    d.Diagnostics.Append(std::move(warning));
    d.Diagnostics.Append(qcf::NewError(summary, "", std::nullopt));
    return {Detail{}, d};
  }
  std::shared_ptr<logging::StringWriter> out_ = std::make_shared<logging::StringWriter>();
};

TEST_F(StatsTest, EvaluationErrorsAreReportedOnceAndCountedAlways) {
  Stats stats(logger(logging::Level::Info));
  const auto start = Clock::now();
  // All thousand calls carry the same summary, so they add 1000 to the error count but use only
  // one report.
  for (int i = 0; i < 1000; ++i) stats.logEvaluateDone("resource", "aws_s3_bucket", start, EvaluateResult::kError, erroring("same"));
  for (int i = 0; i < 7; ++i) {
    stats.logEvaluateDone("resource", "t", start, EvaluateResult::kError, erroring("summary " + std::to_string(i)));
  }
  // An error result without an error diagnostic has a fixed summary.
  stats.logEvaluateDone("module", "m", start, EvaluateResult::kError, std::vector<Detail>{});
  stats.logEvaluateDone("provider", "p", start, EvaluateResult::kAllow, std::vector<Detail>{});
  // Takes the other path: it is counted as rpc_error and logged at once, outside the limit on
  // evaluation errors.
  stats.logEvaluateFailure("resource", "r", start, common::Status::Error("zorvane policy not setup"));
  stats.setSetupMs(12);
  stats.logShutdown();

  const std::string lines = out_->Take();
  // "same" and four more: five distinct summaries in all, so neither the
  // last two nor the fixed one get through.
  EXPECT_EQ(count(lines, "\"policy evaluation errored\""), 5u);
  EXPECT_EQ(count(lines, "\"summary\":\"same\""), 1u);
  EXPECT_THAT(lines, HasSubstr("\"note\":\"further identical errors suppressed; totals in shutdown summary\""));
  EXPECT_THAT(lines, HasSubstr("\"@message\":\"evaluate rpc failed\""));
  EXPECT_THAT(lines, HasSubstr("\"error\":\"zorvane policy not setup\""));
  // 1000 repeats, 7 numbered summaries, 1 without diagnostics, 1 allowed and 1 failed call make
  // 1010.
  EXPECT_THAT(lines, HasSubstr("\"evaluations\":1010"));
  // The 1008 errors are 1000 + 7 + 1, so calls whose report was held back are still counted.
  EXPECT_THAT(lines, HasSubstr("\"results\":{\"allow\":1,\"error\":1008,\"rpc_error\":1}"));
  EXPECT_THAT(lines, HasSubstr("\"setup_ms\":12"));
  EXPECT_THAT(lines, HasSubstr("\"peak_heap_mb\":"));
  EXPECT_EQ(count(lines, "\"evaluate rpc complete\""), 0u);  // Debug only
}

TEST_F(StatsTest, DebugLinesAndMemoryCheckpoints) {
  Stats stats(logger(logging::Level::Debug));
  const auto start = Clock::now();
  // A denied result at Debug level: the diagnostics are counted for the debug line although the
  // result is not an error.
  stats.logEvaluateDone("resource", "aws_s3_bucket", start, EvaluateResult::kDeny, erroring("x"));
  const std::string first = out_->Take();
  EXPECT_THAT(first, HasSubstr("\"@message\":\"evaluate rpc complete\""));
  // The 2 evaluations are the two records from erroring, not the number of calls so far.
  for (const char* field : {"\"result\":\"deny\"", "\"evaluations\":2", "\"diag_errors\":1", "\"diag_warnings\":1",
                            "\"kind\":\"resource\"", "\"duration_ms\":"}) {
    EXPECT_THAT(first, HasSubstr(field));
  }

  // Starts at 2 because the denied call above was number 1; i is thus the running count after each
  // call.
  for (int i = 2; i <= 150; ++i) stats.logEvaluateDone("provider", "p", start, EvaluateResult::kAllow, std::vector<Detail>{});
  EXPECT_EQ(count(out_->Take(), "\"phase\":\"eval_checkpoint\""), 1u);  // at 100
  for (int i = 151; i <= 200; ++i) stats.logEvaluateDone("provider", "p", start, EvaluateResult::kAllow, std::vector<Detail>{});
  const std::string second = out_->Take();
  EXPECT_EQ(count(second, "\"phase\":\"eval_checkpoint\""), 1u);
  // The neighbouring key shows that the writer sorts fields by name, as logMemStats passes
  // heap_alloc_mb right after evaluations.
  EXPECT_THAT(second, HasSubstr("\"evaluations\":200,\"gc_pause_total_ms\""));
}

// Large blocks live outside the allocator's arenas; they are heap all the same.
TEST(MemStats, LiveHeapCountsLargeBlocks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps the C library's figures empty";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator keeps the C library's figures empty";
#endif
#endif
  const uint64_t before = logMemStats(logging::Logger(), "test", 0);
  // One block of 64 MiB, large enough for the C library to map it separately, so it appears in
  // hblkhd rather than in the arenas.
  std::vector<char> big(size_t{64} << 20, 'x');
  const uint64_t during = logMemStats(logging::Logger(), "test", 0);
  // Asks for 60 of the 64 MiB, which leaves room for rounding down and for other memory freed in
  // between.
  EXPECT_GE(during, before + 60) << "before " << before;
  // Reads the block after the measurement, so the allocation is in use and cannot be optimised
  // away.
  EXPECT_EQ(big[big.size() / 2], 'x');
}

TEST_F(StatsTest, CallbackFailuresReportedOncePerTextAtMostThree) {
  Stats stats(logger(logging::Level::Info));
  // Three rounds of two callbacks with the same text give two reports, since the callback name is
  // part of the key.
  for (int round = 0; round < 3; ++round) {
    stats.logCallbackErrorOnce("get_resources", "aws_vpc", common::Status::Error("unavailable"));
    stats.logCallbackErrorOnce("get_datasource", "aws_ami", common::Status::Error("unavailable"));
  }
  stats.logCallbackErrorOnce("get_resources", "aws_vpc", common::Status::Error("deadline exceeded"));
  // "deadline exceeded" took the third and last place, so this new text is dropped.
  stats.logCallbackErrorOnce("get_resources", "aws_vpc", common::Status::Error("reset"));
  const std::string lines = out_->Take();
  EXPECT_EQ(count(lines, "\"callback failed\""), 3u);
  EXPECT_EQ(count(lines, "\"error\":\"reset\""), 0u);
  EXPECT_THAT(lines, HasSubstr("\"callback\":\"get_datasource\",\"error\":\"unavailable\","
                               "\"note\":\"further identical failures suppressed\",\"type\":\"aws_ami\""));
}

}  // namespace
}  // namespace server
