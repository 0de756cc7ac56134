#include "plugin/client/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace plugin {
namespace {

std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads until end of file (or a read error), retrying interrupted reads.
template <typename OnData>
void readAll(int fd, OnData onData) {
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    onData(std::string_view(buf, static_cast<size_t>(n)));
  }
  close(fd);
}

// How a reaped child ended: "exit status 3", "signal: killed" (with
// " (core dumped)" when it left a core); empty for a clean exit. The exit
// code alone cannot tell a status of 130 from an interrupt.
std::string describeExit(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  const int sig = WTERMSIG(status);
  const char* name = sigdescr_np(sig);
  std::string text = name ? name : "signal " + std::to_string(sig);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  text = "signal: " + text;
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

// The smallest piece size worth reading lines through.
constexpr size_t kMinStderrBuffer = 16;
// How long the pipes may stay open after the child has exited before the
// rest of its process group is killed.
constexpr auto kPipeGrace = std::chrono::milliseconds(200);

}  // namespace

common::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& path,
                                                                  const std::vector<std::string>& args,
                                                                  const std::vector<std::string>& env,
                                                                  ProcessOptions options) {
  int out[2];
  int err[2];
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
  // The child starts with default signal handling whatever the host does,
  // and leads a process group of its own, so that killing the group also
  // ends whatever it started (a wrapper script's own children).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, cArgv.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return common::Status::Error("fork/exec " + path + ": " + std::strerror(rc));
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->path_ = path;
  child->options_ = std::move(options);
  child->options_.StderrBufferSize = std::max(child->options_.StderrBufferSize, kMinStderrBuffer);
  child->pid_ = pid;
  ChildProcess* self = child.get();
  child->stdoutReader_ = std::thread([self, fd = out[0]] { self->readStdout(fd); });
  child->stderrReader_ = std::thread([self, fd = err[0]] { self->readStderr(fd); });
  child->waiter_ = std::thread([self] {
    int status = 0;
    while (waitpid(self->pid_, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    {
      common::MutexLock lock(self->mu_);
      self->exitCode_ = code;
      self->cv_.NotifyAll();
    }
    self->exited_.Set();
    if (self->options_.OnExit) {
      self->stderrEnded_.Wait();
      self->options_.OnExit(self->pid_, code, describeExit(status));
    }
  });
  return child;
}

ChildProcess::~ChildProcess() {
  Kill();
  Join();
}

void ChildProcess::Join() {
  std::call_once(joinOnce_, [this] {
    exited_.Wait();
    // A process the child started may still hold the pipes; it belongs to the
    // child's group, which outlives the reaped leader while it has members.
    if (!stderrEnded_.WaitFor(kPipeGrace) || !StdoutEnded()) kill(-pid_, SIGKILL);
    if (waiter_.joinable()) waiter_.join();
    if (stdoutReader_.joinable()) stdoutReader_.join();
    if (stderrReader_.joinable()) stderrReader_.join();
  });
}

void ChildProcess::readStdout(int fd) {
  readAll(fd, [this](std::string_view data) {
    common::MutexLock lock(mu_);
    if (!firstLineDone_) {
      const size_t nl = data.find('\n');
      const size_t take = std::min(nl == std::string_view::npos ? data.size() : nl, kMaxStdoutLine - firstLine_.size());
      firstLine_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (!data.empty() && data.front() == '\n') {
        data.remove_prefix(1);
        firstLineDone_ = true;
      } else if (firstLine_.size() == kMaxStdoutLine) {
        firstLineDone_ = true;
      }
    }
    laterStdout_.Append(data);
    cv_.NotifyAll();
  });
  common::MutexLock lock(mu_);
  stdoutEof_ = true;
  cv_.NotifyAll();
}

void ChildProcess::readStderr(int fd) {
  std::string partial;  // the current line, not yet handed on
  const size_t limit = options_.StderrBufferSize;
  readAll(fd, [&](std::string_view data) {
    {
      common::MutexLock lock(mu_);
      stderr_.Append(data);
      cv_.NotifyAll();
    }
    if (!options_.OnStderr) return;
    while (!data.empty()) {
      const size_t nl = data.find('\n');
      const size_t take = std::min(nl == std::string_view::npos ? data.size() : nl, limit - partial.size());
      partial.append(data.substr(0, take));
      data.remove_prefix(take);
      if (!data.empty() && data.front() == '\n') {
        options_.OnStderr(partial, true);
        partial.clear();
        data.remove_prefix(1);
      } else if (partial.size() == limit) {
        options_.OnStderr(partial, false);
        partial.clear();
      }
    }
  });
  if (options_.OnStderr && !partial.empty()) options_.OnStderr(partial, true);
  stderrEnded_.Set();
}

std::optional<std::string> ChildProcess::FirstStdoutLine(std::chrono::milliseconds timeout) {
  common::MutexLock lock(mu_);
  cv_.WaitFor(lock, timeout, [&]() ZV_REQUIRES(mu_) { return stdoutEof_ || exitCode_ != -1 || firstLineDone_; });
  // A line written just before the exit may still be in the pipe.
  if (exitCode_ != -1 && !stdoutEof_) {
    cv_.WaitFor(lock, kPipeGrace, [&]() ZV_REQUIRES(mu_) { return stdoutEof_ || firstLineDone_; });
  }
  if (!firstLineDone_) return std::nullopt;
  return firstLine_;
}

bool ChildProcess::StdoutEnded() const {
  common::MutexLock lock(mu_);
  return stdoutEof_;
}

std::string ChildProcess::LaterStdout() const {
  common::MutexLock lock(mu_);
  return laterStdout_.Text();
}

std::string ChildProcess::Stderr() const {
  // After the exit the text is complete once the reader reaches the end of the
  // pipe; a leftover holding the pipe open delays this answer by a bounded time only.
  if (exited_.IsSet()) stderrEnded_.WaitFor(kPipeGrace);
  common::MutexLock lock(mu_);
  return stderr_.Text();
}

bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  common::MutexLock lock(mu_);
  return cv_.WaitFor(lock, timeout, [&]() ZV_REQUIRES(mu_) { return stderr_.Contains(text); });
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) const {
  if (!exited_.WaitFor(timeout)) return std::nullopt;
  common::MutexLock lock(mu_);
  return exitCode_;
}

void ChildProcess::Signal(int sig) const {
  // The pid stays ours until the waiter has reaped it.
  if (!exited_.IsSet()) kill(pid_, sig);
}

void ChildProcess::Kill() const {
  if (exited_.IsSet()) return;
  // The whole group: a wrapper's children go with it.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

}  // namespace plugin
