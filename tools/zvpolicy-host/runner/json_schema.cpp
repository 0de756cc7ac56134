/*
 * Walks a schema and a document together and stops at the first mismatch, which comes back as
 * text; an empty optional means that the value fits. Validate starts the walk at "$", and check
 * calls itself for members, items, references and alternatives, extending the path as it goes
 * down. The name of the current schema file travels along, because a reference that starts with
 * "#" means the file it is written in. Mistakes in the schemas' own names abort instead of being
 * reported as problems of the document.
 */
#include "tools/zvpolicy-host/runner/json_schema.h"

#include <cctype>

#include "common/status.h"
#include "tools/zvpolicy-host/runner/schema_texts.h"

namespace runner {
namespace {

using nlohmann::json;

// Signed and unsigned integers read the same to the user. The default covers null, the one type
// left that parsed JSON text can have.
std::string typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    default: return "null";
  }
}

// 3 satisfies both "integer" and "number", while 3.0 satisfies only "number", because the parser
// stores it as a float. An unknown type name matches nothing.
bool hasType(const json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "integer") return v.is_number_integer();
  if (type == "number") return v.is_number();
  if (type == "null") return v.is_null();
  return false;
}

// A key made of letters, digits and underscores that does not start with a digit is joined with a
// dot, as in $.a_b; others are quoted, so "a.b" gives $["a.b"] and cannot be mistaken for two
// steps. The casts are needed because the ctype functions are undefined for negative char values.
std::string memberPath(const std::string& path, const std::string& key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  return plain ? path + "." + key : path + "[" + json(key).dump() + "]";
}

std::string joinNames(const json& names, const std::string& sep) {
  std::string out;
  for (const json& n : names) out += (out.empty() ? "" : sep) + (n.is_string() ? n.get<std::string>() : n.dump());
  return out;
}

// Borrows the map of schemas, which must outlive it and stay unchanged during a check; Validate
// creates one for each call.
class Validator {
 public:
  explicit Validator(const std::map<std::string, json>& schemas) : schemas_(schemas) {}

  std::optional<std::string> check(const std::string& file, const json& schema, const json& v,
                                   const std::string& path) const {
    // A reference replaces the whole schema: keywords written beside $ref are not looked at. The
    // referenced file becomes the current one for any references inside the target.
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
      auto [refFile, target] = resolve(file, ref->get<std::string>());
      return check(refFile, *target, v, path);
    }
    if (auto types = schema.find("type"); types != schema.end()) {
      // A single type name is wrapped in an array, so that "string" and ["string", "null"] take
      // the same path. The second form reads "expected string or null" in the message.
      const json list = types->is_array() ? *types : json::array({*types});
      bool ok = false;
      for (const json& t : list) ok = ok || hasType(v, t.get<std::string>());
      if (!ok) return path + ": expected " + joinNames(list, " or ") + ", got " + typeName(v);
    }
    if (auto values = schema.find("enum"); values != schema.end()) {
      bool ok = false;
      for (const json& e : *values) ok = ok || e == v;
      if (!ok) {
        std::string allowed;
        for (const json& e : *values) allowed += (allowed.empty() ? "" : ", ") + e.dump();
        return path + ": must be one of " + allowed + ", got " + v.dump();
      }
    }
    if (v.is_string()) {
      if (auto min = schema.find("minLength"); min != schema.end() && v.get<std::string>().size() < min->get<size_t>())
        return path + ": must not be empty";
    }
    if (v.is_array()) {
      if (auto min = schema.find("minItems"); min != schema.end() && v.size() < min->get<size_t>())
        return path + ": must have at least " + std::to_string(min->get<size_t>()) + " item(s)";
      if (auto items = schema.find("items"); items != schema.end()) {
        for (size_t i = 0; i < v.size(); ++i) {
          if (auto err = check(file, *items, v[i], path + "[" + std::to_string(i) + "]")) return err;
        }
      }
    }
    if (v.is_object()) {
      if (auto err = checkObject(file, schema, v, path)) return err;
    }
    // Zero matches fail as well as two or more. The messages of the single alternatives are
    // dropped, since none of them alone explains the failure.
    if (auto alternatives = schema.find("oneOf"); alternatives != schema.end()) {
      int matched = 0;
      for (const json& alt : *alternatives) matched += check(file, alt, v, path) ? 0 : 1;
      if (matched != 1) return path + ": " + oneOfProblem(*alternatives);
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> checkObject(const std::string& file, const json& schema, const json& v,
                                         const std::string& path) const {
    if (auto required = schema.find("required"); required != schema.end()) {
      for (const json& name : *required) {
        if (!v.contains(name.get<std::string>()))
          return path + ": missing required property \"" + name.get<std::string>() + "\"";
      }
    }
    const json* props = schema.contains("properties") ? &schema["properties"] : nullptr;
    const json* extra = schema.contains("additionalProperties") ? &schema["additionalProperties"] : nullptr;
    // The json type keeps its keys sorted, so with several bad members the same one is reported
    // each time. A declared property is checked against its own schema; additionalProperties
    // applies just to the others, where false rejects, a schema checks, and true or no entry
    // accepts.
    for (const auto& [key, member] : v.items()) {
      const std::string memberAt = memberPath(path, key);
      if (props && props->contains(key)) {
        if (auto err = check(file, (*props)[key], member, memberAt)) return err;
      } else if (extra && extra->is_boolean() && !extra->get<bool>()) {
        std::string allowed;
        if (props) {
          for (const auto& [name, _] : props->items()) allowed += (allowed.empty() ? "" : ", ") + name;
        }
        return memberAt + ": unknown property (allowed: " + allowed + ")";
      } else if (extra && extra->is_object()) {
        if (auto err = check(file, *extra, member, memberAt)) return err;
      }
    }
    return std::nullopt;
  }

  // Alternatives that differ only in which property they require read as a choice of properties.
  static std::string oneOfProblem(const json& alternatives) {
    json names = json::array();
    for (const json& alt : alternatives) {
      // [{"required": ["a"]}, {"required": ["b"]}] gives "must have exactly one of a, b". A single
      // alternative of another form switches to the general message.
      if (alt.size() != 1 || !alt.contains("required") || alt["required"].size() != 1)
        return "must match exactly one of " + std::to_string(alternatives.size()) + " alternatives";
      names.push_back(alt["required"][0]);
    }
    return "must have exactly one of " + joinNames(names, ", ");
  }

  // "other.schema.json#/$defs/x" has its hash at index 17, giving the file "other.schema.json" and
  // the pointer "/$defs/x". Without a hash, or with nothing after it, the target is the whole
  // file. The returned pointer refers into schemas_.
  std::pair<std::string, const json*> resolve(const std::string& file, const std::string& ref) const {
    const size_t hash = ref.find('#');
    const std::string refFile = hash == 0 ? file : ref.substr(0, hash);
    auto it = schemas_.find(refFile);
    if (it == schemas_.end()) common::Abort("schema reference to an unknown file: " + ref);
    const json* target = &it->second;
    if (hash != std::string::npos && hash + 1 < ref.size()) {
      target = &it->second.at(json::json_pointer(ref.substr(hash + 1)));
    }
    return {refFile, target};
  }

  const std::map<std::string, json>& schemas_;
};

}  // namespace

// A second schema under the same name replaces the first.
void SchemaSet::Add(const std::string& name, nlohmann::json schema) { schemas_[name] = std::move(schema); }

std::optional<std::string> SchemaSet::Validate(const std::string& name, const nlohmann::json& doc) const {
  auto it = schemas_.find(name);
  // Abort must not return, since the iterator is at the end here and is dereferenced next.
  if (it == schemas_.end()) common::Abort("unknown schema: " + name);
  return Validator(schemas_).check(name, it->second, doc, "$");
}

const SchemaSet& RunnerSchemas() {
  // Built once, on first use, and never deleted, so the reference stays valid until the process
  // ends. The names must match those passed to Validate and those used in $ref.
  static const SchemaSet* set = [] {
    auto* s = new SchemaSet();
    s->Add("plan.schema.json", json::parse(kPlanSchema));
    s->Add("policytest.schema.json", json::parse(kPolicyTestSchema));
    return s;
  }();
  return *set;
}

}  // namespace runner
