/*
 * Lets the propagators read and write gRPC metadata as single values per key, and splits method
 * names for the interceptors.
 */
#include "grpctracing/metadata_carrier.h"

#include <cstring>

namespace grpctracing::detail {

std::optional<std::string> IncomingCarrier::Get(std::string_view key) const {
  auto range = md_.equal_range(grpc::string_ref(key.data(), key.size()));
  // An absent key gives nullopt, while a header that is present but empty gives an empty string.
  if (range.first == range.second) return std::nullopt;
  // Repeated headers form one list, as HTTP joins them.
  std::string joined;
  for (auto it = range.first; it != range.second; ++it) {
    // Values "a=1" and "b=2" become "a=1,b=2". Empty values at the front add no comma.
    if (!joined.empty()) joined += ",";
    joined.append(it->second.data(), it->second.size());
  }
  return joined;
}

std::optional<std::string> OutgoingCarrier::Get(std::string_view key) const {
  auto range = md_.equal_range(std::string(key));
  if (range.first == range.second) return std::nullopt;
  std::string joined;
  for (auto it = range.first; it != range.second; ++it) {
    if (!joined.empty()) joined += ",";
    joined += it->second;
  }
  return joined;
}

void OutgoingCarrier::Set(std::string_view key, std::string_view value) {
  // The map allows repeated keys, so all earlier values must go before the new one is added.
  md_.erase(std::string(key));
  md_.emplace(std::string(key), std::string(value));
}

// "/p.S/M" gives full "p.S/M", service "p.S" and method "M". Without a second slash only full is
// set; null leaves all three empty.
MethodName ParseMethod(const char* fullMethod) {
  MethodName m;
  std::string_view s = fullMethod ? std::string_view(fullMethod) : std::string_view();
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  m.full = std::string(s);
  auto slash = s.find('/');
  if (slash != std::string_view::npos) {
    m.service = std::string(s.substr(0, slash));
    m.method = std::string(s.substr(slash + 1));
  }
  return m;
}

}  // namespace grpctracing::detail
