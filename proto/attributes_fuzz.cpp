// libFuzzer entry: the attributes of an evaluation call as they arrive, a
// serialized ResourceAttributes (MessagePack value and redacted paths),
// decoded, marked at the redacted paths as the service does, and encoded again.
#include <cstddef>
#include <cstdint>

#include "proto/attributes.h"
#include "valuecodec/value_msgpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proto::ResourceAttributes msg;
  if (!msg.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto decoded = proto::ResourceAttributesToValue(&msg);
  if (!decoded.ok() || decoded->Value.IsEmpty()) return 0;
  auto [plain, paths] = decoded->Marked().UnmarkDeepWithPaths();
  (void)valuecodec::MarshalValue(plain, value::Type::DynamicPseudoType());
  return 0;
}
