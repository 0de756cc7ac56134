/*
 * Turns an argument list into one action: answer a shell completion request, print the version or
 * help, edit the shell hooks, or build and run a command. The first public call fills in unset
 * writers and scans the arguments once, leaving flags, the command name and its arguments in
 * members that Run then reads. Public fields therefore have to be set before Run, IsHelp or
 * IsVersion is called. Commands are created by their factories on demand, also when a listing
 * needs their synopsis.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cli/autocomplete.h"
#include "cli/log.h"

namespace cli {

namespace {

constexpr std::string_view kInvalidFlags =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

// readlink writes no terminating NUL, so the string is built from the returned length. A failed or
// empty read gives "".
std::string selfExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

// substr cuts the length to what is there, so an s shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// An unset variable and an empty one look the same to callers: both give "".
std::string CLI::env(const std::string& key) const {
  if (Getenv) return Getenv(key);
  const char* v = std::getenv(key.c_str());
  return v ? v : "";
}

bool CLI::IsHelp() {
  init();
  return isHelp_;
}

bool CLI::IsVersion() {
  init();
  return isVersion_;
}

// The order matters: ErrorWriter falls back to the HelpWriter chosen just before it, and the
// default HelpFunc keeps a copy of the LogWriter pointer, so that pointer must be final by then.
void CLI::init() {
  if (initialised_) return;
  initialised_ = true;
  if (!HelpWriter) HelpWriter = &std::cerr;
  if (!ErrorWriter) ErrorWriter = HelpWriter;
  if (!OutputWriter) OutputWriter = &std::cout;
  if (!LogWriter) LogWriter = &std::cerr;
  if (!HelpFunc) HelpFunc = BasicHelpFunc(Name, LogWriter);
  processArgs();
}

// Help and autocomplete flags are recognised on both sides of the command name until "--". Those
// after the name also stay in subcommandArgs_, which is copied whole.
void CLI::processArgs() {
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "-help" || arg == "--help") {
      isHelp_ = true;
      continue;
    }
    if (Autocomplete) {
      if (arg == "-" + AutocompleteInstall || arg == "--" + AutocompleteInstall) {
        isAutocompleteInstall_ = true;
        continue;
      }
      if (arg == "-" + AutocompleteUninstall || arg == "--" + AutocompleteUninstall) {
        isAutocompleteUninstall_ = true;
        continue;
      }
    }
    if (!subcommand_.empty()) continue;
    // Reached only before a command is found, so in "rpcapi --version" the flag is left for the
    // command.
    if (arg == "-v" || arg == "-version" || arg == "--version") {
      isVersion_ = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      topFlags_.push_back(arg);
      continue;
    }
    if (arg.empty()) continue;
    // Nested commands have names with spaces ("a b"): take the longest
    // command name made of the following words.
    subcommand_ = arg;
    size_t last = i;
    std::string joined = arg;
    // With commands "a" and "a bb", the arguments a bb x select "a bb" and leave {"x"}. The search
    // goes on after a miss, so "a b c" is found even if "a b" is not registered.
    for (size_t j = i + 1; j < Args.size() && Args[j].find(' ') == std::string::npos; ++j) {
      joined += " " + Args[j];
      if (Commands.count(joined)) {
        subcommand_ = joined;
        last = j;
      }
    }
    subcommandArgs_.assign(Args.begin() + static_cast<std::ptrdiff_t>(last + 1), Args.end());
    // Resume after the last word of the name, so its words are not scanned again.
    i = last;
  }
}

std::string CLI::helpCommands(const std::string& prefix) {
  if (prefix.empty()) return HelpFunc(Commands);
  std::map<std::string, CommandFactory> under;
  for (const auto& [name, factory] : Commands) {
    // The added space keeps "ab" from counting as a child of "a".
    if (startsWith(name, prefix + " ")) under.emplace(name, factory);
  }
  return HelpFunc(under);
}

std::vector<SubcommandHelp> CLI::subcommandsOf(const std::string& name) {
  std::vector<SubcommandHelp> subs;
  const std::string prefix = name + " ";
  size_t longest = 0;
  for (const auto& [key, factory] : Commands) {
    if (!startsWith(key, prefix)) continue;
    std::string rest = key.substr(prefix.size());
    if (rest.find(' ') != std::string::npos) continue;  // only direct children
    // Calling an empty std::function would throw, so a missing factory becomes an ordinary error
    // and is logged like a failed one.
    auto command = factory ? factory() : common::Result<CommandPtr>(common::Status::Error("no factory"));
    if (!command.ok() || !*command) {
      detail::LogLine(*LogWriter, "[ERR] cli: Command '" + key + "' failed to load: " +
                                      (command.ok() ? std::string("no command") : command.status().message()));
      continue;
    }
    longest = std::max(longest, rest.size());
    subs.push_back(SubcommandHelp{rest, rest, (*command)->Synopsis()});
  }
  // The padding waits until the longest name is known; longest covers each entry in subs, so the
  // unsigned subtraction cannot wrap.
  for (auto& s : subs) s.NameAligned = s.Name + std::string(longest - s.Name.size(), ' ');
  return subs;
}

std::string CLI::commandHelp(const Command& command, const std::string& name) {
  return CommandHelp(command, subcommandsOf(name));
}

// The checks run in order of precedence: completion, version, general help, hook install or
// uninstall, then the command. Text for the user goes to the writers; a returned error status has
// not been printed yet.
std::pair<int, common::Status> CLI::Run() {
  init();

  if (Autocomplete) {
    const std::string line = env("COMP_LINE");
    // The shell sets COMP_LINE when it asks for completions. This must come first, or pressing Tab
    // would run the command being typed.
    if (!line.empty()) {
      std::vector<std::string> names;
      for (const auto& [name, factory] : Commands) {
        if (!name.empty()) names.push_back(name);
      }
      const std::vector<std::string> flags = {"-" + AutocompleteInstall, "-" + AutocompleteUninstall, "-help",
                                              "-version"};
      for (const auto& c : CompletionCandidates(line, env("COMP_POINT"), names, flags)) *OutputWriter << c << "\n";
      OutputWriter->flush();
      return {0, common::OkStatus()};
    }
  }

  // With no Version set, the flag has no effect here and the later checks decide.
  if (isVersion_ && !Version.empty()) {
    *HelpWriter << Version << "\n";
    HelpWriter->flush();
    return {0, common::OkStatus()};
  }

  if (isHelp_ && subcommand_.empty()) {
    *HelpWriter << helpCommands("") << "\n";
    HelpWriter->flush();
    return {0, common::OkStatus()};
  }

  if (Autocomplete && (isAutocompleteInstall_ || isAutocompleteUninstall_)) {
    if (isAutocompleteInstall_ && isAutocompleteUninstall_) {
      return {1, common::Status::Error(
                     "Either the autocomplete install or uninstall flag may be specified, but not both.")};
    }
    const std::string bin = BinaryPath.empty() ? selfExecutable() : BinaryPath;
    const std::string home = env("HOME");
    common::Status st = isAutocompleteInstall_ ? InstallCompletion(home, bin, Name)
                                               : UninstallCompletion(home, bin, Name);
    if (!st.ok()) return {1, st};
    return {0, common::OkStatus()};
  }

  // Without a command word this looks up "", so a command registered under the empty name acts as
  // the default.
  auto it = Commands.find(subcommand_);
  if (it == Commands.end()) {
    // A name built from several words is known to exist, so a space here comes from a single
    // argument such as "a zz"; the help then lists what is under "a".
    const auto space = subcommand_.rfind(' ');
    const std::string parent = space == std::string::npos ? "" : subcommand_.substr(0, space);
    *ErrorWriter << helpCommands(parent) << "\n";
    ErrorWriter->flush();
    return {127, common::OkStatus()};
  }

  auto made = it->second ? it->second() : common::Result<CommandPtr>(common::Status::Error("no factory"));
  if (!made.ok()) return {1, made.status()};
  CommandPtr command = std::move(made).value();
  if (!command) return {1, common::Status::Error("command factory returned no command")};

  if (isHelp_) {
    *HelpWriter << commandHelp(*command, subcommand_);
    HelpWriter->flush();
    return {0, common::OkStatus()};
  }

  // Flags before the command are rejected after the lookup because the message includes that
  // command's help.
  if (!topFlags_.empty()) {
    *ErrorWriter << kInvalidFlags << commandHelp(*command, subcommand_);
    ErrorWriter->flush();
    return {1, common::OkStatus()};
  }

  const int code = command->Run(subcommandArgs_);
  if (code == kRunResultHelp) {
    *ErrorWriter << commandHelp(*command, subcommand_);
    ErrorWriter->flush();
    return {1, common::OkStatus()};
  }
  return {code, common::OkStatus()};
}

}  // namespace cli
