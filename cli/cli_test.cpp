/*
 * Runs the front end in memory, with string streams as writers and a fake command that records its
 * arguments. A helper builds a CLI with one command for the argument rules, exit codes and
 * completion; tests of failing factories and nested names build their own. Each run needs a new
 * CLI object because the argument scan is not repeated.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

// Records into a vector the test owns, since the front end destroys the command before Run
// returns.
struct FakeCommand : Command {
  std::vector<std::string>* ranWith;
  int result;
  FakeCommand(std::vector<std::string>* r, int res) : ranWith(r), result(res) {}
  std::string Help() const override { return "rpcapi executes Aegix as an RPC API server"; }
  std::string Synopsis() const override { return "rpcapi executes Aegix as an RPC API server"; }
  int Run(const std::vector<std::string>& args) override {
    *ranWith = args;
    // The marker tells a run without arguments, {"<ran>"}, from no run at all, {}.
    ranWith->insert(ranWith->begin(), "<ran>");
    return result;
  }
};

// The last blank line is the newline Run adds after the listing, which already ends in one.
const std::string kBasicHelp =
    "Usage: zvpolicy-plugin [--version] [--help] <command> [<args>]\n\n"
    "Available commands are:\n"
    "    rpcapi    rpcapi executes Aegix as an RPC API server\n\n";
// For a single command Run adds no newline of its own; the one here comes from CommandHelp.
const std::string kCommandHelp = "rpcapi executes Aegix as an RPC API server\n";
const std::string kInvalidFlags =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

struct Outcome {
  int code;
  std::string out;  // help writer
  std::string err;  // error writer
  std::string error;
  std::vector<std::string> ran;
};

// Runs one command line against a new front end and collects what it wrote, returned and executed.
// The streams and the outcome are declared before the CLI, which holds pointers to them.
Outcome run(std::vector<std::string> args, int commandResult = 0,
            std::map<std::string, std::string> env = {}) {
  std::ostringstream help, errs, stdoutStream, logs;
  Outcome o;
  CLI c;
  c.Name = "zvpolicy-plugin";
  c.Version = "0.2.0";
  c.Args = std::move(args);
  // The factory keeps a reference to o, which is valid because it is called only inside c.Run
  // below.
  c.Commands["rpcapi"] = [&o, commandResult]() -> common::Result<CommandPtr> {
    return CommandPtr(std::make_unique<FakeCommand>(&o.ran, commandResult));
  };
  c.HelpWriter = &help;
  c.ErrorWriter = &errs;
  c.OutputWriter = &stdoutStream;
  c.LogWriter = &logs;
  c.Autocomplete = true;
  // Names missing from the map read as empty, so a COMP_LINE in the real environment cannot turn a
  // test into a completion request.
  c.Getenv = [env](const std::string& k) {
    auto it = env.find(k);
    return it == env.end() ? std::string() : it->second;
  };
  auto [code, st] = c.Run();
  o.code = code;
  // Help and completion answers share one field; no path in Run writes both.
  o.out = help.str() + stdoutStream.str();
  o.err = errs.str();
  o.error = st.message();
  return o;
}

TEST(CLI, RunRules) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
    std::vector<std::string> ran;
  };
  // Code 127 goes with the listing on the error writer, while requested help goes to the help
  // writer with code 0. In {"--", "rpcapi"} the scan stops before the name, so no command is
  // found. In {"rpcapi", "--", "-h"} the command receives both "--" and "-h".
  const std::vector<Case> cases = {
      {"no arguments", {}, 127, "", kBasicHelp, {}},
      {"unknown command", {"nope"}, 127, "", kBasicHelp, {}},
      {"empty argument is no command", {""}, 127, "", kBasicHelp, {}},
      {"version", {"--version"}, 0, "0.2.0\n", "", {}},
      {"short version before command", {"-v", "rpcapi"}, 0, "0.2.0\n", "", {}},
      {"version after command is an argument", {"rpcapi", "--version"}, 0, "", "", {"<ran>", "--version"}},
      {"help", {"--help"}, 0, kBasicHelp, "", {}},
      {"-help", {"-help"}, 0, kBasicHelp, "", {}},
      {"command help", {"rpcapi", "-h"}, 0, kCommandHelp, "", {}},
      {"help before command", {"-h", "rpcapi"}, 0, kCommandHelp, "", {}},
      {"double dash stops the pass", {"--", "rpcapi"}, 127, "", kBasicHelp, {}},
      {"help after double dash ignored", {"rpcapi", "--", "-h"}, 0, "", "", {"<ran>", "--", "-h"}},
      {"flags before command", {"-x", "rpcapi"}, 1, "", kInvalidFlags + kCommandHelp, {}},
      {"command with arguments", {"rpcapi", "a", "-b"}, 0, "", "", {"<ran>", "a", "-b"}},
      {"version wins over help", {"--version", "--help"}, 0, "0.2.0\n", "", {}},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, c.code) << c.label;
    EXPECT_EQ(o.out, c.out) << c.label;
    EXPECT_EQ(o.err, c.err) << c.label;
    EXPECT_EQ(o.ran, c.ran) << c.label;
    EXPECT_EQ(o.error, "") << c.label;
  }
}

// An ordinary result such as 3 passes through unchanged, while kRunResultHelp is replaced by code
// 1 and the command's help on the error writer.
TEST(CLI, CommandExitCodesAndHelpRequest) {
  EXPECT_EQ(run({"rpcapi"}, 3).code, 3);
  Outcome o = run({"rpcapi"}, kRunResultHelp);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, kCommandHelp);
}

// One flag has a single dash and the other two, so both spellings are covered. The conflict is
// reported before the home directory is looked up.
TEST(CLI, BothAutocompleteFlags) {
  Outcome o = run({"-autocomplete-install", "--autocomplete-uninstall"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.error, "Either the autocomplete install or uninstall flag may be specified, but not both.");
}

TEST(CLI, CompletionRequestWinsAndRunsNothing) {
  // Point 17 is the end of the line: 16 bytes for the program name and space, then "r". The
  // argument "rpcapi" would run the command if the completion check did not come first.
  Outcome o = run({"rpcapi"}, 0, {{"COMP_LINE", "zvpolicy-plugin r"}, {"COMP_POINT", "17"}});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "rpcapi\n");
  EXPECT_TRUE(o.ran.empty());
}

// A factory error is returned to the caller when that command is requested, but merely logged when
// the commands are listed.
TEST(CLI, FactoryFailures) {
  std::ostringstream help, errs, logs;
  CLI c;
  c.Name = "zvpolicy-plugin";
  c.Args = {"broken"};
  c.Commands["broken"] = []() -> common::Result<CommandPtr> { return common::Status::Error("no luck"); };
  c.Commands["ok"] = []() -> common::Result<CommandPtr> {
    // Static, so the pointer handed to the command stays valid after the factory returns.
    static std::vector<std::string> sink;
    return CommandPtr(std::make_unique<FakeCommand>(&sink, 0));
  };
  c.HelpWriter = &help;
  c.ErrorWriter = &errs;
  c.LogWriter = &logs;
  auto [code, st] = c.Run();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(st.message(), "no luck");

  // In the listing, the failing command is reported and left out; the
  // padding still counts its name.
  CLI listing;
  listing.Name = "zvpolicy-plugin";
  listing.Commands = c.Commands;
  listing.HelpWriter = &help;
  listing.LogWriter = &logs;
  listing.Args = {"--help"};
  // Both front ends write to the same stream, so it is emptied to compare this run's text alone.
  help.str("");
  EXPECT_EQ(listing.Run().first, 0);
  // "broken" has 6 characters, so "ok" gets 4 spaces of padding and then the 4 that separate the
  // columns.
  EXPECT_EQ(help.str(),
            "Usage: zvpolicy-plugin [--version] [--help] <command> [<args>]\n\n"
            "Available commands are:\n"
            "    ok        rpcapi executes Aegix as an RPC API server\n\n");
  // Searches for the text instead of comparing the whole log, because a time stamp stands before
  // it.
  EXPECT_NE(logs.str().find("[ERR] cli: Command 'broken' failed to load: no luck\n"), std::string::npos);
}

TEST(CLI, NestedCommandsListSubcommands) {
  std::ostringstream help, errs, logs;
  std::vector<std::string> ran;
  CLI c;
  c.Name = "app";
  c.Args = {"a", "bb", "x"};
  auto factory = [&ran]() -> common::Result<CommandPtr> {
    return CommandPtr(std::make_unique<FakeCommand>(&ran, 0));
  };
  c.Commands = {{"a", factory}, {"a bb", factory}, {"a c", factory}};
  c.HelpWriter = &help;
  c.ErrorWriter = &errs;
  c.LogWriter = &logs;
  EXPECT_EQ(c.Run().first, 0);
  // "a bb" wins over "a", so "bb" is part of the name and only "x" reaches the command.
  EXPECT_EQ(ran, (std::vector<std::string>{"<ran>", "x"}));

  CLI h;  // a fresh front end: the argument pass runs once per object
  h.Name = "app";
  h.Commands = c.Commands;
  h.HelpWriter = &help;
  h.LogWriter = &logs;
  h.Args = {"a", "-h"};
  help.str("");
  EXPECT_EQ(h.Run().first, 0);
  // Children are listed without their parent's name, and "c" is padded to the width of "bb". The
  // text ends without a newline.
  EXPECT_EQ(help.str(), kCommandHelp +
                            "\n\nSubcommands:"
                            "\n    bb    rpcapi executes Aegix as an RPC API server"
                            "\n    c     rpcapi executes Aegix as an RPC API server");
}

}  // namespace
}  // namespace cli
