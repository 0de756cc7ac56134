// CLI: the generic command-line front end (argument pass, version, help,
// completion, command dispatch). The program entry builds one and calls Run.
#pragma once

#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/help.h"
#include "common/status.h"

namespace cli {

class CLI {
 public:
  std::string Name;
  std::string Version;
  std::vector<std::string> Args;  // process arguments after the program name
  std::map<std::string, CommandFactory> Commands;
  cli::HelpFunc HelpFunc;                    // BasicHelpFunc(Name) when unset
  std::ostream* HelpWriter = nullptr;     // standard error when unset
  std::ostream* ErrorWriter = nullptr;    // HelpWriter when unset
  std::ostream* OutputWriter = nullptr;   // completion answers; standard output when unset
  std::ostream* LogWriter = nullptr;      // "[ERR] cli: ..." lines; standard error when unset
  bool Autocomplete = false;
  std::string AutocompleteInstall = "autocomplete-install";
  std::string AutocompleteUninstall = "autocomplete-uninstall";
  // Environment lookup and the home directory for autocomplete (tests replace them).
  std::function<std::string(const std::string&)> Getenv;
  // Path of this executable for the installed hook; /proc/self/exe when empty.
  std::string BinaryPath;

  // The exit code, and an error whose text the caller prints.
  std::pair<int, common::Status> Run();

  bool IsHelp();
  bool IsVersion();

 private:
  void init();
  void processArgs();
  std::string helpCommands(const std::string& prefix);
  std::vector<SubcommandHelp> subcommandsOf(const std::string& name);
  std::string commandHelp(const Command& command, const std::string& name);
  std::string env(const std::string& key) const;

  bool initialised_ = false;
  bool isHelp_ = false;
  bool isVersion_ = false;
  bool isAutocompleteInstall_ = false;
  bool isAutocompleteUninstall_ = false;
  std::string subcommand_;
  std::vector<std::string> subcommandArgs_;
  std::vector<std::string> topFlags_;
};

}  // namespace cli
