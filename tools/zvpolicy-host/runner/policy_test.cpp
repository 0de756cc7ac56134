/*
 * Loads policy test files and judges outcomes against them. Loading checks the JSON against the
 * schema first and then indexes it without further checks, turning each case's object into wire
 * form through ObjectFromJSON. Differences compares a case with an outcome the caller has
 * produced; an empty list means every stated expectation held.
 */
#include "tools/zvpolicy-host/runner/policy_test.h"

#include <algorithm>
#include <filesystem>

#include "tools/zvpolicy-host/runner/json_schema.h"

namespace runner {
namespace {

using nlohmann::json;

constexpr std::string_view kSuffix = ".policytest.json";

}  // namespace

common::Result<PolicyTestFile> LoadPolicyTestFile(const std::string& path) {
  ASSIGN_OR_RETURN(json doc, ReadJSONFile(path));
  if (auto problem = RunnerSchemas().Validate("policytest.schema.json", doc)) {
    return common::Status::Error(path + ": " + *problem);
  }
  PolicyTestFile file;
  file.Path = path;
  if (doc.contains("callbacks")) file.CallbacksJSON = doc["callbacks"].dump();
  const json& cases = doc["cases"];
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    PolicyTestCase tc;
    tc.Name = c["name"].get<std::string>();
    const std::pair<const char*, ObjectKind> kinds[] = {
        {"resource", ObjectKind::kResource}, {"provider", ObjectKind::kProvider}, {"module_call", ObjectKind::kModule}};
    // The loop doesn't stop at a match, so with two of these keys the later one would replace
    // tc.Object; the schema check above is what holds a case to exactly one.
    for (const auto& [key, kind] : kinds) {
      if (!c.contains(key)) continue;
      auto obj = ObjectFromJSON(kind, c[key]);
      if (!obj.ok()) return obj.status().Wrap(path + ": $.cases[" + std::to_string(i) + "]." + key);
      tc.Object = std::move(obj).value();
    }
    const json& expect = c["expect"];
    if (expect.contains("result")) tc.ExpectResult = expect["result"].get<std::string>();
    if (expect.contains("policies")) {
      for (const auto& [address, result] : expect["policies"].items()) tc.ExpectPolicies[address] = result.get<std::string>();
    }
    file.Cases.push_back(std::move(tc));
  }
  return file;
}

std::vector<std::string> FindPolicyTestFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With ec passed, a directory that can't be opened gives an end iterator, and so an empty list
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The strict size test keeps the subtraction from wrapping and leaves out a file named exactly
    // like the suffix. For "x.policytest.json", 17 - 16 starts the comparison at index 1.
    if (entry.is_regular_file(ec) && name.size() > kSuffix.size() &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      out.push_back((std::filesystem::path(dir) / name).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Differences(const PolicyTestCase& expected, const ObjectOutcome& actual) {
  std::vector<std::string> out;
  if (!actual.CallError.empty()) out.push_back("the evaluation failed: " + actual.CallError);
  if (!expected.ExpectResult.empty() && expected.ExpectResult != actual.Result) {
    out.push_back("result: expected " + expected.ExpectResult + ", got " + actual.Result);
  }
  // Only the listed policies are checked; others in the outcome are ignored. Lines come out in
  // address order because the map is sorted.
  for (const auto& [address, want] : expected.ExpectPolicies) {
    auto it = std::find_if(actual.Policies.begin(), actual.Policies.end(),
                           [&address = address](const PolicyOutcome& p) { return p.Address == address; });
    if (it == actual.Policies.end()) {
      out.push_back(address + ": expected " + want + ", but the policy did not apply");
    } else if (it->Result != want) {
      out.push_back(address + ": expected " + want + ", got " + it->Result);
    }
  }
  return out;
}

}  // namespace runner
