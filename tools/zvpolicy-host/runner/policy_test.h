// PolicyTestFile: a `*.policytest.json` file beside a policy set: named cases,
// each one plan object with the overall and per-policy results it should get
// (docs/runner/policy-tests.md). Also compares an outcome with a case.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "tools/zvpolicy-host/runner/plan.h"
#include "tools/zvpolicy-host/runner/report.h"

namespace runner {

struct PolicyTestCase {
  std::string Name;
  PlanObject Object;
  std::string ExpectResult;                       // empty: not checked
  std::map<std::string, std::string> ExpectPolicies;  // address -> result
};

struct PolicyTestFile {
  std::string Path;
  std::string CallbacksJSON = "{}";
  std::vector<PolicyTestCase> Cases;
};

common::Result<PolicyTestFile> LoadPolicyTestFile(const std::string& path);

// The test files of `dir` (not its subdirectories), sorted by name.
std::vector<std::string> FindPolicyTestFiles(const std::string& dir);

// One line per expectation that `actual` does not meet.
std::vector<std::string> Differences(const PolicyTestCase& expected, const ObjectOutcome& actual);

}  // namespace runner
