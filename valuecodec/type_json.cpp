/*
 * Translates types to compact JSON text and back. Encoding walks the type recursively and appends
 * to one shared string. Decoding first parses the whole text into a tree of JsonNode, then
 * typeFromJson() sends strings to primitiveFromJson() and arrays to complexFromJson(), which calls
 * it again for nested types. The first error ends either direction and is returned to the caller.
 */
#include "valuecodec/type_json.h"

#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "valuecodec/json_tree.h"

namespace valuecodec {

namespace {

using detail::JsonKind;
using detail::JsonNode;

// Error texts of the type encoding.
constexpr std::string_view kErrTypeNotAllowed = "type not allowed: ";
// Serves both as a complete message and as the context wrapped around a JSON parser error.
constexpr std::string_view kErrInvalidDescription = "invalid type description";
constexpr std::string_view kErrInvalidPrimitive = "invalid primitive type name ";
constexpr std::string_view kErrInvalidComplex = "invalid complex type description";
constexpr std::string_view kErrInvalidKind = "invalid complex type kind name";
constexpr std::string_view kErrExtraData = "unexpected extra data in type description";
constexpr std::string_view kErrTrailing = "extraneous data after type description";

void appendJsonString(std::string_view s, std::string& out) { detail::AppendJsonString(s, out); }

// Gives the name its JSON form, so quotes or control characters in a rejected name appear escaped
// in the error message.
std::string quote(std::string_view s) {
  std::string out;
  appendJsonString(s, out);
  return out;
}

common::Status errorOf(std::string_view text) { return common::Status::Error(std::string(text)); }

// type := primitive | complex
// primitive := "bool" | "number" | "string" | "dynamic"
// complex := "[" kind "," body ( "," optional )? "]"
common::Result<value::Type> typeFromJson(const JsonNode& node);

// Names must match exactly, including case: "Bool" is rejected.
common::Result<value::Type> primitiveFromJson(const std::string& name) {
  if (name == "bool") return value::Type::Bool();
  if (name == "number") return value::Type::Number();
  if (name == "string") return value::Type::String();
  if (name == "dynamic") return value::Type::DynamicPseudoType();
  return common::Status::Error(std::string(kErrInvalidPrimitive) + quote(name));
}

// The order of the checks decides which error is reported. The kind is checked before the item
// count, so ["vector"] is an unknown kind, whereas ["list"] is an incomplete description.
common::Result<value::Type> complexFromJson(const JsonNode& node) {
  if (node.items.empty() || node.items[0].kind != JsonKind::kString) return errorOf(kErrInvalidComplex);
  const std::string& kind = node.items[0].text;
  const bool isObject = kind == "object";
  const bool known = kind == "list" || kind == "set" || kind == "map" || kind == "tuple" || isObject;
  if (!known) return errorOf(kErrInvalidKind);
  if (node.items.size() < 2) return errorOf(kErrInvalidComplex);
  // Only an object may have a third item, its list of optional attribute names.
  const size_t maxItems = isObject ? 3 : 2;
  if (node.items.size() > maxItems) return errorOf(kErrExtraData);
  const JsonNode& body = node.items[1];

  if (kind == "list" || kind == "set" || kind == "map") {
    ASSIGN_OR_RETURN(value::Type element, typeFromJson(body));
    if (kind == "list") return value::Type::List(std::move(element));
    if (kind == "set") return value::Type::Set(std::move(element));
    // The encoding describes a map by its element type alone; there is no place for a key type.
    return value::Type::Map(std::move(element));
  }
  if (kind == "tuple") {
    if (body.kind != JsonKind::kArray) return errorOf(kErrInvalidComplex);
    std::vector<value::Type> elements;
    elements.reserve(body.items.size());
    for (const JsonNode& item : body.items) {
      ASSIGN_OR_RETURN(value::Type t, typeFromJson(item));
      elements.push_back(std::move(t));
    }
    return value::Type::Tuple(std::move(elements));
  }
  // object
  if (body.kind != JsonKind::kObject) return errorOf(kErrInvalidComplex);
  std::map<std::string, value::Type> attrs;
  // keys and items run in parallel: keys[i] names the attribute whose type is items[i].
  for (size_t i = 0; i < body.items.size(); ++i) {
    ASSIGN_OR_RETURN(value::Type t, typeFromJson(body.items[i]));
    // emplace() refuses a name already present, so {"a":"string","a":"bool"} is an error and
    // neither entry silently wins.
    if (!attrs.emplace(body.keys[i], std::move(t)).second) return errorOf(kErrInvalidComplex);
  }
  std::set<std::string> optional;
  // Runs after the attributes are collected because an optional name must be one of them. Repeated
  // names collapse in the set, and an empty list has the same effect as leaving the third item
  // out.
  if (node.items.size() == 3) {
    const JsonNode& names = node.items[2];
    if (names.kind != JsonKind::kArray) return errorOf(kErrInvalidComplex);
    for (const JsonNode& name : names.items) {
      if (name.kind != JsonKind::kString || !attrs.contains(name.text)) return errorOf(kErrInvalidComplex);
      optional.insert(name.text);
    }
  }
  return value::Type::Object(std::move(attrs), std::move(optional));
}

common::Result<value::Type> typeFromJson(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::kString:
      return primitiveFromJson(node.text);
    case JsonKind::kArray:
      return complexFromJson(node);
    default:
      // Numbers, booleans, null and bare objects end here, also when nested, as in ["list",5].
      return errorOf(kErrInvalidDescription);
  }
}

}  // namespace

namespace detail {

common::Result<value::Type> TypeFromJsonNode(const JsonNode& node) { return typeFromJson(node); }

// On failure, out keeps what was appended so far: a list of a capsule type leaves ["list", behind.
// Callers must discard the string when the status is an error.
common::Status AppendTypeJson(const value::Type& type, std::string& out) {
  switch (type.Kind()) {
    case value::TypeKind::kBool: out += "\"bool\""; return common::OkStatus();
    case value::TypeKind::kNumber: out += "\"number\""; return common::OkStatus();
    case value::TypeKind::kString: out += "\"string\""; return common::OkStatus();
    case value::TypeKind::kDynamic: out += "\"dynamic\""; return common::OkStatus();
    case value::TypeKind::kList:
    case value::TypeKind::kSet:
    case value::TypeKind::kMap: {
      // The three kinds share a layout of name and one element type, so only the opening text
      // differs.
      out += type.IsListType() ? "[\"list\"," : type.IsSetType() ? "[\"set\"," : "[\"map\",";
      RETURN_IF_ERROR(AppendTypeJson(type.ElementType(), out));
      out += ']';
      return common::OkStatus();
    }
    case value::TypeKind::kTuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const value::Type& t : type.TupleElementTypes()) {
        if (!first) out += ',';
        first = false;
        RETURN_IF_ERROR(AppendTypeJson(t, out));
      }
      out += "]]";
      return common::OkStatus();
    }
    case value::TypeKind::kObject: {
      // AttributeTypes() and OptionalAttributes() are already in byte order.
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [name, t] : type.AttributeTypes()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(name, out);
        out += ':';
        RETURN_IF_ERROR(AppendTypeJson(t, out));
      }
      out += '}';
      const auto& optional = type.OptionalAttributes();
      // The third item is written only when there is something to list, so an object without
      // optional attributes stays a two-item array.
      if (!optional.empty()) {
        out += ",[";
        for (size_t i = 0; i < optional.size(); ++i) {
          if (i > 0) out += ',';
          appendJsonString(optional[i], out);
        }
        out += ']';
      }
      out += ']';
      return common::OkStatus();
    }
    // These kinds have no JSON form and fall through to the error below. Since nested calls return
    // it unchanged, the message names the offending inner type, not the type that contains it.
    case value::TypeKind::kCapsule:
    case value::TypeKind::kNil:
      break;
  }
  return common::Status::Error(std::string(kErrTypeNotAllowed) + type.FriendlyName());
}

}  // namespace detail

common::Result<std::string> MarshalType(const value::Type& type) {
  std::string out;
  RETURN_IF_ERROR(detail::AppendTypeJson(type, out));
  return out;
}

common::Result<value::Type> UnmarshalType(std::string_view bytes) {
  detail::JsonParse parsed = detail::ParseJsonTree(bytes);
  switch (parsed.failure) {
    case detail::JsonFailure::kNone:
      // The recursion goes as deep as the parsed tree, so the parser's nesting limit also bounds
      // the stack used here.
      return typeFromJson(parsed.root);
    // A complete value followed by more text, such as "string" "number", gets its own message;
    // other parser failures keep the parser's text behind the general one.
    case detail::JsonFailure::kTrailingData:
      return errorOf(kErrTrailing);
    default:
      return common::Status::Error(parsed.error).Wrap(kErrInvalidDescription);
  }
}

}  // namespace valuecodec
