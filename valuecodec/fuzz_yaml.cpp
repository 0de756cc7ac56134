// libFuzzer entry: YAML decoding, and re-encoding of what decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "valuecodec/value_yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = valuecodec::DecodeYAML(text);
  if (v.ok()) {
    auto yaml = valuecodec::EncodeYAML(*v);
    (void)yaml;
  }
  return 0;
}
