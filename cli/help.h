// Help texts of the command-line front end: the basic help listing the
// commands and the help of one command. Used by CLI::Run.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

using HelpFunc = std::function<std::string(const std::map<std::string, CommandFactory>&)>;

// "Usage: <app> [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n"
// and one line per command in byte order, names padded to the longest. A
// factory that fails is reported on `logWriter` and left out.
HelpFunc BasicHelpFunc(std::string app, std::ostream* logWriter = nullptr);

struct SubcommandHelp {
  std::string Name;  // last word of the nested command's name
  std::string NameAligned;
  std::string Synopsis;
};

// The command's Help() text ending in "\n", followed by the list of nested
// subcommands when there are any.
std::string CommandHelp(const Command& command, const std::vector<SubcommandHelp>& subcommands);

}  // namespace cli
