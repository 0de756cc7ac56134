/*
 * Builds the two help texts as strings and leaves printing to the caller. The command listing
 * calls each factory to obtain a synopsis, logging and skipping those that fail, while the help of
 * one command works from a list its caller has prepared.
 */
#include "cli/help.h"

#include <algorithm>
#include <iostream>

#include "cli/log.h"

namespace cli {

// The returned function owns its copy of app but only points to logWriter, which must outlive it;
// null means std::cerr.
HelpFunc BasicHelpFunc(std::string app, std::ostream* logWriter) {
  return [app = std::move(app), logWriter](const std::map<std::string, CommandFactory>& commands) {
    std::string out = "Usage: " + app + " [--version] [--help] <command> [<args>]\n\n";
    out += "Available commands are:\n";
    size_t maxLen = 0;
    // Names that later fail to load count too, so the column width does not depend on which
    // factories succeed.
    for (const auto& [name, factory] : commands) maxLen = std::max(maxLen, name.size());
    // std::map iterates in ascending byte order already.
    for (const auto& [name, factory] : commands) {
      auto command = factory ? factory() : common::Result<CommandPtr>(common::Status::Error("no factory"));
      if (!command.ok() || !*command) {
        const std::string reason = command.ok() ? std::string("no command") : command.status().message();
        detail::LogLine(logWriter ? *logWriter : std::cerr,
                        "[ERR] cli: Command '" + name + "' failed to load: " + reason);
        continue;
      }
      out += "    " + name + std::string(maxLen - name.size(), ' ') + "    " + (*command)->Synopsis() + "\n";
    }
    return out;
  };
}

std::string CommandHelp(const Command& command, const std::vector<SubcommandHelp>& subcommands) {
  std::string out = command.Help();
  if (out.empty() || out.back() != '\n') out += "\n";
  if (!subcommands.empty()) {
    out += "\n\nSubcommands:";
    // Each entry starts with its newline, so a text with subcommands ends without one.
    for (const auto& sub : subcommands) out += "\n    " + sub.NameAligned + "    " + sub.Synopsis;
  }
  return out;
}

}  // namespace cli
