/*
 * Spawns a child process and collects its output and exit code on background threads. Start
 * connects two pipes to the child and launches three threads: one reader per pipe and a waiter
 * that reaps the process. The readers append to buffers under mu_ and signal cv_, on which
 * FirstStdoutLine and WaitForStderr block; the waiter stores the exit code and then sets exited_,
 * on which Wait blocks. The destructor kills the child and joins all three threads, so they may
 * use the object through a plain pointer.
 */
#include "tools/zvpolicy-host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

// The result borrows the strings' storage: items must outlive it and stay unchanged. The closing
// null is what marks the end of argv and envp for the spawn.
std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

common::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& path,
                                                                  const std::vector<std::string>& args,
                                                                  const std::vector<std::string>& env) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipe's original descriptors out of the child, and out of other
  // children spawned meanwhile. A stray copy of a write end would delay end-of-file for the
  // readers. The dup2 copies below don't inherit the flag, so the child keeps its standard output
  // and error.
  if (pipe2(out, O_CLOEXEC) != 0) return common::Status::Error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return common::Status::Error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The child starts with default signal handling whatever the host does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the signal set is ignored. It matters because an ignored signal stays
  // ignored across exec, and main ignores SIGPIPE.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(env);
  pid_t pid = -1;
  // The path is used as given, with no PATH search. Errors come back as the return value, hence
  // strerror(rc) below and not errno.
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, cArgv.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or the readers would never see end-of-file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return common::Status::Error("fork/exec " + path + ": " + std::strerror(rc));
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  ChildProcess* self = child.get();
  child->stdoutReader_ = std::thread([self, fd = out[0]] { self->readLoop(fd, true); });
  child->stderrReader_ = std::thread([self, fd = err[0]] { self->readLoop(fd, false); });
  child->waiter_ = std::thread([self] {
    int status = 0;
    while (waitpid(self->pid_, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      // An exit with status 3 gives 3; death by SIGKILL (9) gives 137.
      self->exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Set after the code is stored, so that whoever wakes in Wait reads the final value.
    self->exited_.Set();
  });
  return child;
}

ChildProcess::~ChildProcess() {
  // The kill comes first, since joining the waiter would otherwise last as long as the child does.
  Kill();
  if (waiter_.joinable()) waiter_.join();
  // The pipes close when the child and every process that inherited them are gone.
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
}

void ChildProcess::readLoop(int fd, bool isStdout) {
  char buf[4096];
  while (true) {
    // Reads without holding mu_, so a quiet child doesn't block the accessors.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    (isStdout ? stdout_ : stderr_).append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  // Standard error has no such flag, so WaitForStderr runs to its timeout if the text never comes,
  // even after the stream has ended.
  if (isStdout) stdoutEof_ = true;
  cv_.notify_all();
}

std::optional<std::string> ChildProcess::FirstStdoutLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return stdoutEof_ || stdout_.find('\n') != std::string::npos; });
  // The buffer is searched again because the wait may have ended by timeout or end of output; an
  // unterminated line counts as none. The line isn't consumed: after "ab\ncd" this returns "ab"
  // each time and LaterStdout returns "cd".
  const size_t end = stdout_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  return stdout_.substr(0, end);
}

std::string ChildProcess::LaterStdout() const {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t end = stdout_.find('\n');
  return end == std::string::npos ? std::string() : stdout_.substr(end + 1);
}

std::string ChildProcess::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos; });
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) const {
  // An exit doesn't mean that all output has been read; the readers may still be draining the
  // pipes.
  if (!exited_.WaitFor(timeout)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  return exitCode_;
}

void ChildProcess::Signal(int sig) const {
  // The pid stays ours until the waiter has reaped it.
  if (!exited_.IsSet()) kill(pid_, sig);
}

void ChildProcess::Kill() const { Signal(SIGKILL); }

}  // namespace host
