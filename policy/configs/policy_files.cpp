/*
 * Keeps one shared record per policy set directory; the first file seen creates it, with its own
 * enforcement level if it has one.
 */
#include "policy/configs/policy_files.h"

namespace configs {

PolicyFile& PolicyFiles::Get(const framework::File& file) {
  auto& slot = Files[file.PolicySetDirPath];
  if (!slot) {
    slot = std::make_shared<PolicyFile>();
    if (file.EnforcementLevel) slot->Policy.EnforcementLevel = *file.EnforcementLevel;
  }
  return *slot;
}

}  // namespace configs
