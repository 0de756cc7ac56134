/*
 * Starts the plugin executable with its stdout and stderr on two pipes and collects what it
 * writes. RunPlugin does this in one go and returns the output with the exit code, while Child
 * keeps the process open so that a test can read and signal it step by step. Both start it through
 * spawn and read through readAvailable, which sets a descriptor to -1 at end of file. The read
 * loops stop when both descriptors are -1 or the deadline passes.
 */
#include "tests/cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A prefix without an equals sign covers a family of names, so PLUGIN_ drops PLUGIN_X=1.
// COMP_LINE= drops that one variable and would keep COMP_LINES=80.
bool steersPlugin(const std::string& entry) {
  static const char* kPrefixes[] = {"ZV_POLICY", "PLUGIN_", "OTEL_", "COMP_LINE=", "COMP_POINT="};
  for (const char* p : kPrefixes) {
    if (entry.rfind(p, 0) == 0) return true;
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int& outFd,
            int& errFd) {
  int outPipe[2], errPipe[2];
  // The dup2 copies at 1 and 2 lose O_CLOEXEC and survive the exec. The original ends close there,
  // so no other child started meanwhile holds these pipes open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argStrings = {ZV_PLUGIN_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argStrings, which must not change until posix_spawn has returned.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = CleanEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, ZV_PLUGIN_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  // The parent's own write ends must close next, or its reads would not reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd = outPipe[0];
  errFd = errPipe[0];
  return pid;
}

// Reads what is available from the open descriptors; closes them at end of file.
void readAvailable(int& outFd, int& errFd, std::string& out, std::string& err, int timeoutMs) {
  // poll skips an entry whose fd is -1, so a finished stream can keep its slot.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // A closed pipe may report POLLHUP without POLLIN; it still needs the read that returns 0.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    int& fd = i == 0 ? outFd : errFd;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
    } else {
      (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
    }
  }
}

}  // namespace

std::vector<std::string> CleanEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    // Dropping inherited keys that extra sets avoids duplicates. Entries of extra are not
    // filtered, so a test can still set a steering variable.
    if (!steersPlugin(entry) && extra.count(key) == 0) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

Outcome RunPlugin(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            std::chrono::milliseconds timeout) {
  Outcome o;
  int outFd = -1, errFd = -1;
  pid_t pid = spawn(args, env, outFd, errFd);
  if (pid < 0) return o;
  const auto deadline = Clock::now() + timeout;
  while ((outFd >= 0 || errFd >= 0) && Clock::now() < deadline) readAvailable(outFd, errFd, o.out, o.err, 100);
  // A pipe still open here means the deadline passed. The kill keeps waitpid from blocking, and
  // exitCode stays -1 because the child did not exit by itself.
  if (outFd >= 0 || errFd >= 0) ::kill(pid, SIGKILL);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
  return o;
}

Child::Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  pid_ = spawn(args, env, outFd_, errFd_);
}

Child::~Child() {
  // The check matters: kill with pid -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void Child::pump(std::chrono::milliseconds timeout) {
  readAvailable(outFd_, errFd_, out_, err_, static_cast<int>(timeout.count()));
}

std::string Child::ReadStdoutLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out_.find('\n') == std::string::npos && Clock::now() < deadline && (outFd_ >= 0 || errFd_ >= 0)) {
    pump(std::chrono::milliseconds(100));
  }
  auto nl = out_.find('\n');
  // An unfinished line stays in out_ for the next call. An empty line also gives "", so the two
  // look alike to the caller.
  if (nl == std::string::npos) return "";
  std::string line = out_.substr(0, nl);
  out_.erase(0, nl + 1);
  return line;
}

std::string Child::WaitStderr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (err_.find(text) == std::string::npos && Clock::now() < deadline && (outFd_ >= 0 || errFd_ >= 0)) {
    pump(std::chrono::milliseconds(100));
  }
  // The text is not consumed, so a later wait can match output that was read before.
  return err_;
}

void Child::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

}  // namespace e2e
