// Plan: the objects a policy author hands to `zvpolicy-host eval` (resources,
// provider configurations, module calls) and the host's callback answers,
// read from a plan file (docs/runner/plan-file.md) and checked against its schema.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "proto/policy.pb.h"

namespace runner {

enum class ObjectKind { kResource, kProvider, kModule };

// "resource", "provider" or "module".
const char* KindName(ObjectKind kind);

// One object to evaluate, already in wire form.
struct PlanObject {
  ObjectKind Kind = ObjectKind::kResource;
  // How reports name the object: the resource or module call address, or
  // the provider type (with its alias when it has one).
  std::string Address;
  proto::PolicyEvaluateResourceRequest Resource;
  proto::PolicyEvaluateProviderRequest Provider;
  proto::PolicyEvaluateModuleRequest Module;
};

struct Plan {
  std::vector<PlanObject> Objects;
  // The "callbacks" section as JSON text, in the host fixture's format.
  std::string CallbacksJSON = "{}";
};

// Reads and validates a plan file; errors name the file and the JSON path.
common::Result<Plan> LoadPlan(const std::string& path);
// The same for a parsed document; `where` names it in errors.
common::Result<Plan> PlanFromJSON(const nlohmann::json& doc, const std::string& where);

// One object of the plan file's "resources", "providers" or "module_calls"
// sections (already valid against the schema) in wire form.
common::Result<PlanObject> ObjectFromJSON(ObjectKind kind, const nlohmann::json& object);

// Reads a JSON file: "cannot read PATH" or "PATH: not valid JSON: ...".
common::Result<nlohmann::json> ReadJSONFile(const std::string& path);

}  // namespace runner
