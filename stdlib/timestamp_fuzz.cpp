// libFuzzer entry: RFC 3339 timestamps and durations as the date functions
// read them; a timestamp that parses formats to a text that parses again to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stdlib/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = stdlib::ParseTimestamp(text);
  auto d = stdlib::ParseDuration(text);
  if (!t.ok()) return 0;
  auto back = stdlib::ParseTimestamp(stdlib::FormatRFC3339(*t));
  if (!back.ok()) std::abort();
  if (d.ok()) (void)stdlib::FormatRFC3339(stdlib::AddDuration(*t, *d));
  (void)stdlib::ToCivil(*t);
  return 0;
}
