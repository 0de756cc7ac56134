// libFuzzer entry: the host's version list and the plugin's handshake line,
// read as the plugin and the host read them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<int> versions{1, 2, 5};
  int chosen = plugin::NegotiateVersion(text, versions, [](std::string_view) {});
  if (chosen != 1 && chosen != 2 && chosen != 5) std::abort();
  for (bool mutualTLS : {false, true}) {
    auto info = plugin::ParseHandshakeLine(text, versions, {"grpc", "netrpc"}, mutualTLS);
    if (!info.ok()) continue;
    // What a host accepts, a plugin can say again, and the host reads it the same.
    std::string again = plugin::FormatHandshakeLine(info->ProtocolVersion, info->Network, info->Address,
                                                    info->Protocol, "", info->Multiplex);
    auto back = plugin::ParseHandshakeLine(again, versions, {"grpc", "netrpc"}, false);
    if (!back.ok() || back->Address != info->Address || back->Network != info->Network) std::abort();
  }
  return 0;
}
