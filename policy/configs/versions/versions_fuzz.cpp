// libFuzzer entry: versions, version constraints, provider source addresses
// and host names, as a policy set's requirements write them. A version and a
// constraint are also checked against each other.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "policy/configs/versions/constraint.h"
#include "policy/configs/versions/hostname.h"
#include "policy/configs/versions/provider_source.h"
#include "policy/configs/versions/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = configs::NewVersion(text);
  auto constraint = configs::NewConstraint(text);
  if (version.ok() && constraint.ok()) (void)constraint->Check(*version);
  (void)configs::ConstraintsDisjoint(text);
  (void)configs::TildeLimit(text);
  (void)configs::ParseProviderSource(text);
  if (auto host = configs::ForComparison(text); host.ok()) (void)configs::ForDisplay(*host);
  return 0;
}
