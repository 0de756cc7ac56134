/*
 * Collects the version constraints of the policy sets by provider and reports the providers whose
 * constraints cannot be met together. A first pass groups them by normalised address, joining the
 * texts into one constraint and keeping each text with its range. A second pass tests the joined
 * text and builds one error that lists the contributions. The records themselves are left
 * unchanged.
 */
#include "policy/configs/provider_constraints.h"

#include <vector>

#include "common/textfmt.h"
#include "policy/configs/messages.h"
#include "policy/configs/policy_parser.h"
#include "policy/configs/versions/constraint.h"

namespace configs {
namespace {

struct contribution {
  std::string raw;
  qcf::Range rng;
};

struct merged {
  std::string version;
  std::vector<contribution> contribs;
};

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

qcf::Diagnostics ValidateRequiredProviderConstraints(const std::map<std::string, std::shared_ptr<PolicyFile>>& files) {
  std::vector<std::pair<Provider, merged>> byProvider;  // in order of first appearance
  // Searches linearly and adds an empty group on a miss. The returned reference holds until the
  // next emplace_back, which may move the elements, so it is fetched anew for each constraint.
  auto slot = [&](const Provider& p) -> merged& {
    for (auto& [addr, m] : byProvider) {
      if (addr == p) return m;
    }
    return byProvider.emplace_back(p, merged{}).second;
  };
  // Both maps iterate in ascending key order.
  for (const auto& [dir, record] : files) {
    for (const auto& [key, entry] : record->Policy.RequiredProviders) {
      auto addr = NormalizeProviderSource(entry.Source);
      if (!addr.ok()) continue;  // reported when the entry was parsed
      std::vector<contribution> contribs;
      for (const auto& c : entry.Constraints) contribs.push_back({c.Version, c.Range});
      // An entry without a constraint list falls back to its combined version text.
      if (contribs.empty()) contribs.push_back({entry.Version, entry.Range});
      for (auto& c : contribs) {
        // Skipped before slot is called, so a provider without constraints gets no group and each
        // group has at least one contribution.
        if (blank(c.raw)) continue;
        merged& m = slot(*addr);
        m.version = intersectConstraints(m.version, c.raw);
        m.contribs.push_back(std::move(c));
      }
    }
  }

  qcf::Diagnostics diags;
  for (const auto& [addr, m] : byProvider) {
    if (m.version.empty() || !ConstraintsDisjoint(m.version)) continue;
    std::string detail = common::Sprintf(msg::kConflictingConstraintsHead, addr.String());
    for (const auto& c : m.contribs) {
      detail += c.rng.Filename.empty() ? common::Sprintf(msg::kConflictingConstraintsLine, c.raw)
                                       : common::Sprintf(msg::kConflictingConstraintsFileLine, c.rng.Filename,
                                                         c.rng.Start.Line, c.raw);
    }
    detail += msg::kConflictingConstraintsTail;
    std::optional<qcf::Range> subject;
    // The error points at the first contribution, or has no subject when that one names no file.
    if (!m.contribs.front().rng.Filename.empty()) subject = m.contribs.front().rng;
    diags.Append(qcf::NewError(std::string(msg::kConflictingConstraints), std::move(detail), subject));
  }
  return diags;
}

}  // namespace configs
