// RunCommandLine: the `check`, `eval` and `test` commands of zvpolicy-host,
// from their arguments to the report and the exit code. main hands them over.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace runner {

// Whether `command` is one of the runner's commands.
bool IsRunnerCommand(const std::string& command);

// `args` are the arguments after the program name. Returns the exit code:
// 0 nothing denied or failed, 1 a mandatory denial or a failed test, 2 errors.
int RunCommandLine(const std::vector<std::string>& args, const std::string& defaultPlugin, std::ostream& out,
                   std::ostream& err);

extern const char* const kRunnerUsage;

}  // namespace runner
