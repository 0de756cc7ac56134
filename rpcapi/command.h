// rpcapi::Command: the program's one command. It builds the process logger
// and serves proto.Policy over the plugin process protocol until shut down.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace rpcapi {

class Command final : public cli::Command {
 public:
  std::string Help() const override;
  std::string Synopsis() const override;
  // Ignores its arguments; returns 0 once serving has ended.
  int Run(const std::vector<std::string>& args) override;
};

// The factory the command table holds.
cli::CommandFactory CommandFactory();

}  // namespace rpcapi
