// ChildProcess: an executable started with its own environment, whose
// standard output and error are read by threads of the host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "plugin/chan.h"

namespace host {

class ChildProcess {
 public:
  // Starts `path` with `args` (after the program name) and exactly `env`
  // ("NAME=value" entries). Standard input is inherited.
  static common::Result<std::unique_ptr<ChildProcess>> Start(const std::string& path,
                                                             const std::vector<std::string>& args,
                                                             const std::vector<std::string>& env);
  // Kills the child if it still runs and waits for it and the reader threads.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The first line of standard output without its line end: nullopt when
  // the output ended without one or `timeout` passed (see Exited()).
  std::optional<std::string> FirstStdoutLine(std::chrono::milliseconds timeout);
  // Everything written to standard output after the first line.
  std::string LaterStdout() const;
  // Everything written to standard error so far.
  std::string Stderr() const;
  // Waits until standard error contains `text`; false after `timeout`.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

  bool Exited() const { return exited_.IsSet(); }
  // Waits for the exit; the exit code (128 + signal for a signalled child), or nullopt after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout) const;
  void Signal(int sig) const;
  // Sends SIGKILL; nothing when it has already exited.
  void Kill() const;

 private:
  ChildProcess() = default;
  void readLoop(int fd, bool isStdout);

  pid_t pid_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string stdout_;  // GUARDED_BY(mu_)
  bool stdoutEof_ = false;  // GUARDED_BY(mu_)
  std::string stderr_;  // GUARDED_BY(mu_)
  int exitCode_ = -1;  // GUARDED_BY(mu_)
  plugin::Event exited_;
  std::thread stdoutReader_;
  std::thread stderrReader_;
  std::thread waiter_;
};

}  // namespace host
