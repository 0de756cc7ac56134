/*
 * Turns the wire form of an evaluated object into values for policies. ResourceAttributesToValue
 * decodes the attribute bytes and the redacted paths side by side, and the sensitive marks are
 * added only when Marked is called. The metadata builders make flat objects of strings whose
 * attribute names stay the same whether or not a message was sent.
 */
#include "proto/attributes.h"

#include "policy/lang/marks.h"
#include "proto/messages.h"
#include "proto/paths.h"
#include "valuecodec/value_msgpack.h"

namespace proto {
namespace {

// A number outside the three operations, such as 7, gives empty text instead of an error.
std::string_view operationText(const PolicyEvaluateResourceRequest::ResourceMetadata* metadata) {
  if (metadata == nullptr) return "";
  switch (metadata->operation()) {
    case CREATE: return "create";
    case UPDATE: return "update";
    case DELETE: return "delete";
    default: return "";
  }
}

}  // namespace

common::Result<DecodedAttributes> ResourceAttributesToValue(const ResourceAttributes* msg) {
  DecodedAttributes out;
  if (msg == nullptr) return out;
  // Empty bytes leave Value empty, but the redacted paths are still converted below, so a bad path
  // fails the call even when there is no value.
  if (!msg->raw().empty()) {
    auto decoded = valuecodec::UnmarshalValue(msg->raw(), value::Type::DynamicPseudoType());
    if (!decoded.ok()) return decoded.status().Wrap(msg::kUnserializeAttributes);
    out.Value = std::move(decoded).value();
  }
  ASSIGN_OR_RETURN(out.RedactedPaths, ProtoPathsToValuePaths(msg->redacted_paths()));
  return out;
}

value::Value DecodedAttributes::Marked() const {
  if (Value.IsEmpty() || RedactedPaths.empty()) return Value;
  // The marks go onto the returned value; the stored Value stays unmarked, so the caller chooses
  // which form to pass on.
  std::vector<value::PathValueMarks> marks;
  marks.reserve(RedactedPaths.size());
  for (const value::Path& path : RedactedPaths) marks.push_back({path, value::MarkSet{lang::SensitiveMark()}});
  return Value.MarkWithPaths(marks);
}

value::Value ResourceMetadataToValue(const PolicyEvaluateResourceRequest::ResourceMetadata* metadata,
                                     std::string_view resourceType) {
  // The default instance supplies empty strings for an absent message, so one code path builds the
  // object. operationText gets the pointer itself and handles null on its own, so an absent
  // message never reads as an operation.
  const auto& m = metadata != nullptr ? *metadata : PolicyEvaluateResourceRequest::ResourceMetadata::default_instance();
  return value::ObjectVal({
      {"type", value::StringVal(resourceType)},
      {"provider_type", value::StringVal(m.provider_type())},
      {"operation", value::StringVal(operationText(metadata))},
      {"module_path", value::StringVal(m.module_path())},
  });
}

value::Value ProviderMetadataToValue(const PolicyEvaluateProviderRequest::ProviderMetadata* metadata,
                                     std::string_view providerType) {
  const auto& m = metadata != nullptr ? *metadata : PolicyEvaluateProviderRequest::ProviderMetadata::default_instance();
  // The type is the caller's argument, not a message field. The accessor namespace_() has its
  // underscore because the plain word is a C++ keyword.
  return value::ObjectVal({
      {"type", value::StringVal(providerType)},
      {"name", value::StringVal(m.name())},
      {"alias", value::StringVal(m.alias())},
      {"namespace", value::StringVal(m.namespace_())},
      {"source", value::StringVal(m.source())},
      {"version", value::StringVal(m.version())},
  });
}

value::Value ModuleMetadataToValue(const PolicyEvaluateModuleRequest::ModuleMetadata* metadata,
                                   std::string_view moduleSource) {
  const auto& m = metadata != nullptr ? *metadata : PolicyEvaluateModuleRequest::ModuleMetadata::default_instance();
  return value::ObjectVal({
      {"source", value::StringVal(moduleSource)},
      {"version", value::StringVal(m.version())},
      {"address", value::StringVal(m.address())},
  });
}

}  // namespace proto
