/*
 * Builds the attribute lists that tracing spans carry for source ranges and values. Each key is
 * the caller's prefix joined to a fixed suffix, and a value contributes its type and at most a
 * length, not its content.
 */
#include "policy/runtime/span_attrs.h"

#include <string>

namespace runtime {
namespace {

std::string key(std::string_view prefix, std::string_view suffix) {
  std::string k(prefix);
  k += suffix;
  return k;
}

}  // namespace

tracing::Attributes sourceLocationAttrs(std::string_view prefix, const qcf::Range& range) {
  return {
      {key(prefix, ".file"), range.Filename},
      {key(prefix, ".line"), static_cast<int64_t>(range.Start.Line)},
      {key(prefix, ".column"), static_cast<int64_t>(range.Start.Column)},
  };
}

tracing::Attributes valueResultAttrs(std::string_view prefix, const value::Value& v) {
  // Tested before the type is read, so the empty value yields this single attribute and no type.
  if (v.IsEmpty()) return {{key(prefix, ".nil"), true}};
  tracing::Attributes attrs{{key(prefix, ".type"), v.Type().FriendlyName()}};
  const value::Type& t = v.Type();
  // The order matters: null, unknown and marked values branch off before AsString and LengthInt
  // read the content, so even the length of a marked value stays out of the trace.
  if (v.IsNull()) {
    attrs.push_back({key(prefix, ".null"), true});
  } else if (!v.IsKnown()) {
    attrs.push_back({key(prefix, ".unknown"), true});
  } else if (v.IsMarked()) {
    attrs.push_back({key(prefix, ".marked"), true});
  } else if (t.IsString()) {
    attrs.push_back({key(prefix, ".length"), static_cast<int64_t>(v.AsString().size())});
  } else if (t.IsCollectionType() || t.IsTupleType() || t.IsObjectType()) {
    attrs.push_back({key(prefix, ".length"), v.LengthInt()});
  }
  return attrs;
}

}  // namespace runtime
