#include "tools/qcf-eval/load.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/context.h"
#include "policy/configs/prepare.h"
#include "policy/configs/provider_constraints.h"
#include "qcf/qcfparse/parser.h"

namespace qcfeval {
namespace {

constexpr std::string_view kNativeSuffix = ".policy.qcf";
constexpr std::string_view kJSONSuffix = ".policy.json";

// The policy files of one directory (not recursive), in name order.
std::vector<std::string> policyFileNames(const std::string& dir, std::string* err) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    *err = "reading policy set " + dir + ": " + ec.message();
    return names;
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec)) continue;
    if (name.ends_with(kNativeSuffix) || name.ends_with(kJSONSuffix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

}  // namespace

nlohmann::json LoadRequest(const nlohmann::json& req, nlohmann::json (*diagnosticsJSON)(const qcf::Diagnostics&)) {
  const auto& dirs = req["load"];
  if (!dirs.is_array()) return {{"error", "\"load\" must be a list of directories"}};
  qcfparse::Parser parser;
  framework::Files files;
  qcf::Diagnostics diags;
  for (const auto& d : dirs) {
    if (!d.is_string()) return {{"error", "\"load\" must be a list of directories"}};
    const std::string dir = d.get<std::string>();
    std::string err;
    for (const auto& name : policyFileNames(dir, &err)) {
      framework::File file;
      file.Path = joinPath(dir, name);
      file.Name = name;
      file.PolicySetDirPath = dir;
      auto [parsed, parseDiags] =
          name.ends_with(kJSONSuffix) ? parser.ParseJSONFile(file.Path) : parser.ParseQCFFile(file.Path);
      diags.Extend(parseDiags);
      if (!parsed) continue;
      file.Content = parsed;
      files.emplace(std::move(file), std::move(parsed));
    }
    if (!err.empty()) return {{"error", err}};
  }

  auto data = std::make_shared<configs::PolicyFiles>();
  auto fw = configs::NewPolicyFramework(data);
  auto [g, prepDiags] = fw.Prepare(common::Context::Background(), files);
  diags.Extend(prepDiags);
  diags.Extend(configs::ValidateRequiredProviderConstraints(data->Files));

  std::set<std::string> nodes;
  std::set<std::pair<std::string, std::string>> edges;
  if (g) {
    // Every node of an acyclic graph is reached from a node without parents.
    std::vector<std::string> todo = g->Starters();
    while (!todo.empty()) {
      std::string key = std::move(todo.back());
      todo.pop_back();
      if (!nodes.insert(key).second) continue;
      for (auto& parent : g->Parents(key).value_or(std::vector<std::string>{})) edges.emplace(key, std::move(parent));
      for (auto& child : g->Children(key).value_or(std::vector<std::string>{})) todo.push_back(std::move(child));
    }
  }
  nlohmann::json out;
  out["diagnostics"] = diagnosticsJSON(diags);
  out["nodes"] = nodes;
  out["edges"] = nlohmann::json::array();
  for (const auto& [from, to] : edges) out["edges"].push_back({from, to});
  return out;
}

}  // namespace qcfeval
