/*
 * Compares whole output lines of the logger, byte for byte, in text and JSON form, and checks
 * level filtering, naming, implied pairs, text input and concurrent use. Most tests build a
 * Harness, which joins a logger to an in-memory writer, a fixed clock and a fixed UTC offset, so
 * that neither the machine's time nor its zone affects the result. Take empties the writer, so
 * each check sees only the output since the previous one.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace logging {
namespace {

using std::chrono::system_clock;

// 2024-05-01T11:04:05.123456Z
system_clock::time_point fixedTime() {
  // The last six digits are the fraction: JSON lines show all of them as .123456, text lines cut
  // them to .123.
  return system_clock::time_point(std::chrono::microseconds(1714561445123456LL));
}

struct Harness {
  // Shared with the logger's family, so a test can read back what the logger wrote.
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  Logger logger;

  // The default level lets events of each level through, and offset 0 makes timestamps end in "Z".
  explicit Harness(bool json, std::string name = "zvpolicy-plugin", Level level = Level::Trace,
                   int offset = 0) {
    logger = Logger(LoggerOptions{.Name = std::move(name),
                                  .Level = level,
                                  .Output = out,
                                  .JSONFormat = json,
                                  .TimeFn = fixedTime,
                                  .UTCOffsetSeconds = offset});
  }
};

struct LineCase {
  const char* label;
  std::vector<Arg> args;
  const char* want;  // everything after the fixed prefix
};

TEST(TextFormat, PairsTable) {
  // Two spaces follow [INFO]: one pads the label to seven characters, the other separates it from
  // the name.
  const std::string prefix = "2024-05-01T11:04:05.123Z [INFO]  zvpolicy-plugin: msg";
  // In "float forms", 1e+06 is quoted because '+' lies outside the characters that may stand bare.
  // In "multi-line", three spaces precede z=2: two close the block and one is the usual separator
  // before a pair. In "stacktrace last", the lone trace gets no missing key and is printed below
  // the line.
  const std::vector<LineCase> cases = {
      {"no pairs", {}, "\n"},
      {"int and bare string", {"n", 42, "s", "a-b"}, ": n=42 s=a-b\n"},
      {"space quotes", {"v", "a b"}, ": v=\"a b\"\n"},
      {"empty string", {"v", ""}, ": v=\"\"\n"},
      {"bool and negative", {"ok", true, "d", -7}, ": ok=true d=-7\n"},
      {"float forms", {"a", 0.5, "b", 1e6, "c", 2.0}, ": a=0.5 b=\"1e+06\" c=2\n"},
      {"escapes in quoted", {"v", "x\"y\tz\x01"}, ": v=\"x\\\"y\\tz\\x01\"\n"},
      {"non-printable rune", {"v", "a\u00a0b"}, ": v=\"a\\u00a0b\"\n"},
      {"unicode letters stay", {"v", "\u00e9t\u00e9"}, ": v=\"\u00e9t\u00e9\"\n"},
      {"hex octal binary", {"h", Hex{255}, "o", Octal{8}, "b", Binary{5}}, ": h=0xff o=010 b=0b101\n"},
      {"quote", {"q", Quote{"plain"}}, ": q=\"plain\"\n"},
      {"format", {"f", Format("%s=%d", "x", 3)}, ": f=x=3\n"},
      {"format with space", {"f", Format("%q and %v", "a", 1.5)}, ": f=\"\\\"a\\\" and 1.5\"\n"},
      {"error", {"error", common::Status::Error("boom").Wrap("open")}, ": error=\"open: boom\"\n"},
      {"list", {"l", std::vector<Arg>{"a b", 1, "c"}}, ": l=[\"a b\", 1, \"c\"]\n"},
      {"map", {"m", std::map<std::string, int>{{"b", 2}, {"a", 1}}}, ": m=\"map[a:1 b:2]\"\n"},
      {"odd count", {"a", 1, "lonely"}, ": a=1 EXTRA_VALUE_AT_END=lonely\n"},
      {"non-string key", {7, "x"}, ": 7=x\n"},
      {"multi-line", {"a", 1, "body", "line one\nline\ttwo", "z", 2},
       ": a=1\n  body=\n  | line one\n  | line\\ttwo\n   z=2\n"},
      {"stacktrace last", {"a", 1, CapturedStacktrace{"frame1\nframe2"}}, ": a=1\nframe1\nframe2\n"},
  };
  for (const auto& c : cases) {
    Harness h(false);
    h.logger.Log(Level::Info, "msg", c.args);
    EXPECT_EQ(h.out->Take(), prefix + c.want) << c.label;
  }
}

// The ": " between name and message appears only when both are present. With neither, just the
// label and its separating space remain.
TEST(TextFormat, NameMessageAndLevelLabels) {
  struct Case {
    std::string name;
    Level level;
    std::string msg;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"n", Level::Trace, "m", "[TRACE] n: m\n"},
      {"n", Level::Debug, "", "[DEBUG] n\n"},
      {"", Level::Warn, "m", "[WARN]  m\n"},
      {"", Level::Error, "", "[ERROR] \n"},
  };
  for (const auto& c : cases) {
    Harness h(false, c.name);
    h.logger.Log(c.level, c.msg);
    EXPECT_EQ(h.out->Take(), "2024-05-01T11:04:05.123Z " + c.want);
  }
}

TEST(TextFormat, TimeZoneOffsets) {
  // Two hours east turns 11:04 UTC into 13:04.
  Harness east(false, "", Level::Info, 2 * 3600);
  east.logger.Info("m");
  EXPECT_EQ(east.out->Take(), "2024-05-01T13:04:05.123+0200 [INFO]  m\n");
  // The offset is -19800 seconds, so 11:04 UTC becomes 05:34. The half hour checks that minutes
  // are split off correctly when the offset is negative.
  Harness west(false, "", Level::Info, -(5 * 3600 + 30 * 60));
  west.logger.Info("m");
  EXPECT_EQ(west.out->Take(), "2024-05-01T05:34:05.123-0530 [INFO]  m\n");
}

TEST(JSONFormat, PairsTable) {
  // The built-in members in the order they are printed, by ascending key. '@' sorts just before
  // 'A', so they come ahead of the keys used below, including EXTRA_VALUE_AT_END.
  const std::string base =
      R"("@level":"info","@message":"msg","@module":"zvpolicy-plugin","@timestamp":"2024-05-01T11:04:05.123456Z")";
  // %BASE% stands for the built-in members and is filled in by the loop. In the NaN case the valid
  // pair a=1 is missing from the expected line too, because one value that cannot be encoded drops
  // all the pairs.
  const std::vector<LineCase> cases = {
      {"no pairs", {}, "{" "%BASE%" "}\n"},
      {"sorted keys", {"z", 1, "a", "x", "b", true},
       R"({%BASE%,"a":"x","b":true,"z":1})" "\n"},
      {"later duplicate wins", {"k", 1, "k", 2}, R"({%BASE%,"k":2})" "\n"},
      {"html escaping", {"s", "<a&b>"}, R"({%BASE%,"s":"\u003ca\u0026b\u003e"})" "\n"},
      {"control escaping", {"s", "a\nb\"\\\x01"}, R"({%BASE%,"s":"a\nb\"\\\u0001"})" "\n"},
      {"nested map with ints", {"m", std::map<std::string, int>{{"y", 2}, {"x", 1}}},
       R"({%BASE%,"m":{"x":1,"y":2}})" "\n"},
      {"list", {"l", std::vector<Arg>{1, "two", nullptr}}, R"({%BASE%,"l":[1,"two",null]})" "\n"},
      {"error and format", {"error", common::Status::Error("bad"), "f", Format("%d%%", 5)},
       R"({%BASE%,"error":"bad","f":"5%"})" "\n"},
      {"floats", {"a", 0.25, "b", 1e21, "c", 1e-7, "d", 3.0},
       R"({%BASE%,"a":0.25,"b":1e+21,"c":1e-7,"d":3})" "\n"},
      {"hex as number, quote as string", {"h", Hex{16}, "q", Quote{"x"}}, R"({%BASE%,"h":16,"q":"x"})" "\n"},
      {"odd count", {"a", 1, "lonely"}, R"({%BASE%,"EXTRA_VALUE_AT_END":"lonely","a":1})" "\n"},
      {"stacktrace", {CapturedStacktrace{"trace"}}, R"({%BASE%,"stacktrace":"trace"})" "\n"},
      {"NaN falls back", {"a", 1, "bad", std::nan("")},
       R"({%BASE%,"@warn":"logging contained values that don't serialize to json"})" "\n"},
  };
  for (const auto& c : cases) {
    Harness h(true);
    h.logger.Log(Level::Info, "msg", c.args);
    std::string want = c.want;
    // 6 is the length of "%BASE%". Each case must contain the marker, since replace throws when
    // find returns npos.
    want.replace(want.find("%BASE%"), 6, base);
    EXPECT_EQ(h.out->Take(), want) << c.label;
  }
}

TEST(JSONFormat, LevelsModuleAndOffset) {
  Harness h(true, "", Level::Trace, 2 * 3600);
  h.logger.Warn("w");
  EXPECT_EQ(h.out->Take(),
            R"({"@level":"warn","@message":"w","@timestamp":"2024-05-01T13:04:05.123456+02:00"})" "\n");
  // An unnamed parent gives the child the plain name "core"; the Warn line above has no "@module"
  // because its logger has no name.
  h.logger.Named("core").Trace("t");
  EXPECT_EQ(h.out->Take(),
            R"({"@level":"trace","@message":"t","@module":"core","@timestamp":"2024-05-01T13:04:05.123456+02:00"})"
            "\n");
}

TEST(Logger, LevelFiltering) {
  Harness h(true, "zvpolicy-plugin", Level::Error);
  h.logger.Info("plugin starting", "version", "0.2.0");
  h.logger.Warn("w");
  EXPECT_EQ(h.out->Take(), "");
  EXPECT_FALSE(h.logger.IsWarn());
  EXPECT_TRUE(h.logger.IsError());
  h.logger.Error("evaluate rpc failed");
  // Taking the output here also clears it, so the empty check after SetLevel(Off) concerns only
  // the event logged in between.
  EXPECT_NE(h.out->Take(), "");

  h.logger.SetLevel(Level::Off);
  h.logger.Error("x");
  EXPECT_EQ(h.out->Take(), "");
  EXPECT_FALSE(h.logger.IsError());
}

TEST(Logger, NamedWithAndSharedLevel) {
  Harness h(false, "zvpolicy-plugin", Level::Info);
  Logger core = h.logger.Named("core");
  EXPECT_EQ(core.Name(), "zvpolicy-plugin.core");
  EXPECT_EQ(core.Named("graph").Name(), "zvpolicy-plugin.core.graph");
  EXPECT_EQ(core.ResetNamed("other").Name(), "other");
  // With an empty parent name there must be no leading dot.
  EXPECT_EQ(Harness(false, "").logger.Named("a").Name(), "a");

  // The pair is stored in the derived logger and comes before the pairs of the call, hence
  // request=7 ahead of k=v.
  Logger with = core.With("request", 7);
  with.Info("m", "k", "v");
  EXPECT_EQ(h.out->Take(), "2024-05-01T11:04:05.123Z [INFO]  zvpolicy-plugin.core: m: request=7 k=v\n");
  EXPECT_EQ(with.ImpliedArgs().size(), 2u);

  // The level is the family's: setting it on a child silences the parent too.
  core.SetLevel(Level::Error);
  h.logger.Info("silenced");
  EXPECT_EQ(h.out->Take(), "");
  EXPECT_EQ(h.logger.GetLevel(), Level::Error);
}

TEST(Logger, LevelStrings) {
  struct Case {
    const char* text;
    Level want;
  };
  // Surrounding white space and letter case are ignored, but the word must match in full:
  // "warning" is not taken for "warn".
  const Case cases[] = {{" Debug ", Level::Debug}, {"TRACE", Level::Trace}, {"info\n", Level::Info},
                        {"warn", Level::Warn},      {"Error", Level::Error}, {"off", Level::Off},
                        {"warning", Level::NoLevel}, {"", Level::NoLevel}};
  for (const auto& c : cases) EXPECT_EQ(LevelFromString(c.text), c.want) << c.text;
  EXPECT_EQ(LevelString(Level::NoLevel), "none");
  EXPECT_EQ(LevelString(Level::Off), "off");
  // Level has a fixed underlying type, so 42 is a valid value of it even though no enumerator has
  // that number.
  EXPECT_EQ(LevelString(static_cast<Level>(42)), "unknown");
}

// The tag sets the event's level and is cut from the message. The logger is at Debug, so the
// [TRACE] line is dropped, and the untagged line counts as Info.
TEST(Logger, StandardWriterTakesLevelFromPrefix) {
  Harness h(false, "", Level::Debug);
  auto w = h.logger.StandardWriter();
  w->Write("[DEBUG] from writer\n");
  w->Write("[TRACE] hidden\n");
  w->Write("plain\n");
  EXPECT_EQ(h.out->Take(),
            "2024-05-01T11:04:05.123Z [DEBUG] from writer\n"
            "2024-05-01T11:04:05.123Z [INFO]  plain\n");
}

TEST(Logger, DefaultLoggerDiscards) {
  Logger l;
  EXPECT_FALSE(l.IsError());
  l.Error("nowhere");  // must not crash or write
}

// Four threads log 200 events each through handles of one family, sharing its buffer and mutex.
// Without the lock, lines could be mixed or lost.
TEST(Logger, ConcurrentLinesDoNotInterleave) {
  Harness h(false, "", Level::Info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; h can be captured by reference
    // because the threads are joined before it is destroyed.
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 200; ++i) h.logger.Named("w").Info("event", "thread", t, "i", i);
    });
  }
  // Take does not lock, so all writers must have finished before the output is read.
  for (auto& th : threads) th.join();
  std::string all = h.out->Take();
  size_t lines = 0;
  size_t pos = 0;
  while ((pos = all.find('\n', pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
  // 4 * 200 events with one newline each; a lost or split line would change the count.
  EXPECT_EQ(lines, 800u);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    std::string_view line(all.data() + start, end - start);
    // The first 40 characters are the same for all events: 24 for the time, a space, 7 for the
    // label, a space, and the 7 of "w: even", which stops inside the word "event".
    EXPECT_EQ(line.substr(0, 40), "2024-05-01T11:04:05.123Z [INFO]  w: even");
    start = end + 1;
  }
}

}  // namespace
}  // namespace logging
