/*
 * Turns values into JSON text and back by recursive walks, steered by a declared type or, when
 * none is given, by the JSON itself. The public functions at the end make a fresh Encoder or
 * Decoder per call; for reading, the text is first parsed into a node tree. A walk reports failure
 * by returning false: the innermost call sets the message, and the enclosing containers add a path
 * step each on the way out, so steps are stored innermost first. Those steps are not cleared,
 * which ties an Encoder or Decoder to one walk.
 */
#include "valuecodec/value_json.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "value/convert.h"
#include "value/path.h"
#include "valuecodec/codec_error.h"
#include "valuecodec/json_tree.h"
#include "valuecodec/type_json.h"
#include "valuecodec/type_shapes.h"

namespace valuecodec {

namespace {

using detail::CodecError;
using detail::IndexStep;
using detail::JsonKind;
using detail::JsonNode;
using detail::KeyStep;
using value::PathStep;
using value::Type;
using value::TypeKind;
using value::Value;

// Error texts of the JSON value encoding.
constexpr std::string_view kErrUnknown = "value is not known";
constexpr std::string_view kErrMarked = "value has marks, so it cannot be serialized as JSON";
constexpr std::string_view kErrInfinity = "cannot serialize infinity as JSON";
constexpr std::string_view kErrCapsule = "capsule types not supported for JSON encoding";
constexpr std::string_view kErrCannotSerialize = "cannot serialize value of type ";
constexpr std::string_view kErrEmptyValue = "cannot serialize the empty value as JSON";
constexpr std::string_view kErrBool = "bool is required";
constexpr std::string_view kErrNumber = "number is required";
constexpr std::string_view kErrString = "string is required";
constexpr std::string_view kErrArray = "array is required";
constexpr std::string_view kErrObject = "object is required";
constexpr std::string_view kErrUnsupportedAttr = "unsupported attribute";
constexpr std::string_view kErrDuplicateKey = "duplicate key in JSON object";
constexpr std::string_view kErrDynamicShape = "dynamic value must be an object with \"type\" and \"value\"";
constexpr std::string_view kErrMixedElements = "elements of a collection must all have the same type";
constexpr std::string_view kErrInvalidJson = "invalid JSON";

void appendString(std::string_view s, std::string& out) { detail::AppendJsonString(s, out); }

// ---------------------------------------------------------------- encoding

class Encoder {
 public:
  explicit Encoder(int indent) : indent_(indent) {}

  // Appends to out_ as it goes, with level as the nesting depth of the line the value starts on.
  // After false, out_ holds a partial text that must not be used.
  bool Encode(const Value& v, const Type& ty, int level);
  CodecError& error() { return err_; }
  // Moves the text out, so it is meant for one call, after Encode has returned true.
  std::string Take() { return std::move(out_); }

 private:
  bool fail(std::string message) {
    err_.message = std::move(message);
    return false;
  }
  // With indent 2, level 2 gives a line break and four spaces; indent 0 gives bare line breaks,
  // and a negative indent gives nothing.
  void newline(int level) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(level) * static_cast<size_t>(indent_), ' ');
  }
  void keySeparator() { out_ += indent_ < 0 ? ":" : ": "; }

  int indent_;
  std::string out_;
  CodecError err_;
};

bool Encoder::Encode(const Value& v, const Type& ty, int level) {
  if (v.IsEmpty()) return fail(std::string(kErrEmptyValue));
  // Marks are refused before the null tests below, so a marked null fails instead of losing its
  // mark as a plain null.
  if (v.IsMarked()) return fail(std::string(kErrMarked));
  if (!v.IsKnown()) return fail(std::string(kErrUnknown));

  if (ty.IsDynamic() && !v.Type().IsDynamic()) {
    // A null is written without its type: a null string declared as dynamic becomes null, and
    // decodes as a null of dynamic type.
    if (v.IsNull()) {
      out_ += "null";
      return true;
    }
    std::string typeJson;
    if (common::Status s = detail::AppendTypeJson(v.Type(), typeJson); !s.ok()) return fail(s.message());
    out_ += '{';
    newline(level + 1);
    out_ += "\"type\"";
    keySeparator();
    // The type JSON stays compact: it is one token of meaning.
    out_ += typeJson;
    out_ += ',';
    newline(level + 1);
    out_ += "\"value\"";
    keySeparator();
    // The value is now encoded against its own type, so this branch is not entered again for it.
    // No path step is added on failure, since the wrapper is no part of the value's own path.
    if (!Encode(v, v.Type(), level + 1)) return false;
    newline(level);
    out_ += '}';
    return true;
  }
  if (v.IsNull()) {
    out_ += "null";
    return true;
  }
  // Just the outer kind is compared here; the parts are compared as the recursion reaches them.
  // The accessors used in the cases below rely on this match.
  if (v.Type().Kind() != ty.Kind()) return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());

  switch (ty.Kind()) {
    case TypeKind::kBool:
      out_ += v.True() ? "true" : "false";
      return true;
    case TypeKind::kNumber:
      // JSON has no number form for infinity, so it has to be caught before the text is written.
      if (v.AsNumber().IsInf()) return fail(std::string(kErrInfinity));
      out_ += v.AsNumber().ToString();
      return true;
    case TypeKind::kString:
      appendString(v.AsString(), out_);
      return true;
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple: {
      const std::vector<Value>& elems = v.Elements();
      if (elems.empty()) {
        out_ += "[]";
        return true;
      }
      const bool isTuple = ty.IsTupleType();
      // The loop below indexes the declared tuple types by element position, so the lengths must
      // agree first.
      if (isTuple && ty.TupleElementTypes().size() != elems.size()) {
        return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());
      }
      out_ += '[';
      for (size_t i = 0; i < elems.size(); ++i) {
        if (i > 0) out_ += ',';
        newline(level + 1);
        const Type& et = isTuple ? ty.TupleElementTypes()[i] : ty.ElementType();
        if (!Encode(elems[i], et, level + 1)) {
          // A set element is not addressed by position, so the path names it by its value; lists
          // and tuples use the index.
          err_.steps.push_back(ty.IsSetType() ? PathStep::Index(elems[i]) : IndexStep(i));
          return false;
        }
      }
      newline(level);
      out_ += ']';
      return true;
    }
    case TypeKind::kMap: {
      const auto& entries = v.MapEntries();  // already in byte order
      if (entries.empty()) {
        out_ += "{}";
        return true;
      }
      out_ += '{';
      bool first = true;
      for (const auto& [key, elem] : entries) {
        if (!first) out_ += ',';
        first = false;
        newline(level + 1);
        appendString(key, out_);
        keySeparator();
        if (!Encode(elem, ty.ElementType(), level + 1)) {
          err_.steps.push_back(KeyStep(key));
          return false;
        }
      }
      newline(level);
      out_ += '}';
      return true;
    }
    case TypeKind::kObject: {
      const auto& attrs = ty.AttributeTypes();  // already in byte order
      if (attrs.empty()) {
        out_ += "{}";
        return true;
      }
      const Type& own = v.Type();
      out_ += '{';
      for (size_t i = 0; i < attrs.size(); ++i) {
        if (i > 0) out_ += ',';
        newline(level + 1);
        appendString(attrs[i].first, out_);
        keySeparator();
        const auto& ownAttrs = own.AttributeTypes();
        // The attribute is tried at the same position first, and looked up by name when that
        // fails. With declared a, b, c and own a, c: a matches at 0; b meets c at 1, and the
        // lookup finds nothing; c is past the end at 2, and the lookup gives 1.
        const int idx = i < ownAttrs.size() && ownAttrs[i].first == attrs[i].first
                            ? static_cast<int>(i)
                            : own.AttributeIndex(attrs[i].first);
        if (idx < 0) {  // an absent optional attribute
          out_ += "null";
          continue;
        }
        if (!Encode(v.Elements()[static_cast<size_t>(idx)], attrs[i].second, level + 1)) {
          err_.steps.push_back(PathStep::Attr(attrs[i].first));
          return false;
        }
      }
      newline(level);
      out_ += '}';
      return true;
    }
    // Reached by capsules that are not null; a null one has already been written as null above.
    case TypeKind::kCapsule:
      return fail(std::string(kErrCapsule));
    case TypeKind::kDynamic:
    case TypeKind::kNil:
      break;
  }
  return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());
}

// ---------------------------------------------------------------- decoding

class Decoder {
 public:
  // The three walks below write out just before they return true, so after false it still holds
  // what it held before.
  bool Decode(const JsonNode& n, const Type& ty, Value& out);
  bool Implied(const JsonNode& n, Value& out);
  bool ImpliedType(const JsonNode& n, Type& out);
  CodecError& error() { return err_; }

 private:
  bool fail(std::string message) {
    err_.message = std::move(message);
    return false;
  }
  bool primitive(const JsonNode& n, const Type& ty, Value& out);
  bool sameTypes(const std::vector<Value>& elems);
  // Index of a repeated key in an object node, or -1.
  static int duplicateKey(const JsonNode& n);

  CodecError err_;
  detail::TypeShapes shapes_;
};

int Decoder::duplicateKey(const JsonNode& n) {
  // Fewer than two keys cannot repeat, so no set is built for them.
  if (n.keys.size() < 2) return -1;
  std::set<std::string_view> seen;
  // For the keys a, b, a the third insert fails and 2 is returned: the index of the repeat, not of
  // the first use. The set holds views into the node's own keys, so nothing is copied.
  for (size_t i = 0; i < n.keys.size(); ++i) {
    if (!seen.insert(n.keys[i]).second) return static_cast<int>(i);
  }
  return -1;
}

bool Decoder::sameTypes(const std::vector<Value>& elems) {
  const Type* first = nullptr;
  for (const Value& e : elems) {
    // Elements of dynamic type, such as a null decoded against dynamic, are passed over. A null, a
    // number and another null therefore pass, while a number and a string do not.
    if (e.Type().IsDynamic()) continue;
    if (first == nullptr) {
      first = &e.Type();
    } else if (!first->Equals(e.Type())) {
      return fail(std::string(kErrMixedElements));
    }
  }
  return true;
}

// Primitives follow the value system's string conversions, so that JSON
// written by tools that quote everything still decodes.
bool Decoder::primitive(const JsonNode& n, const Type& ty, Value& out) {
  switch (ty.Kind()) {
    case TypeKind::kBool:
      if (n.kind == JsonKind::kBool) {
        out = value::BoolVal(n.boolean);
        return true;
      }
      // Just these two exact spellings count as a bool; "True" or "1" is refused.
      if (n.kind == JsonKind::kString && (n.text == "true" || n.text == "false")) {
        out = value::BoolVal(n.text == "true");
        return true;
      }
      return fail(std::string(kErrBool));
    case TypeKind::kNumber: {
      // Numbers and strings both go through the same parser by their text, so 12.50 and "12.50"
      // give the same number. A string that does not parse gets the same error as a wrong kind.
      if (n.kind != JsonKind::kNumber && n.kind != JsonKind::kString) return fail(std::string(kErrNumber));
      auto parsed = value::ParseNumberVal(n.text);
      if (!parsed.ok()) return fail(std::string(kErrNumber));
      out = std::move(parsed).value();
      return true;
    }
    case TypeKind::kString:
      if (n.kind == JsonKind::kString || n.kind == JsonKind::kNumber) {
        // Number text is normalised through the number so that 1.50 reads "1.5".
        if (n.kind == JsonKind::kNumber) {
          auto parsed = value::ParseNumberVal(n.text);
          if (!parsed.ok()) return fail(std::string(kErrString));
          out = value::StringVal(parsed->AsNumber().ToString());
        } else {
          out = value::StringVal(n.text);
        }
        return true;
      }
      if (n.kind == JsonKind::kBool) {
        out = value::StringVal(n.boolean ? "true" : "false");
        return true;
      }
      return fail(std::string(kErrString));
    default:
      return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());
  }
}

// value := null | primitive | array (list, set, tuple) | object (map, object)
//        | {"type": type, "value": value} for "dynamic"
bool Decoder::Decode(const JsonNode& n, const Type& ty, Value& out) {
  // Null is taken before the declared kind is looked at, so it is accepted whatever the type,
  // capsules included.
  if (n.kind == JsonKind::kNull) {
    out = value::NullVal(shapes_.Concrete(ty));
    return true;
  }
  switch (ty.Kind()) {
    case TypeKind::kBool:
    case TypeKind::kNumber:
    case TypeKind::kString:
      return primitive(n, ty, out);
    case TypeKind::kDynamic: {
      // With two items and no repeated key, finding both names below also proves that no foreign
      // key is present.
      if (n.kind != JsonKind::kObject || n.items.size() != 2 || duplicateKey(n) >= 0) {
        return fail(std::string(kErrDynamicShape));
      }
      const JsonNode* typeNode = nullptr;
      const JsonNode* valueNode = nullptr;
      // The two keys may come in either order, so both nodes are located before the type is read
      // and used for the value.
      for (size_t i = 0; i < 2; ++i) {
        if (n.keys[i] == "type") typeNode = &n.items[i];
        if (n.keys[i] == "value") valueNode = &n.items[i];
      }
      if (typeNode == nullptr || valueNode == nullptr) return fail(std::string(kErrDynamicShape));
      auto t = detail::TypeFromJsonNode(*typeNode);
      if (!t.ok()) return fail(t.status().message());
      // The wrapper must name a concrete type, as the encoder writes none for a value whose own
      // type is dynamic. Dynamic deeper inside, as in a list of dynamic, is accepted, and its
      // elements then bring wrappers of their own.
      if (t->IsDynamic()) return fail(std::string(kErrDynamicShape));
      return Decode(*valueNode, *t, out);
    }
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple: {
      if (n.kind != JsonKind::kArray) return fail(std::string(kErrArray));
      const bool isTuple = ty.IsTupleType();
      if (isTuple && n.items.size() != ty.TupleElementTypes().size()) {
        return fail("a tuple of length " + std::to_string(ty.TupleElementTypes().size()) + " is required");
      }
      // Sized up front so that each item decodes straight into its slot, in array order.
      std::vector<Value> elems(n.items.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        const Type& et = isTuple ? ty.TupleElementTypes()[i] : ty.ElementType();
        if (!Decode(n.items[i], et, elems[i])) {
          // Sets use the array position here too, because the element that failed has no value to
          // name it by.
          err_.steps.push_back(IndexStep(i));
          return false;
        }
      }
      if (isTuple) {
        out = value::TupleVal(std::move(elems));
      } else if (elems.empty()) {
        // With no elements to take a type from, an empty collection gets it from the declaration,
        // without the optional markers.
        const Type et = shapes_.Concrete(ty.ElementType());
        out = ty.IsListType() ? value::ListValEmpty(et) : value::SetValEmpty(et);
      } else {
        // Elements decoded against an exact type cannot differ, so the comparison is spent just on
        // types with dynamic or optional parts. In a list of dynamic, one item wrapped as number
        // and one wrapped as string fail here, although each decoded well by itself.
        if (!shapes_.Exact(ty.ElementType()) && !sameTypes(elems)) return false;
        out = ty.IsListType() ? value::ListVal(std::move(elems)) : value::SetVal(std::move(elems));
      }
      return true;
    }
    case TypeKind::kMap: {
      if (n.kind != JsonKind::kObject) return fail(std::string(kErrObject));
      // Checked before the items are decoded, so a repeated key is reported ahead of errors inside
      // the items.
      if (int dup = duplicateKey(n); dup >= 0) {
        err_.steps.push_back(KeyStep(n.keys[static_cast<size_t>(dup)]));
        return fail(std::string(kErrDuplicateKey));
      }
      if (n.items.empty()) {
        out = value::MapValEmpty(shapes_.Concrete(ty.ElementType()));
        return true;
      }
      std::vector<std::pair<std::string, Value>> entries(n.items.size());
      // Copies for the type comparison, made when the element type is not exact. Otherwise this
      // stays empty and the check after the loop is skipped.
      std::vector<Value> elems;
      for (size_t i = 0; i < n.items.size(); ++i) {
        entries[i].first = n.keys[i];
        if (!Decode(n.items[i], ty.ElementType(), entries[i].second)) {
          err_.steps.push_back(KeyStep(n.keys[i]));
          return false;
        }
        if (!shapes_.Exact(ty.ElementType())) elems.push_back(entries[i].second);
      }
      if (!elems.empty() && !sameTypes(elems)) return false;
      out = value::MapVal(std::move(entries));
      return true;
    }
    case TypeKind::kObject: {
      if (n.kind != JsonKind::kObject) return fail(std::string(kErrObject));
      const auto& attrs = ty.AttributeTypes();
      // An empty Value marks an attribute not seen so far. A JSON null fills its slot with a null
      // value, which is not empty, so {"a":null,"a":1} is still caught as a duplicate.
      std::vector<Value> vals(attrs.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        const int idx = ty.AttributeIndex(n.keys[i]);
        if (idx < 0) {
          err_.steps.push_back(PathStep::Attr(n.keys[i]));
          return fail(std::string(kErrUnsupportedAttr));
        }
        Value& slot = vals[static_cast<size_t>(idx)];
        if (!slot.IsEmpty()) {
          err_.steps.push_back(PathStep::Attr(n.keys[i]));
          return fail(std::string(kErrDuplicateKey));
        }
        if (!Decode(n.items[i], attrs[static_cast<size_t>(idx)].second, slot)) {
          err_.steps.push_back(PathStep::Attr(n.keys[i]));
          return false;
        }
      }
      std::vector<std::pair<std::string, Value>> named;
      named.reserve(attrs.size());
      for (size_t i = 0; i < attrs.size(); ++i) {
        // The result follows the declared attributes, not the order of the JSON keys. An attribute
        // left out becomes a null of its declared type without markers, whether or not it was
        // optional.
        Value v = vals[i].IsEmpty() ? value::NullVal(shapes_.Concrete(attrs[i].second)) : std::move(vals[i]);
        named.emplace_back(attrs[i].first, std::move(v));
      }
      out = value::ObjectVal(std::move(named));
      return true;
    }
    case TypeKind::kCapsule:
      return fail(std::string(kErrCapsule));
    case TypeKind::kNil:
      break;
  }
  return fail(std::string(kErrCannotSerialize) + ty.FriendlyName());
}

// Builds the type from the node kinds alone, without parsing number text. An empty array gives a
// tuple type with no elements, and a null gives dynamic because nothing more is known about it.
bool Decoder::ImpliedType(const JsonNode& n, Type& out) {
  switch (n.kind) {
    case JsonKind::kNull: out = Type::DynamicPseudoType(); return true;
    case JsonKind::kBool: out = Type::Bool(); return true;
    case JsonKind::kNumber: out = Type::Number(); return true;
    case JsonKind::kString: out = Type::String(); return true;
    case JsonKind::kArray: {
      std::vector<Type> elems(n.items.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (!ImpliedType(n.items[i], elems[i])) {
          err_.steps.push_back(IndexStep(i));
          return false;
        }
      }
      out = Type::Tuple(std::move(elems));
      return true;
    }
    case JsonKind::kObject: {
      std::map<std::string, Type> attrs;
      for (size_t i = 0; i < n.items.size(); ++i) {
        Type t;
        if (!ImpliedType(n.items[i], t)) {
          err_.steps.push_back(PathStep::Attr(n.keys[i]));
          return false;
        }
        // A repeat shows when its type is inserted, after its value was walked, so a repeated key
        // inside the second value is reported before the outer one.
        if (!attrs.emplace(n.keys[i], std::move(t)).second) {
          err_.steps.push_back(PathStep::Attr(n.keys[i]));
          return fail(std::string(kErrDuplicateKey));
        }
      }
      out = Type::Object(std::move(attrs));
      return true;
    }
  }
  return false;
}

// The implied type and the value in one walk: arrays become tuples and
// objects become objects, so no conversion is ever needed.
bool Decoder::Implied(const JsonNode& n, Value& out) {
  switch (n.kind) {
    case JsonKind::kNull:
      out = value::NullVal(Type::DynamicPseudoType());
      return true;
    case JsonKind::kBool:
      out = value::BoolVal(n.boolean);
      return true;
    case JsonKind::kNumber: {
      auto parsed = value::ParseNumberVal(n.text);
      if (!parsed.ok()) return fail(std::string(kErrNumber));
      out = std::move(parsed).value();
      return true;
    }
    case JsonKind::kString:
      out = value::StringVal(n.text);
      return true;
    case JsonKind::kArray: {
      if (n.items.empty()) {
        out = value::EmptyTupleVal();
        return true;
      }
      std::vector<Value> elems(n.items.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (!Implied(n.items[i], elems[i])) {
          err_.steps.push_back(IndexStep(i));
          return false;
        }
      }
      out = value::TupleVal(std::move(elems));
      return true;
    }
    case JsonKind::kObject: {
      // Unlike in the type walk, the keys are checked before the children. The step is an
      // attribute step because the node becomes an object; the map case of Decode adds a key step
      // instead.
      if (int dup = duplicateKey(n); dup >= 0) {
        err_.steps.push_back(PathStep::Attr(n.keys[static_cast<size_t>(dup)]));
        return fail(std::string(kErrDuplicateKey));
      }
      if (n.items.empty()) {
        out = value::EmptyObjectVal();
        return true;
      }
      std::vector<std::pair<std::string, Value>> attrs(n.items.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        attrs[i].first = n.keys[i];
        if (!Implied(n.items[i], attrs[i].second)) {
          err_.steps.push_back(PathStep::Attr(n.keys[i]));
          return false;
        }
      }
      out = value::ObjectVal(std::move(attrs));
      return true;
    }
  }
  return false;
}

// Puts the general text in front of the parser's own message, which gives errors such as "invalid
// JSON: parse error" followed by the details.
common::Result<JsonNode> parseTree(std::string_view text) {
  detail::JsonParse parsed = detail::ParseJsonTree(text);
  if (parsed.failure != detail::JsonFailure::kNone) {
    return common::Status::Error(parsed.error).Wrap(kErrInvalidJson);
  }
  // Moves the tree out of the local parse result instead of copying its nodes.
  return std::move(parsed.root);
}

}  // namespace

common::Result<std::string> MarshalJSON(const Value& v, const Type& declared, int indent) {
  Value val = v;
  // An empty value skips the type test and the conversion, and is then refused by Encode with a
  // message of its own.
  if (!v.IsEmpty() && !v.Type().Conforms(declared)) {
    // A failed conversion keeps its path as the context of its message.
    ASSIGN_OR_RETURN(val, value::Convert(v, declared));
  }
  Encoder enc(indent);
  if (!enc.Encode(val, declared, 0)) return common::Status::Error(enc.error().Text());
  return enc.Take();
}

// The declared type decides how the same text is read: [1,2] becomes a list, a set or a tuple, and
// 1 becomes a number or the string "1".
common::Result<Value> UnmarshalJSON(std::string_view text, const Type& declared) {
  ASSIGN_OR_RETURN(JsonNode root, parseTree(text));
  Decoder dec;
  Value out;
  if (!dec.Decode(root, declared, out)) return common::Status::Error(dec.error().Text());
  return out;
}

common::Result<Type> ImpliedType(std::string_view text) {
  ASSIGN_OR_RETURN(JsonNode root, parseTree(text));
  Decoder dec;
  Type out;
  if (!dec.ImpliedType(root, out)) return common::Status::Error(dec.error().Text());
  return out;
}

// No type is declared here, so wrappers and lenient conversions do not apply:
// {"type":"number","value":1} comes back as an object with two attributes, and "12" stays a
// string.
common::Result<Value> DecodeJSON(std::string_view text) {
  ASSIGN_OR_RETURN(JsonNode root, parseTree(text));
  Decoder dec;
  Value out;
  if (!dec.Implied(root, out)) return common::Status::Error(dec.error().Text());
  return out;
}

}  // namespace valuecodec
