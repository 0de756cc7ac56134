/*
 * Reads the policy files of all requested directories into one table, prepares them together as a
 * single framework, and walks the resulting graph from its starting nodes. Problems within the
 * policies are collected as diagnostics across reading, preparing and the provider check, in that
 * order. A malformed request or an unreadable directory instead ends the request with just an
 * error.
 */
#include "tools/qcf-eval/load.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/context.h"
#include "policy/configs/prepare.h"
#include "policy/configs/provider_constraints.h"
#include "qcf/qcfparse/parser.h"
#include "rpcapi/parse/read_directory.h"

namespace qcfeval {

nlohmann::json LoadRequest(const nlohmann::json& req, nlohmann::json (*diagnosticsJSON)(const qcf::Diagnostics&)) {
  const auto& dirs = req["load"];
  if (!dirs.is_array()) return {{"error", "\"load\" must be a list of directories"}};
  qcfparse::Parser parser;
  framework::Files files;
  qcf::Diagnostics diags;
  for (const auto& d : dirs) {
    if (!d.is_string()) return {{"error", "\"load\" must be a list of directories"}};
    const std::string dir = d.get<std::string>();
    auto [table, readDiags] = parse::ReadDirectory(dir, "policy", parser);
    // Without a table nothing can be prepared, so the diagnostics gathered from earlier
    // directories are dropped along with the answer.
    if (!table) return {{"error", readDiags.empty() ? dir : readDiags[0]->Summary + ": " + readDiags[0]->Detail}};
    diags.Extend(readDiags);
    for (auto& [name, parsed] : *table) {
      framework::File file;
      file.Path = (std::filesystem::path(dir) / name).string();
      file.Name = name;
      file.PolicySetDirPath = dir;
      file.Content = parsed;
      files.emplace(std::move(file), std::move(parsed));
    }
  }

  auto data = std::make_shared<configs::PolicyFiles>();
  auto fw = configs::NewPolicyFramework(data);
  auto [g, prepDiags] = fw.Prepare(common::Context::Background(), files);
  diags.Extend(prepDiags);
  // Runs after Prepare because it reads data, which the framework shares.
  diags.Extend(configs::ValidateRequiredProviderConstraints(data->Files));

  std::set<std::string> nodes;
  std::set<std::pair<std::string, std::string>> edges;
  if (g) {
    // Every node of an acyclic graph is reached from a node without parents.
    std::vector<std::string> todo = g->Starters();
    while (!todo.empty()) {
      std::string key = std::move(todo.back());
      todo.pop_back();
      // A node with several parents is pushed once for each of them; only its first visit is
      // expanded.
      if (!nodes.insert(key).second) continue;
      // Parents are what a node depends on: if local.limit reads input.max_ports, the edge runs
      // from local.limit to input.max_ports.
      for (auto& parent : g->Parents(key).value_or(std::vector<std::string>{})) edges.emplace(key, std::move(parent));
      for (auto& child : g->Children(key).value_or(std::vector<std::string>{})) todo.push_back(std::move(child));
    }
  }
  nlohmann::json out;
  out["diagnostics"] = diagnosticsJSON(diags);
  out["nodes"] = nodes;
  // Set explicitly so that a graph without edges answers [] rather than null.
  out["edges"] = nlohmann::json::array();
  for (const auto& [from, to] : edges) out["edges"].push_back({from, to});
  return out;
}

}  // namespace qcfeval
