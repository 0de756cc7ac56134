/*
 * Turns a policy set's metadata file and the host tags into string inputs and an enriched `meta`
 * value. A load checks the path, reads the file, parses it under a depth limit and decodes it into
 * a local record; only a record that decoded without error is moved into the resolver. Inputs are
 * rendered from the stored variables on request. The `meta` additions are kept prebuilt, rebuilt
 * when tags are merged or a file carries a stack, so enriching changes no member. Each load drops
 * the previous set's own fields, so its inputs, name and level must be taken before the next load.
 */
#include "rpcapi/metadata/variable_resolver.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/textfmt.h"
#include "rpcapi/metadata/messages.h"

namespace metadata {
namespace {

using Json = nlohmann::json;

// Deepest nesting a metadata file or the tags may have; the input encoder
// below recurses once per level.
constexpr int kMaxJsonDepth = 256;

// The library's integer, unsigned and float kinds all fall to the default, so 7 and 0.5 are both
// reported as "number".
std::string_view kindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

// The arguments follow the order of the template: 7 in a string field reads `json: cannot
// unmarshal number into field "policy_set_name" of type string`.
common::Status wrongType(const Json& j, std::string_view target, std::string_view want) {
  return common::Status::Error(common::Sprintf(msg::kWrongType, kindName(j), target, want));
}

// Parses `text` as one JSON document no deeper than kMaxJsonDepth.
common::Result<Json> parseJson(std::string_view text) {
  bool tooDeep = false;
  // The library counts the outermost value as depth 0, so of 300 nested arrays the 258th is the
  // first at depth 257 and sets the flag. Returning false only makes the parser discard that value
  // and go on, so without the flag a document that is too deep would look like a successful parse
  // with parts dropped.
  Json::parser_callback_t limit = [&tooDeep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  // The parser throws on bad syntax, empty text included; the exception ends here as a Status that
  // keeps the parser's own message.
  try {
    Json j = Json::parse(text, limit);
    if (tooDeep) return common::Status::Error(common::Sprintf(msg::kTooDeep, kMaxJsonDepth));
    return j;
  } catch (const Json::exception& e) {
    return common::Status::Error(e.what());
  }
}

// Folds A to Z only, independent of the locale: 'E' (69) compares as 'e' (101), while bytes
// outside ASCII have to be equal as they are.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Index of the field a JSON key names: the exact name, else one that differs
// only in letter case; -1 for a key no field has.
template <size_t N>
int fieldIndex(std::string_view key, const std::string_view (&names)[N]) {
  // Exact names are tried over the whole table first, so in a table with two names that differ
  // only in case each key would still find its own.
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (equalFoldASCII(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

// A string field; null leaves it as it is.
common::Status decodeString(const Json& j, std::string_view field, std::string& out) {
  if (j.is_null()) return common::OkStatus();
  if (!j.is_string()) return wrongType(j, common::Sprintf("field %q", field), "string");
  out = j.get_ref<const std::string&>();
  return common::OkStatus();
}

// An object of strings (the tags); null gives none.
common::Status decodeStringMap(const Json& j, std::string_view target,
                               std::map<std::string, std::string>& out) {
  if (j.is_null()) return common::OkStatus();
  if (!j.is_object()) return wrongType(j, target, "map of strings");
  for (const auto& [key, val] : j.items()) {
    // A null value drops the tag instead of making it empty: {"a": null, "b": "x"} gives only b.
    if (val.is_null()) continue;
    if (!val.is_string()) return wrongType(val, common::Sprintf("%s key %q", target, key), "string");
    out[key] = val.get_ref<const std::string&>();
  }
  return common::OkStatus();
}

struct StackMetadata {
  std::string stackName;
  std::string deploymentName;
  std::string deploymentGroup;
};

// Holds the decoded file until all of it is known to be valid. `stack` is optional so that a file
// without the field, which keeps the earlier stack, differs from one whose stack is empty, which
// replaces it.
struct MetadataFile {
  std::string policySetName;
  std::string enforcementLevel;
  std::map<std::string, Json> variables;
  std::vector<std::string> sensitiveVariables;
  std::optional<StackMetadata> stack;
};

// The order must match the `fields` array in decodeStack, since one index serves both.
constexpr std::string_view kStackFields[] = {"stack_name", "deployment_name", "deployment_group"};

// Fills a local record and hands it over only after each field decoded. Fields left out become
// empty strings: {"stack_name": "t"} gives "t", "" and "", and {} still counts as a present stack.
common::Status decodeStack(const Json& j, std::optional<StackMetadata>& out) {
  if (j.is_null()) return common::OkStatus();
  if (!j.is_object()) return wrongType(j, "field \"stack_metadata\"", "object");
  StackMetadata stack;
  std::string* const fields[] = {&stack.stackName, &stack.deploymentName, &stack.deploymentGroup};
  for (const auto& [key, val] : j.items()) {
    const int i = fieldIndex(key, kStackFields);
    if (i < 0) continue;
    RETURN_IF_ERROR(decodeString(val, kStackFields[i], *fields[i]));
  }
  out = std::move(stack);
  return common::OkStatus();
}

// The positions are the case labels in decodeMetadataFile, so reordering this table without the
// switch would send values to the wrong fields.
constexpr std::string_view kFileFields[] = {"policy_set_name", "enforcement_level", "variables",
                                            "sensitive_variables", "tags", "stack_metadata"};

// The whole record, or the first value of a wrong JSON type.
common::Result<MetadataFile> decodeMetadataFile(const Json& j) {
  MetadataFile file;
  if (j.is_null()) return file;
  if (!j.is_object()) return wrongType(j, "value", "metadata object");
  // Keys come in ascending byte order, capitals before small letters. If a file has both
  // "Policy_Set_Name" and "policy_set_name", the second is decoded last and its string wins.
  for (const auto& [key, val] : j.items()) {
    switch (fieldIndex(key, kFileFields)) {
      case 0:
        RETURN_IF_ERROR(decodeString(val, kFileFields[0], file.policySetName));
        break;
      case 1:
        RETURN_IF_ERROR(decodeString(val, kFileFields[1], file.enforcementLevel));
        break;
      case 2:
        if (val.is_null()) break;
        if (!val.is_object()) return wrongType(val, "field \"variables\"", "object");
        // A null variable is kept, unlike a null tag, and later renders as the text "null".
        for (const auto& [name, v] : val.items()) file.variables[name] = v;
        break;
      case 3:
        if (val.is_null()) break;
        if (!val.is_array()) return wrongType(val, "field \"sensitive_variables\"", "array of strings");
        for (const Json& name : val) {
          // A null entry becomes an empty name, so the list keeps its length: ["a", null] gives
          // "a" and "".
          if (name.is_null()) {
            file.sensitiveVariables.emplace_back();
            continue;
          }
          if (!name.is_string()) return wrongType(name, "field \"sensitive_variables\"", "string");
          file.sensitiveVariables.push_back(name.get<std::string>());
        }
        break;
      case 4: {
        // Accepted and not used, but it must still have its shape.
        std::map<std::string, std::string> unused;
        RETURN_IF_ERROR(decodeStringMap(val, "field \"tags\"", unused));
        break;
      }
      case 5:
        RETURN_IF_ERROR(decodeStack(val, file.stack));
        break;
      default:
        break;  // unknown keys are ignored
    }
  }
  return file;
}

// Compact JSON with every number as a 64-bit float in its shortest form and
// object keys ascending (the JSON object keeps its keys sorted).
void appendCompactJson(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers take the same way through double, so 3 stays "3" but values beyond 2^53 may be
      // rounded: 12345678901234567891 comes out as 12345678901234567000.
      common::AppendJSONFloat(out, j.get<double>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : j) {
        if (!first) out += ',';
        first = false;
        appendCompactJson(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, val] : j.items()) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key in a Json lets the library quote and escape it. The replace handler
        // substitutes ill-formed UTF-8, where the default handler would throw.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        appendCompactJson(out, val);
      }
      out += '}';
      return;
    }
    default:
      // Strings, booleans and null. Strings get their quotes here because they sit inside an array
      // or object; ResolveInputs copies a top-level string without them.
      out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

// The three attributes exist even when the names are empty, so `zvh_stack` has the same type with
// or without a loaded stack.
value::Value stackObject(std::string_view stackName, std::string_view deploymentName,
                         std::string_view deploymentGroup) {
  return value::ObjectVal({{"stack_name", value::StringVal(stackName)},
                           {"deployment_name", value::StringVal(deploymentName)},
                           {"deployment_group", value::StringVal(deploymentGroup)}});
}

namespace {

}  // namespace

common::Result<std::optional<std::map<std::string, std::string>>> LoadZVHTagsFromEnv() {
  // getenv needs a terminated C string, which a string_view does not promise, hence the temporary
  // std::string.
  const char* env = std::getenv(std::string(msg::kTagsEnv).c_str());
  if (env == nullptr || *env == '\0') return std::optional<std::map<std::string, std::string>>();
  ASSIGN_OR_RETURN(Json j, parseJson(env));
  // The text "null" or "{}" leaves this map empty but still returns a present optional, unlike an
  // unset variable.
  std::map<std::string, std::string> tags;
  RETURN_IF_ERROR(decodeStringMap(j, "tags", tags));
  return std::optional<std::map<std::string, std::string>>(std::move(tags));
}

// Clears first and commits last, so each failing return leaves the set's own fields empty and the
// stack untouched.
common::Status VariableResolver::LoadPolicySetMetadata(const std::string& directory) {
  // Everything that describes one set starts empty for each set.
  policySetVars_.clear();
  sensitiveVariables_.clear();
  policySetName_.clear();
  enforcementLevel_.clear();

  const std::string path = (std::filesystem::path(directory) / msg::kMetadataFileName).string();
  // Each failure names its operation and the path, then the system's reason.
  const auto failed = [&path](std::string_view context, std::string_view op, std::string_view reason) {
    return common::Status::Error(std::string(op) + " " + path + ": " + std::string(reason))
        .Wrap(common::Sprintf(context, path));
  };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // This test has to precede the one for existence: a path that runs through a regular file
  // (ENOTDIR) also gets the type "not found" and would otherwise pass as a set without metadata.
  if (ec && ec != std::errc::no_such_file_or_directory) return failed(msg::kStatFailed, msg::kOpStat, ec.message());
  if (!std::filesystem::exists(status)) return common::OkStatus();

  // On Linux opening a directory for reading can succeed, so it is ruled out here with a reason of
  // its own.
  if (std::filesystem::is_directory(status)) return failed(msg::kReadFailed, msg::kOpRead, msg::kIsDirectory);
  // The stream reports only that it failed. Clearing errno keeps a value left by an earlier call
  // from being given as the reason; if it stays 0, the general text is used.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  const auto reason = [] {
    return errno != 0 ? std::generic_category().message(errno) : std::string(msg::kCannotBeRead);
  };
  if (!in) return failed(msg::kReadFailed, msg::kOpOpen, reason());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return failed(msg::kReadFailed, msg::kOpRead, reason());

  auto parsed = parseJson(content.view());
  // Syntax errors and decoding errors join here and get the same "failed to parse" context.
  common::Result<MetadataFile> file = parsed.ok() ? decodeMetadataFile(*parsed) : parsed.status();
  if (!file.ok()) return file.status().Wrap(common::Sprintf(msg::kParseFailed, path));

  policySetName_ = std::move(file->policySetName);
  enforcementLevel_ = std::move(file->enforcementLevel);
  policySetVars_ = std::move(file->variables);
  sensitiveVariables_ = std::move(file->sensitiveVariables);
  // A present stack replaces all three names together. The object is rebuilt after them because
  // EnhanceMetadata copies the object and does not look at the names.
  if (file->stack) {
    stackName_ = std::move(file->stack->stackName);
    deploymentName_ = std::move(file->stack->deploymentName);
    deploymentGroup_ = std::move(file->stack->deploymentGroup);
    stackObject_ = stackObject(stackName_, deploymentName_, deploymentGroup_);
  }
  return common::OkStatus();
}

// The JSON type is not kept: the string "3" and the number 3 both become the text 3.
lang::InputMap VariableResolver::ResolveInputs() const {
  lang::InputMap inputs;
  for (const auto& [name, val] : policySetVars_) {
    std::string text;
    if (val.is_string()) {
      text = val.get_ref<const std::string&>();
    } else {
      appendCompactJson(text, val);
    }
    inputs.emplace(name, std::make_shared<lang::StringInput>(std::move(text)));
  }
  return inputs;
}

common::Result<value::Value> VariableResolver::EnhanceMetadata(const value::Value& meta) const {
  // A null passes whatever type it carries, so a null of dynamic type counts as no metadata
  // instead of failing the object check.
  if (!meta.IsNull() && !meta.Type().IsObjectType()) {
    return common::Status::Error(common::Sprintf(msg::kMetaNotObject, meta.Type().FriendlyName()));
  }
  if (meta.IsNull()) return value::ObjectVal({{"zvh_workspace", workspaceObject_}, {"zvh_stack", stackObject_}});

  const auto& types = meta.Type().AttributeTypes();
  std::vector<std::pair<std::string, value::Value>> attrs;
  attrs.reserve(types.size() + 2);
  value::Value workspace = workspaceObject_;  // unless the host sent a workspace object of its own
  for (const auto& [name, type] : types) {
    // The host's own `zvh_stack` is left out, since the resolver's is appended below and the name
    // must occur once.
    if (name == "zvh_stack") continue;
    value::Value v = meta.GetAttr(name);
    // A `zvh_workspace` that is not an object, say a string, matches neither branch and gives way
    // to the prebuilt {tags}.
    if (name != "zvh_workspace") {
      attrs.emplace_back(name, std::move(v));
    } else if (v.Type().IsObjectType()) {
      std::map<std::string, value::Value> merged;
      for (const auto& [wname, wtype] : v.Type().AttributeTypes()) merged.emplace(wname, v.GetAttr(wname));
      // Overwrites the tags the host sent: {id = "ws-1", tags = "old"} keeps id and gets the
      // resolver's tags.
      merged.insert_or_assign("tags", tagsObject_);
      workspace = value::ObjectVal(std::move(merged));
    }
  }
  attrs.emplace_back("zvh_workspace", std::move(workspace));
  attrs.emplace_back("zvh_stack", stackObject_);
  return value::ObjectVal(std::move(attrs));
}

void VariableResolver::MergeTags(const std::map<std::string, std::string>& tags) {
  for (const auto& [key, text] : tags) tags_.insert_or_assign(key, text);
  // Both objects are built anew from all tags merged so far, not just this call's.
  // workspaceObject_ comes last because it embeds tagsObject_.
  std::map<std::string, value::Value> attrs;
  for (const auto& [key, text] : tags_) attrs.emplace(key, value::StringVal(text));
  tagsObject_ = attrs.empty() ? value::EmptyObjectVal() : value::ObjectVal(std::move(attrs));
  workspaceObject_ = value::ObjectVal({{"tags", tagsObject_}});
}

std::optional<std::string> VariableResolver::GetPolicySetEnforcementLevel() const {
  // Letter case is ignored in keys but not here: "Advisory" or "mandatory_overridable" loads
  // without error and gives no level.
  if (enforcementLevel_ == "advisory" || enforcementLevel_ == "mandatory") return enforcementLevel_;
  return std::nullopt;
}

}  // namespace metadata
