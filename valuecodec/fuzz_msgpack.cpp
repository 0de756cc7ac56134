// libFuzzer entry: MessagePack value decoding against a few declared types,
// and re-encoding of whatever decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "valuecodec/value_msgpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using value::Type;
  // Static, so the types are built on the first call and reused for later inputs.
  static const Type types[] = {
      Type::DynamicPseudoType(),
      Type::String(),
      Type::Number(),
      Type::List(Type::DynamicPseudoType()),
      Type::Map(Type::String()),
      Type::Object({{"a", Type::String()}, {"b", Type::List(Type::Number())}}, {"b"}),
      Type::Tuple({Type::Bool(), Type::Set(Type::String())}),
  };
  // An empty input has no first byte to select a type with.
  if (size == 0) return 0;
  // The first byte picks one of the seven types, so 8 gives 8 % 7 = 1, the string type. The
  // remaining bytes are the message.
  const Type& ty = types[data[0] % (sizeof types / sizeof types[0])];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto v = valuecodec::UnmarshalValue(bytes, ty);
  if (v.ok()) {
    auto again = valuecodec::MarshalValue(*v, ty);
    (void)again;
  }
  return 0;
}
