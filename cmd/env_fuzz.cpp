// libFuzzer entry: the settings the program reads from its environment. The
// input's lines are ZV_POLICY_LOG_LEVEL, OTEL_RESOURCE_ATTRIBUTES and
// OTEL_SERVICE_NAME.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/init_tracing.h"
#include "logging/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  // Takes up to three lines and ignores anything after the third newline. Input without a newline
  // becomes the first line whole.
  while (lines.size() < 3) {
    size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Short input is filled up with empty strings, so the indexes 0 to 2 used below exist.
  lines.resize(3);
  (void)logging::LevelString(logging::LevelFromString(lines[0]));
  // Returns copies, and an empty string for any other name, the same answer as for an empty line.
  auto getenv = [&](const char* name) {
    if (std::string_view(name) == "OTEL_RESOURCE_ATTRIBUTES") return lines[1];
    if (std::string_view(name) == "OTEL_SERVICE_NAME") return lines[2];
    return std::string();
  };
  (void)cmd::buildResource(getenv, [](const std::string&) {});
  return 0;
}
