// A child process for the end-to-end tests: runs the plugin executable with
// chosen arguments and environment and collects its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int exitCode = -1;  // -1 when killed or timed out
  std::string out;
  std::string err;
};

// Environment for the child: the test's own environment without the
// variables that steer the plugin, plus `extra`.
std::vector<std::string> CleanEnvironment(const std::map<std::string, std::string>& extra);

// Runs the plugin binary to completion (killed after `timeout`).
Outcome RunPlugin(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A running plugin whose output is read as it comes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads until `stdoutLine` holds one full line or the timeout passes.
  std::string ReadStdoutLine(std::chrono::milliseconds timeout);
  // Reads standard error until it contains `text` or the timeout passes; everything read so far.
  std::string WaitStderr(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  void pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace e2e
