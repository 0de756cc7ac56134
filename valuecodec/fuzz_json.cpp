// libFuzzer entry: JSON decoding with the implied type, and re-encoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "valuecodec/value_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = valuecodec::DecodeJSON(text);
  if (v.ok()) {
    auto json = valuecodec::MarshalJSON(*v, v->Type());
    (void)json;
  }
  return 0;
}
