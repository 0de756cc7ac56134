// PolicyParser: reads the optional `policy` block of a file (plugins,
// zorvane_config, required_providers) into its policy set's record. First of the block parsers.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/status.h"
#include "policy/configs/policy_files.h"
#include "policy/configs/versions/provider_source.h"
#include "policy/runtime/framework/framework.h"

namespace configs {

class PolicyParser final : public framework::Parser<PolicyFiles> {
 public:
  framework::ParseResult Parse(const common::Context& ctx, const framework::File& file, PolicyFiles& data,
                               const qcf::BodyPtr& body) override;
  std::string TypeName() const override { return "PolicyParser"; }
};

// The parsed address, a bare type completed to the default host and the
// namespace "mellowfen".
common::Result<Provider> NormalizeProviderSource(std::string_view source);
// Equal normalised addresses, or byte-equal texts when either does not normalise.
bool sameProviderSource(std::string_view a, std::string_view b);
// The normalised display form, or the text itself when it does not normalise.
std::string providerSourceKey(std::string_view source);
// A joined with B by ", " (either side alone when the other is blank).
std::string intersectConstraints(const std::string& a, const std::string& b);

}  // namespace configs
