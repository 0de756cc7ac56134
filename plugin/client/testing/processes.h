// Test helpers that look for processes a test may have left behind, from
// /proc. Used by the host role's tests and the function plugin tests.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plugin::testing {

// Live (not zombie) processes whose parent is `ppid` or, with `byGroup`,
// whose process group is `ppid`.
inline std::vector<pid_t> LiveProcesses(pid_t id, bool byGroup) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // pid (comm) state ppid pgrp ...
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t ppid, group;
    if (rest >> state >> ppid >> group && (byGroup ? group : ppid) == id && state != 'Z') {
      out.push_back(std::stoi(entry.path().filename()));
    }
  }
  return out;
}

// Live children of this process.
inline std::vector<pid_t> LiveChildren() { return LiveProcesses(getpid(), false); }

}  // namespace plugin::testing
