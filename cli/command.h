// Command and CommandFactory: one subcommand of the command-line front end.
// The CLI looks commands up by name and runs them; rpcapi::Command is one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace cli {

// A Run result that asks the front end to show the command's help (exit code 1 follows).
inline constexpr int kRunResultHelp = -18511;

class Command {
 public:
  virtual ~Command() = default;
  virtual std::string Help() const = 0;
  // Runs with the arguments after the command name; returns the exit code.
  virtual int Run(const std::vector<std::string>& args) = 0;
  virtual std::string Synopsis() const = 0;
};
using CommandPtr = std::unique_ptr<Command>;

using CommandFactory = std::function<common::Result<CommandPtr>()>;

}  // namespace cli
