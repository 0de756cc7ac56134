// ChildProcess: the runner of the host role. It starts a plugin executable
// with its own environment; threads of the host read its standard output and
// error and reap it, so no child outlives its ChildProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/status.h"
#include "common/text_tail.h"
#include "plugin/chan.h"

namespace plugin {

struct ProcessOptions {
  // Receives standard error split at line ends into pieces of at most
  // StderrBufferSize bytes; `lineEnd` tells whether the piece ended a line
  // (the last piece before end of file counts as ending one). Called from
  // the reader thread, in order.
  std::function<void(std::string_view piece, bool lineEnd)> OnStderr;
  size_t StderrBufferSize = 65536;
  // Called once from the waiter thread after the child has been reaped and
  // its standard error has ended, with its process id, exit code (128 +
  // signal when signalled) and how it ended as people read it ("exit status
  // 3", "signal: killed"; empty for a clean exit). It may run before Start
  // has returned.
  std::function<void(pid_t pid, int exitCode, const std::string& description)> OnExit;
};

class ChildProcess {
 public:
  // Starts `path` with `args` (after the program name) and exactly `env`
  // ("NAME=value" entries). Standard input is inherited.
  static common::Result<std::unique_ptr<ChildProcess>> Start(const std::string& path,
                                                             const std::vector<std::string>& args,
                                                             const std::vector<std::string>& env,
                                                             ProcessOptions options = {});
  // Kills the child if it still runs and waits for it and the reader threads.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Path() const { return path_; }

  // The longest first line of standard output read; a longer one ends there.
  static constexpr size_t kMaxStdoutLine = 65536;

  // The first line of standard output without its line end: nullopt when
  // the output ended or the child exited without one, or `timeout` passed
  // (see StdoutEnded() and Exited()).
  std::optional<std::string> FirstStdoutLine(std::chrono::milliseconds timeout);
  // Standard output has reached end of file.
  bool StdoutEnded() const;
  // What was written to standard output after the first line: its last
  // common::kTextTailLimit bytes, with a note when earlier output was dropped.
  std::string LaterStdout() const;
  // What was written to standard error so far (up to the end once the child
  // has exited), bounded the same way; OnStderr sees every byte.
  std::string Stderr() const;
  // Waits until the kept standard error contains `text`; false after `timeout`.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

  bool Exited() const { return exited_.IsSet(); }
  // Waits for the exit; the exit code (128 + signal for a signalled child), or nullopt after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout) const;
  // Waits until the child has been reaped and both readers have finished.
  void Join();
  void Signal(int sig) const;
  // Sends SIGKILL; nothing when it has already exited.
  void Kill() const;

 private:
  ChildProcess() = default;
  void readStdout(int fd);
  void readStderr(int fd);

  std::string path_;
  ProcessOptions options_;
  pid_t pid_ = -1;
  mutable common::Mutex mu_;
  mutable common::CondVar cv_;
  // A child may write without end: only the handshake line and tails are kept.
  std::string firstLine_ ZV_GUARDED_BY(mu_);
  bool firstLineDone_ ZV_GUARDED_BY(mu_) = false;
  common::TextTail laterStdout_ ZV_GUARDED_BY(mu_);
  bool stdoutEof_ ZV_GUARDED_BY(mu_) = false;
  common::TextTail stderr_ ZV_GUARDED_BY(mu_);
  int exitCode_ ZV_GUARDED_BY(mu_) = -1;
  Event exited_;
  Event stderrEnded_;
  std::thread stdoutReader_;
  std::thread stderrReader_;
  std::thread waiter_;
  std::once_flag joinOnce_;
};

}  // namespace plugin
