/*
 * Answers shell completion requests, and adds or removes the hook line in the bash and zsh rc
 * files. A request is answered from its arguments alone: the line is cut at the cursor, split into
 * words, and the last word is matched by prefix. Installing and uninstalling share one path: find
 * the rc files, read each into lines, look for the exact hook line and write the changed list
 * back. Both build that line from the binary path and name, so uninstalling needs the same two
 * values as installing. An error in one file does not stop the others; the messages are joined at
 * the end.
 */
#include "cli/autocomplete.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cli {

namespace {

// Loads bash's completion interface into zsh, which the complete command depends on there. It is
// compared as a whole line, so changing this text would add a second line to files that have the
// old one.
constexpr std::string_view kBashCompInit = "autoload -U +X bashcompinit && bashcompinit";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits at runs of blanks and yields no empty words: "  a  b " gives a and b. Shell quoting is
// not interpreted.
std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

// Quotes a path for the shell unless it only holds characters that need none.
std::string shellWord(std::string_view s) {
  // An empty string starts as not plain and comes out as '', since otherwise the word would vanish
  // from the command.
  bool plain = !s.empty();
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+=:,@%", c))) plain = false;
  }
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so this closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out += "'";
  return out;
}

std::string completeLine(std::string_view binPath, std::string_view name) {
  return "complete -C " + shellWord(binPath) + " " + std::string(name);
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

common::Result<std::vector<std::string>> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // Reaching the end of the file also stops the loop but does not set badbit, so only a real read
  // error is reported here.
  if (in.bad()) return common::Status::Error("read " + path + ": " + std::strerror(errno));
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, std::string_view want) {
  for (const auto& l : lines) {
    // The whole line must match; a hook with extra spaces or a trailing comment does not count.
    if (l == want) return true;
  }
  return false;
}

// Rewrites the file through a temporary beside it, so that a failure never
// leaves a half-written rc file; the file keeps its permission bits.
common::Status writeLines(const std::string& path, const std::vector<std::string>& lines) {
  struct stat st{};
  mode_t mode = 0644;
  // Masks off the file type and keeps the permission bits, including setuid, setgid and sticky;
  // 0644 remains if stat fails.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string tmp = path + ".zvpolicy-plugin.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return common::Status::Error("open " + tmp + ": " + std::strerror(errno));
    for (const auto& l : lines) out << l << "\n";
    // Forces buffered data out before the check below, so that a full disk shows up here and not
    // after the old file has been replaced.
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      return common::Status::Error("write " + tmp + ": " + std::strerror(errno));
    }
  }
  ::chmod(tmp.c_str(), mode);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because the unlink below may change errno.
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return common::Status::Error("rename " + tmp + ": " + err);
  }
  return common::OkStatus();
}

struct RcFile {
  std::string path;
  bool zsh;
};

std::vector<RcFile> rcFiles(std::string_view home) {
  std::vector<RcFile> files;
  const std::string h(home);
  if (fileExists(h + "/.bashrc")) files.push_back({h + "/.bashrc", false});
  if (fileExists(h + "/.zshrc")) files.push_back({h + "/.zshrc", true});
  return files;
}

common::Status joinErrors(const std::vector<std::string>& errors) {
  if (errors.empty()) return common::OkStatus();
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += "\n";
    text += errors[i];
  }
  return common::Status::Error(text);
}

}  // namespace

std::vector<std::string> CompletionCandidates(std::string_view line, std::string_view point,
                                              const std::vector<std::string>& commands,
                                              const std::vector<std::string>& flags) {
  size_t cursor = line.size();
  long long p = 0;
  auto res = std::from_chars(point.data(), point.data() + point.size(), p);
  // The whole of point must be a number inside the line; for "5x", "-1" or a value past the end,
  // the cursor stays at the end of the line.
  if (res.ec == std::errc() && res.ptr == point.data() + point.size() && p >= 0 &&
      static_cast<unsigned long long>(p) < line.size()) {
    cursor = static_cast<size_t>(p);
  }
  const std::string_view before = line.substr(0, cursor);
  std::vector<std::string> words = splitWords(before);
  std::string current;
  // The last word is still being typed only if no blank follows it. "prog ver" leaves prog as
  // finished and ver as current; "prog version " has both finished and an empty current word, so
  // the loop below returns nothing.
  if (!before.empty() && !isBlank(before.back()) && !words.empty()) {
    current = words.back();
    words.pop_back();
  }
  // words[0] is the program; any non-flag word after it is a command already given.
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].empty() || words[i][0] != '-') return {};
  }
  std::vector<std::string> out;
  const bool flagWord = !current.empty() && current[0] == '-';
  if (!flagWord) {
    for (const auto& c : commands) {
      if (c.compare(0, current.size(), current) == 0) out.push_back(c);
    }
  }
  // An empty word gets commands and flags, "-h" only flags, and "ver" only commands. The dash is
  // part of the comparison, so flags must be passed in with theirs.
  if (current.empty() || flagWord) {
    for (const auto& f : flags) {
      if (f.compare(0, current.size(), current) == 0) out.push_back(f);
    }
  }
  return out;
}

common::Status InstallCompletion(std::string_view home, std::string_view binPath, std::string_view name) {
  if (home.empty()) return common::Status::Error("$HOME is not defined");
  const auto files = rcFiles(home);
  if (files.empty()) return common::Status::Error("did not find any shells to install");
  const std::string cmd = completeLine(binPath, name);
  std::vector<std::string> errors;
  for (const auto& rc : files) {
    auto lines = readLines(rc.path);
    if (!lines.ok()) {
      errors.push_back(lines.status().message());
      continue;
    }
    if (hasLine(*lines, cmd)) {
      // Counts as an error, so a repeated install returns a failure but leaves this file
      // unchanged.
      errors.push_back("already installed in " + rc.path);
      continue;
    }
    // Must come before the hook, since zsh runs the file from top to bottom and needs complete to
    // exist by then.
    if (rc.zsh && !hasLine(*lines, kBashCompInit)) lines->emplace_back(kBashCompInit);
    lines->push_back(cmd);
    if (auto st = writeLines(rc.path, *lines); !st.ok()) errors.push_back(st.message());
  }
  return joinErrors(errors);
}

common::Status UninstallCompletion(std::string_view home, std::string_view binPath, std::string_view name) {
  if (home.empty()) return common::Status::Error("$HOME is not defined");
  const auto files = rcFiles(home);
  if (files.empty()) return common::Status::Error("did not find any shells to uninstall");
  const std::string cmd = completeLine(binPath, name);
  std::vector<std::string> errors;
  for (const auto& rc : files) {
    auto lines = readLines(rc.path);
    if (!lines.ok()) {
      errors.push_back(lines.status().message());
      continue;
    }
    if (!hasLine(*lines, cmd)) {
      errors.push_back("not installed in " + rc.path);
      continue;
    }
    // The bashcompinit line stays: other completions may rely on it.
    std::vector<std::string> kept;
    for (auto& l : *lines) {
      // Drops every copy of the hook, not just the first; the other lines keep their order.
      if (l != cmd) kept.push_back(std::move(l));
    }
    if (auto st = writeLines(rc.path, kept); !st.ok()) errors.push_back(st.message());
  }
  return joinErrors(errors);
}

}  // namespace cli
