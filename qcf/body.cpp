/*
 * Filters or groups a block list in one pass, keeping source order and sharing the blocks instead
 * of copying them.
 */
#include "qcf/body.h"

namespace qcf {

Blocks Blocks::OfType(std::string_view type) const {
  Blocks out;
  for (const auto& b : *this) {
    if (b->Type == type) out.push_back(b);
  }
  return out;
}

std::map<std::string, Blocks> Blocks::ByType() const {
  std::map<std::string, Blocks> out;
  for (const auto& b : *this) out[b->Type].push_back(b);
  return out;
}

}  // namespace qcf
