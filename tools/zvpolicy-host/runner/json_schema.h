// SchemaSet: validates JSON documents against the runner's own JSON Schemas
// (docs/runner/*.schema.json, built in), reporting the first problem with its JSON path.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace runner {

// The keywords the runner's schemas use, and only those: type, enum,
// properties, required, additionalProperties, items, minItems, minLength,
// oneOf and $ref (local "#/$defs/x" or "other.schema.json#/$defs/x").
class SchemaSet {
 public:
  // Adds a schema under its file name, the name other schemas' $ref use.
  void Add(const std::string& name, nlohmann::json schema);

  // The first problem of `doc` against the schema `name`, as
  // "$.path.to[1].value: problem"; none when the document is valid.
  std::optional<std::string> Validate(const std::string& name, const nlohmann::json& doc) const;

 private:
  std::map<std::string, nlohmann::json> schemas_;
};

// The schemas of the plan and policy-test files, built into the runner.
const SchemaSet& RunnerSchemas();

}  // namespace runner
