// Shell completion: answering a completion request (COMP_LINE / COMP_POINT)
// and installing the `complete -C` hook into bash and zsh rc files. Used by CLI::Run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace cli {

// The candidates for the word under the cursor of `line` (cursor at `point`,
// or the end of the line when `point` is not a number), one per line order.
// Before a command: the command names and flags matching the word; after one: none.
std::vector<std::string> CompletionCandidates(std::string_view line, std::string_view point,
                                              const std::vector<std::string>& commands,
                                              const std::vector<std::string>& flags);

// Adds "complete -C <binPath> <name>" to ~/.bashrc and ~/.zshrc (those that
// exist under `home`); zsh also gets the bashcompinit line when missing.
common::Status InstallCompletion(std::string_view home, std::string_view binPath, std::string_view name);
// Removes those lines again.
common::Status UninstallCompletion(std::string_view home, std::string_view binPath, std::string_view name);

}  // namespace cli
