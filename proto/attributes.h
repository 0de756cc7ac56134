// The objects of an evaluation call read from the wire: attributes with their
// redacted paths, and the metadata object that policies read as `meta`.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "proto/policy.pb.h"
#include "value/path.h"
#include "value/value.h"

namespace proto {

struct DecodedAttributes {
  // The empty value when no attributes were sent.
  value::Value Value;
  std::vector<value::Path> RedactedPaths;

  // Value with the "Sensitive" mark at each redacted path, as policies see
  // it; paths that do not exist mark nothing.
  value::Value Marked() const;
};

// Decodes `raw` against the dynamic type ("failed to unserialize attributes:
// %w") and converts the redacted paths. `msg` may be null.
common::Result<DecodedAttributes> ResourceAttributesToValue(const ResourceAttributes* msg);

// The metadata objects before enhancement; every attribute is a string, an
// absent message gives empty ones.
value::Value ResourceMetadataToValue(const PolicyEvaluateResourceRequest::ResourceMetadata* metadata,
                                     std::string_view resourceType);
value::Value ProviderMetadataToValue(const PolicyEvaluateProviderRequest::ProviderMetadata* metadata,
                                     std::string_view providerType);
value::Value ModuleMetadataToValue(const PolicyEvaluateModuleRequest::ModuleMetadata* metadata,
                                   std::string_view moduleSource);

}  // namespace proto
