/*
 * Turns a JSON plan into the request messages that are sent to the plugin. LoadPlan reads and
 * parses the file, and PlanFromJSON validates it against the schema and then converts entry by
 * entry through ObjectFromJSON. Validation has to come first, because the converters take the
 * types of the fields for granted and the JSON library throws on a wrong one. Problems with the
 * file or its content come back as a status that says where they are.
 */
#include "tools/zvpolicy-host/runner/plan.h"

#include <fstream>
#include <sstream>

#include "tools/zvpolicy-host/policy_report.h"
#include "tools/zvpolicy-host/runner/json_schema.h"

namespace runner {
namespace {

using nlohmann::json;

// The fallback applies only to a missing field; an empty string in the document stays empty.
std::string text(const json& object, const char* name, const std::string& fallback = "") {
  auto it = object.find(name);
  return it == object.end() ? fallback : it->get<std::string>();
}

// Steps are attribute names (strings), list indexes (integers) or map keys ({"key": ...}).
proto::AttributePath pathFromJSON(const json& steps) {
  // ["tags", {"key": "env"}, 0] becomes the attribute name tags, the string key env and the
  // integer key 0, in that order.
  proto::AttributePath path;
  for (const json& step : steps) {
    proto::AttributePath::Step* out = path.add_steps();
    if (step.is_string()) {
      out->set_attribute_name(step.get<std::string>());
    } else if (step.is_number_integer()) {
      out->set_element_key_int(step.get<int64_t>());
    } else {
      out->set_element_key_string(step["key"].get<std::string>());
    }
  }
  return path;
}

common::Status fillAttributes(const json& object, const char* name, const char* pathsName,
                              proto::ResourceAttributes* out) {
  auto attrs = object.find(name);
  if (attrs != object.end()) {
    auto encoded = host::AttributesFromJSON(attrs->dump());
    if (!encoded.ok()) return encoded.status().Wrap(name);
    *out = std::move(encoded).value();
  }
  // Has to follow the assignment above, which replaces the whole message and would discard the
  // paths. Paths are recorded even when there are no attributes.
  if (auto paths = object.find(pathsName); paths != object.end()) {
    for (const json& p : *paths) *out->add_redacted_paths() = pathFromJSON(p);
  }
  return common::OkStatus();
}

// Any other text, "create" included, means CREATE.
proto::Operation operationFromText(const std::string& op) {
  if (op == "update") return proto::UPDATE;
  if (op == "delete") return proto::DELETE;
  return proto::CREATE;
}

}  // namespace

const char* KindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kResource: return "resource";
    case ObjectKind::kProvider: return "provider";
    case ObjectKind::kModule: return "module";
  }
  return "resource";
}

common::Result<PlanObject> ObjectFromJSON(ObjectKind kind, const json& o) {
  PlanObject obj;
  obj.Kind = kind;
  switch (kind) {
    case ObjectKind::kResource: {
      obj.Address = text(o, "address");
      obj.Resource.set_resource(text(o, "type"));
      auto* meta = obj.Resource.mutable_metadata();
      meta->set_provider_type(text(o, "provider_type"));
      meta->set_operation(operationFromText(text(o, "operation", "create")));
      meta->set_module_path(text(o, "module_path"));
      RETURN_IF_ERROR(fillAttributes(o, "attributes", "sensitive_paths", obj.Resource.mutable_attrs()));
      // Calling mutable_prior_attrs() is enough to mark the field as present, so it is called only
      // when the object has prior data.
      if (o.contains("prior_attributes") || o.contains("prior_sensitive_paths")) {
        RETURN_IF_ERROR(
            fillAttributes(o, "prior_attributes", "prior_sensitive_paths", obj.Resource.mutable_prior_attrs()));
      }
      break;
    }
    case ObjectKind::kProvider: {
      const std::string type = text(o, "type");
      const std::string alias = text(o, "alias");
      // Type "x" with alias "west" gives "provider.x.west"; without an alias it is "provider.x".
      obj.Address = "provider." + type + (alias.empty() ? "" : "." + alias);
      obj.Provider.set_provider_type(type);
      auto* meta = obj.Provider.mutable_metadata();
      meta->set_name(text(o, "name", type));
      meta->set_alias(alias);
      // protobuf adds the underscore because namespace is a C++ keyword.
      meta->set_namespace_(text(o, "namespace"));
      meta->set_source(text(o, "source"));
      meta->set_version(text(o, "version"));
      RETURN_IF_ERROR(fillAttributes(o, "attributes", "sensitive_paths", obj.Provider.mutable_attrs()));
      break;
    }
    case ObjectKind::kModule: {
      obj.Address = text(o, "address");
      obj.Module.set_module_source(text(o, "source"));
      obj.Module.mutable_metadata()->set_address(obj.Address);
      obj.Module.mutable_metadata()->set_version(text(o, "version"));
      // A module's inputs stand under "arguments" but travel in the same attribute message as the
      // others.
      RETURN_IF_ERROR(fillAttributes(o, "arguments", "sensitive_paths", obj.Module.mutable_attrs()));
      break;
    }
  }
  return obj;
}

common::Result<json> ReadJSONFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Status::Error("cannot read " + path);
  std::ostringstream content;
  // An empty file leaves the content empty, which the parser then rejects as invalid JSON.
  content << in.rdbuf();
  // nlohmann's parse error names the line and column; it stays inside this function.
  try {
    return json::parse(content.str());
  } catch (const json::parse_error& e) {
    return common::Status::Error(path + ": not valid JSON: " + e.what());
  }
}

common::Result<Plan> PlanFromJSON(const json& doc, const std::string& where) {
  if (auto problem = RunnerSchemas().Validate("plan.schema.json", doc)) {
    return common::Status::Error(where + ": " + *problem);
  }
  Plan plan;
  // This order, not the order in the file, decides the sequence of plan.Objects, and so of
  // evaluation and of the report.
  const std::pair<const char*, ObjectKind> sections[] = {
      {"resources", ObjectKind::kResource}, {"providers", ObjectKind::kProvider}, {"module_calls", ObjectKind::kModule}};
  for (const auto& [section, kind] : sections) {
    if (!doc.contains(section)) continue;
    const json& list = doc[section];
    for (size_t i = 0; i < list.size(); ++i) {
      auto obj = ObjectFromJSON(kind, list[i]);
      // The third resource of p.json is named as "p.json: $.resources[2]", the path style that
      // schema problems use.
      if (!obj.ok()) return obj.status().Wrap(where + ": $." + section + "[" + std::to_string(i) + "]");
      plan.Objects.push_back(std::move(obj).value());
    }
  }
  // Kept as text, the form in which PluginRun::Start takes it; without the section the Plan's
  // default stays.
  if (doc.contains("callbacks")) plan.CallbacksJSON = doc["callbacks"].dump();
  return plan;
}

common::Result<Plan> LoadPlan(const std::string& path) {
  ASSIGN_OR_RETURN(json doc, ReadJSONFile(path));
  return PlanFromJSON(doc, path);
}

}  // namespace runner
