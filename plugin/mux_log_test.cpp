// The multiplexer's log lines at the level their prefix names.
#include "plugin/mux_log.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plugin {
namespace {

using ::testing::HasSubstr;

TEST(LogMuxLineTest, PrefixPicksTheLevel) {
  struct Case {
    const char* line;
    const char* want;  // the text line the logger writes, without its time
  };
  const Case cases[] = {
      {"[ERR] fibrex: Failed to read header: boom  \n", "[ERROR] plugin.fibrex: fibrex: Failed to read header: boom"},
      {"[WARN]   fibrex: backlog exceeded", "[WARN]  plugin.fibrex: fibrex: backlog exceeded"},
      {"[DEBUG] x", "[DEBUG] plugin.fibrex: x"},
      {"[TRACE] x", "[TRACE] plugin.fibrex: x"},
      {"no prefix here", "[INFO]  plugin.fibrex: no prefix here"},
      {"[ERR]x", "[ERROR] plugin.fibrex: x"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.line);
    auto out = std::make_shared<logging::StringWriter>();
    logging::Logger logger(logging::LoggerOptions{.Name = "plugin", .Level = logging::Level::Trace, .Output = out});
    MuxLogWriter(logger)(tc.line);
    EXPECT_THAT(out->Take(), HasSubstr(std::string(tc.want) + "\n"));
  }
}

}  // namespace
}  // namespace plugin
