/*
 * Feeds lines and pieces to a StderrRelay and compares both of its outputs: the records its logger
 * writes to a string, and the raw bytes its sink collects. The cases cover levels and timestamps
 * of JSON lines, text prefixes, the state kept after a panic line, and lines that arrive in
 * several pieces.
 */
#include "plugin/client/stderr_relay.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plugin {
namespace {

// A relay whose logger writes text lines without the time prefix.
struct Relay {
  // `out` is set by its member initializer before this body runs, so the logger can share it. The
  // sink captures `this`, so a Relay must stay where it was built.
  explicit Relay(logging::Level level) {
    logger = logging::Logger(logging::LoggerOptions{
        .Name = "p", .Level = level, .Output = out, .JSONFormat = false,
        .TimeFn = [] { return std::chrono::system_clock::time_point{}; }, .UTCOffsetSeconds = 0});
    relay = std::make_unique<StderrRelay>(logger, [this](std::string_view d) { raw += d; });
  }
  // The logged lines without their time stamps.
  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::string text = out->Take();
    // Only text closed by a newline counts as a line; an unfinished rest would be left out.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      // Cuts through the first space, which ends the time stamp. In a line without a space, find
      // gives npos, npos + 1 wraps to 0 and the whole line is kept.
      result.push_back(line.substr(line.find(' ') + 1));
    }
    return result;
  }

  // Shared with the logger, which writes to it while lines() takes the text out.
  std::shared_ptr<logging::StringWriter> out = std::make_shared<logging::StringWriter>();
  logging::Logger logger;
  std::unique_ptr<StderrRelay> relay;
  std::string raw;
};

TEST(StderrRelay, LevelsOfJSONAndTextLines) {
  struct Case {
    const char* line;
    logging::Level level;
    std::vector<std::string> want;
  };
  // The wanted lines include the logger's own layout: four-letter levels are padded with a second
  // space, and the value containing "+0200" is quoted while the "Z" and "-0530" ones are not. An
  // empty list means that nothing may be logged.
  const std::vector<Case> cases = {
      {R"({"@level":"warn","@message":"disk low","@timestamp":"2024-05-01T13:04:05.123456+02:00","free":3,"dev":"sda"})",
       logging::Level::Trace,
       {"[WARN]  p: disk low: free=3 dev=sda timestamp=\"2024-05-01T13:04:05.123+0200\""}},
      {R"({"@level":"info","@message":"m"})",
       logging::Level::Trace,
       {"[INFO]  p: m: timestamp=0001-01-01T00:00:00.000Z"}},
      // A zero offset prints as "Z", whichever way the plugin wrote it.
      {R"({"@level":"info","@message":"m","@timestamp":"2024-05-01T13:04:05.123456+00:00"})",
       logging::Level::Trace,
       {"[INFO]  p: m: timestamp=2024-05-01T13:04:05.123Z"}},
      {R"({"@level":"info","@message":"m","@timestamp":"2024-05-01T13:04:05.123456-05:30"})",
       logging::Level::Trace,
       {"[INFO]  p: m: timestamp=2024-05-01T13:04:05.123-0530"}},
      {R"({"@level":"debug","@message":"dropped","@timestamp":"2024-05-01T13:04:05.123456Z"})",
       logging::Level::Error,
       {}},
      // An unknown level keeps the raw line at Debug.
      {R"({"@level":"loud","@message":"m"})",
       logging::Level::Trace,
       {R"([DEBUG] p: {"@level":"loud","@message":"m"})"}},
      // "off" is no level below the relay's: the raw line at Debug.
      {R"({"@level":"off","@message":"m"})", logging::Level::Debug, {R"([DEBUG] p: {"@level":"off","@message":"m"})"}},
      // Non-text members do not stop the relay.
      {R"({"@level":["x"],"@message":5})", logging::Level::Trace, {R"([DEBUG] p: {"@level":["x"],"@message":5})"}},
      // A timestamp that does not parse makes it a text line.
      {R"({"@level":"error","@message":"m","@timestamp":"yesterday"})",
       logging::Level::Trace,
       {R"([DEBUG] p: {"@level":"error","@message":"m","@timestamp":"yesterday"})"}},
      {"[WARN] careful", logging::Level::Trace, {"[WARN]  p: [WARN] careful"}},
      {"[ERROR] broken", logging::Level::Trace, {"[ERROR] p: [ERROR] broken"}},
      {"plain words", logging::Level::Trace, {"[DEBUG] p: plain words"}},
      {"plain words", logging::Level::Info, {}},
      {"[ERROR] even errors", logging::Level::Off, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh relay for each case keeps the panic and continuation flags of one line from changing
    // the next.
    Relay r(c.level);
    r.relay->Piece(c.line, true);
    EXPECT_EQ(r.lines(), c.want);
    // Checked for the dropped lines too: the level, even Off, must not keep bytes from the sink.
    EXPECT_EQ(r.raw, std::string(c.line) + "\n");
  }
}

// "before" shows that the change is not retroactive, and the last line that a prefix still wins
// over the panic state. The goroutine line has no prefix and is an error only because of the line
// before it.
TEST(StderrRelay, APanicMakesLaterUnprefixedLinesErrors) {
  Relay r(logging::Level::Trace);
  for (const char* line : {"before", "panic: boom", "goroutine 1 [running]:", "[INFO] still info"}) {
    r.relay->Piece(line, true);
  }
  EXPECT_EQ(r.lines(), (std::vector<std::string>{"[DEBUG] p: before", "[ERROR] p: panic: boom",
                                                 "[ERROR] p: goroutine 1 [running]:", "[INFO]  p: [INFO] still info"}));
}

// Joined, the two pieces would be a valid error entry, yet both must be logged raw at Debug. The
// third line proves that the relay levels lines again once the long one has ended.
TEST(StderrRelay, PiecesOfALongLineAreLoggedAsTheyAre) {
  Relay r(logging::Level::Trace);
  r.relay->Piece(R"({"@level":"error",)", false);
  r.relay->Piece(R"("@message":"m"})", true);
  r.relay->Piece("[WARN] next", true);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{R"([DEBUG] p: {"@level":"error",)", R"([DEBUG] p: "@message":"m"})",
                                                 "[WARN]  p: [WARN] next"}));
  // The sink gets a newline only where a line ended, so the two pieces join without a break.
  EXPECT_EQ(r.raw, R"({"@level":"error","@message":"m"})" "\n[WARN] next\n");
}

}  // namespace
}  // namespace plugin
