// PolicyFiles and PolicyFile: the configuration model the block parsers fill
// (one PolicyFile per policy set) and the engine reads after preparation.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/lang/inputs/input.h"
#include "policy/runtime/addrs/absolute.h"
#include "policy/runtime/framework/file.h"
#include "policy/types/enforcement_level.h"
#include "qcf/range.h"

namespace configs {

// The `plugins` block of one file.
struct Plugins {
  qcf::Range Range;
  std::string FilePath;
  std::map<std::string, std::string> Sources;  // plugin name to source text
};

struct ZorvaneConfig {
  qcf::Range Range;
  std::string ZorvaneVersion;  // the required_version text, empty when absent
};

struct ProviderVersionConstraint {
  std::string Version;  // one entry's constraint text, possibly empty
  qcf::Range Range;
};

// One provider required by a policy set, merged over all its entries.
struct RequiredProvider {
  std::string Source;  // as written in the first entry merged under this key
  std::string Version;  // the combined constraint text, empty when none was given
  qcf::Range Range;
  std::vector<std::string> LocalNames;  // sorted ascending
  std::vector<ProviderVersionConstraint> Constraints;  // in merge order
};

struct Policy {
  std::map<std::string, configs::Plugins> Plugins;  // by file path
  std::optional<configs::ZorvaneConfig> ZorvaneConfig;
  // By local name; a different provider under a taken name goes under its source key.
  std::map<std::string, RequiredProvider> RequiredProviders;
  types::EnforcementLevel EnforcementLevel = types::DefaultEnforcementLevel();
};

// A local declared inside a policy block, for the shadowing check.
struct PolicyLocal {
  addrs::Local Local;
  qcf::Range Range;
  framework::File File;
};

// What all files of one policy set declare.
struct PolicyFile {
  configs::Policy Policy;
  std::map<addrs::Input, qcf::Range> Inputs;  // block header ranges
  std::map<addrs::Local, qcf::Range> Locals;  // set-level locals, name ranges
  std::map<addrs::ResourcePolicy, qcf::Range> ResourcePolicies;
  std::map<addrs::ProviderPolicy, qcf::Range> ProviderPolicies;
  std::map<addrs::ModulePolicy, qcf::Range> ModulePolicies;
  std::vector<PolicyLocal> PolicyLocals;
};

// The record the parsers fill and the validators read; not locked, read-only after preparation.
struct PolicyFiles {
  // Inputs to parsing.
  lang::InputMap Inputs;                                                   // for all policy sets
  std::map<std::string, lang::InputMap> PolicySetInputs;                   // by set directory
  std::map<std::string, std::vector<std::string>> PolicySetSensitiveVariables;  // by set directory

  // Filled by the parsers.
  std::map<std::string, std::shared_ptr<PolicyFile>> Files;  // by set directory
  std::map<std::string, std::vector<addrs::AbsoluteResourcePolicy>> ResourcePolicies;  // by first label
  std::map<std::string, std::vector<addrs::AbsoluteProviderPolicy>> ProviderPolicies;
  std::map<std::string, std::vector<addrs::AbsoluteModulePolicy>> ModulePolicies;
  std::map<std::string, std::vector<types::Operation>> ResourcePolicyOperations;  // by policy key

  // The record of the file's policy set, created on first use with the
  // file's enforcement level (or "mandatory").
  PolicyFile& Get(const framework::File& file);
};

}  // namespace configs
