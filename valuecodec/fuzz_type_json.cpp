// libFuzzer entry: type JSON decoding, and re-encoding of what decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "valuecodec/type_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = valuecodec::UnmarshalType(text);
  if (t.ok()) {
    auto json = valuecodec::MarshalType(*t);
    // What decodes must encode again, and to a text that decodes to it.
    if (!json.ok()) std::abort();
    auto back = valuecodec::UnmarshalType(*json);
    if (!back.ok() || !back->Equals(*t)) std::abort();
  }
  return 0;
}
