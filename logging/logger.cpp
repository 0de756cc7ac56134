/*
 * Turns a message, a level and key/value pairs into one line of text or JSON and hands it to a
 * writer. Logger::Log filters by level, takes the time, gathers the logger's own pairs and the
 * call's pairs, then formats into a reused buffer and writes it while holding the family's mutex.
 * Logger handles copied or derived from one another share one Family, so level, output and format
 * are common to them, while name and implied pairs belong to each handle. LoggerWriter goes the
 * other way: it takes plain text, strips a level prefix and feeds the rest back into Log.
 */
#include "logging/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <ctime>
#include <mutex>

#include "logging/render.h"

namespace logging {

namespace detail {

// State shared by a logger and all loggers derived from it.
struct Family {
  std::mutex mu;  // serialises formatting buffers and writes of whole lines
  // Atomic so that Enabled can test it without mu; a filtered event takes no lock.
  std::atomic<int32_t> level{static_cast<int32_t>(Level::Info)};
  WriterPtr output;
  bool json = false;
  // Log calls this before taking mu, so a custom source must cope with calls from several threads
  // at once.
  std::function<std::chrono::system_clock::time_point()> timeFn;
  std::optional<int> utcOffset;
  std::string buf;  // GUARDED_BY(mu): reused line buffer
};

}  // namespace detail

namespace {

constexpr std::string_view kMissingKey = "EXTRA_VALUE_AT_END";

class FdWriter : public Writer {
 public:
  FdWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdWriter() override {
    if (owned_) ::close(fd_);
  }
  void Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report a failing log output
      }
      // After a short write the loop goes on with the remainder: if 60 of 100 bytes were taken,
      // the next call gets the last 40.
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool owned_;
};

struct BrokenDown {
  std::tm tm{};
  int offset = 0;  // seconds east of UTC
  int64_t micros = 0;
};

// Splits a time into calendar fields, the zone offset and the microseconds within the second,
// which ends up in 0 to 999999.
BrokenDown breakDown(const detail::Family& f, std::chrono::system_clock::time_point t) {
  BrokenDown b;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  int64_t secs = us / 1000000;
  b.micros = us % 1000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder. For -1
  // us, secs is 0 and micros -1; borrowing a second gives secs -1 and micros 999999.
  if (b.micros < 0) {
    b.micros += 1000000;
    --secs;
  }
  if (f.utcOffset) {
    b.offset = *f.utcOffset;
    // Adding the offset first lets gmtime_r yield the wall clock of that zone without consulting
    // the system's zone: 11:04:05 UTC with offset 7200 becomes 13:04:05.
    std::time_t shifted = static_cast<std::time_t>(secs + b.offset);
    gmtime_r(&shifted, &b.tm);
  } else {
    std::time_t tt = static_cast<std::time_t>(secs);
    localtime_r(&tt, &b.tm);
    b.offset = static_cast<int>(b.tm.tm_gmtoff);
  }
  return b;
}

// Writes exactly two digits, so 5 gives "05". The value must not be negative, and anything above
// the tens is dropped.
void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Fills the buffer from the right, which pads with zeros: 123 in 6 digits gives "000123". Needs a
// non-negative value and at most 24 digits.
void appendDigits(std::string& out, int64_t v, int digits) {
  char buf[24];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, digits);
}

// 2024-05-01T13:04:05 followed by the fraction and the zone.
// JSON: ".123456+02:00" ("Z" for UTC); text: ".123+0200" ("Z" for UTC).
void appendTime(std::string& out, const BrokenDown& b, bool json) {
  appendDigits(out, b.tm.tm_year + 1900, 4);
  out.push_back('-');
  append2(out, b.tm.tm_mon + 1);
  out.push_back('-');
  append2(out, b.tm.tm_mday);
  out.push_back('T');
  append2(out, b.tm.tm_hour);
  out.push_back(':');
  append2(out, b.tm.tm_min);
  out.push_back(':');
  append2(out, b.tm.tm_sec);
  out.push_back('.');
  if (json) appendDigits(out, b.micros, 6);
  else appendDigits(out, b.micros / 1000, 3);
  if (b.offset == 0) {
    out.push_back('Z');
    return;
  }
  // The sign is written first and then removed, because append2 needs non-negative input. For
  // -19800, off becomes 19800: 19800 / 3600 is 5 and 330 % 60 is 30, giving "-0530" in text.
  int off = b.offset;
  out.push_back(off < 0 ? '-' : '+');
  if (off < 0) off = -off;
  append2(out, off / 3600);
  if (json) out.push_back(':');
  append2(out, (off / 60) % 60);
}

// The labels are all seven characters wide, so whatever follows starts in the same column at each
// level.
std::string_view textLabel(Level level) {
  switch (level) {
    case Level::Trace: return "[TRACE]";
    case Level::Debug: return "[DEBUG]";
    case Level::Info: return "[INFO] ";
    case Level::Warn: return "[WARN] ";
    case Level::Error: return "[ERROR]";
    default: return "[?????]";
  }
}

std::string_view jsonLevel(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    default: return "all";
  }
}

// Characters "-" to "~" only: such a value needs no quotes in the text format.
bool needsQuoting(std::string_view s) {
  for (char c : s) {
    // A '+', a comma or a space sorts below '-', so "1e+06" gets quotes while "a-b" does not.
    // Bytes of non-ASCII characters fall outside the range whether char is signed or not.
    if (c < '-' || c > '~') return true;
  }
  return false;
}

// One list element of the text format: strings quoted, numbers bare, anything
// else in its default form, quoted when it holds white space.
void appendListElement(std::string& out, const Arg& item) {
  const auto& v = item.variant();
  if (auto s = std::get_if<std::string>(&v)) {
    detail::AppendQuoted(out, *s);
    return;
  }
  std::string text = detail::Text(item);
  if (text.find_first_of(" \t\n\r") != std::string::npos) {
    detail::AppendQuoted(out, text);
  } else {
    out += text;
  }
}

// A flat event list: keys at even, values at odd positions.
struct Pairs {
  // Borrowed pointers into the logger's implied pairs, the caller's arguments and kMissingKeyArg;
  // they are valid only while that Log call runs.
  std::vector<const Arg*> items;
  const CapturedStacktrace* stack = nullptr;
};

// Lives as long as the program, so Pairs can hold its address like that of any other argument.
const Arg kMissingKeyArg{std::string(kMissingKey)};

// Puts implied pairs before the call's own and keeps the item count even. A lone last argument
// becomes the trace if it is a CapturedStacktrace; otherwise the missing key goes in front of it,
// so {"a", 1, "lonely"} yields four items. The extra slot in reserve is for that key. Implied
// pairs are already even, because With pads them.
Pairs collectPairs(const std::vector<Arg>* implied, std::span<const Arg> args) {
  Pairs p;
  p.items.reserve((implied ? implied->size() : 0) + args.size() + 1);
  if (implied) {
    for (const Arg& a : *implied) p.items.push_back(&a);
  }
  size_t n = args.size();
  if (n % 2 != 0) {
    const Arg& last = args[n - 1];
    --n;
    for (size_t i = 0; i < n; ++i) p.items.push_back(&args[i]);
    if (auto st = std::get_if<CapturedStacktrace>(&last.variant())) {
      p.stack = st;
    } else {
      p.items.push_back(&kMissingKeyArg);
      p.items.push_back(&last);
    }
    return p;
  }
  for (size_t i = 0; i < n; ++i) p.items.push_back(&args[i]);
  return p;
}

std::string keyText(const Arg& key) {
  if (auto s = std::get_if<std::string>(&key.variant())) return *s;
  return detail::Text(key);
}

void formatText(std::string& out, const BrokenDown& t, Level level, const std::string& name,
                std::string_view msg, const Pairs& pairs) {
  appendTime(out, t, false);
  out.push_back(' ');
  out += textLabel(level);
  out.push_back(' ');
  if (!name.empty()) {
    out += name;
    if (!msg.empty()) {
      out += ": ";
      out += msg;
    }
  } else {
    out += msg;
  }
  const CapturedStacktrace* stack = pairs.stack;
  if (!pairs.items.empty()) {
    out.push_back(':');
    std::string val;
    for (size_t i = 0; i + 1 < pairs.items.size(); i += 2) {
      const Arg& value = *pairs.items[i + 1];
      const auto& v = value.variant();
      // Set when val already has its final form, with its own quotes or brackets, and must not be
      // quoted a second time.
      bool raw = false;
      val.clear();
      if (auto s = std::get_if<std::string>(&v)) {
        if (s->empty()) {
          val = "\"\"";
          raw = true;
        } else {
          val = *s;
        }
      } else if (auto q = std::get_if<Quote>(&v)) {
        detail::AppendQuoted(val, q->value);
        raw = true;
      } else if (auto st = std::get_if<CapturedStacktrace>(&v)) {
        // A trace given as a pair's value is held back until after the line, and its key is not
        // printed. It replaces any trace found earlier.
        stack = st;
        continue;
      } else if (auto list = std::get_if<List>(&v)) {
        val.push_back('[');
        for (size_t k = 0; k < list->items.size(); ++k) {
          if (k > 0) val += ", ";
          appendListElement(val, list->items[k]);
        }
        val.push_back(']');
        raw = true;
      } else {
        detail::AppendText(val, value);
      }
      const std::string key = keyText(*pairs.items[i]);
      // Tested before quoting, so that a value with line breaks is laid out as an indented block
      // with one "  | " row for each of its lines.
      if (val.find('\n') != std::string::npos) {
        out += "\n  ";
        out += key;
        out += "=\n";
        std::string_view rest(val);
        // A value that ends in a newline leaves rest empty here, so no blank row is added for it.
        while (!rest.empty()) {
          auto nl = rest.find('\n');
          out += "  | ";
          detail::AppendEscaped(out, rest.substr(0, nl), false);
          out.push_back('\n');
          if (nl == std::string_view::npos) break;
          rest.remove_prefix(nl + 1);
        }
        out += "  ";
      } else if (!raw && needsQuoting(val)) {
        out.push_back(' ');
        out += key;
        out += "=\"";
        detail::AppendEscaped(out, val, true);
        out.push_back('"');
      } else {
        out.push_back(' ');
        out += key;
        out.push_back('=');
        out += val;
      }
    }
  }
  // The trace goes after the line's newline but into the same buffer, so both reach the writer in
  // one call.
  out.push_back('\n');
  if (stack != nullptr) {
    out += stack->value;
    out.push_back('\n');
  }
}

// Adds one member; encoded must already be valid JSON, as only the key is encoded here.
void appendMember(std::string& out, bool& first, std::string_view key, std::string_view encoded) {
  if (!first) out.push_back(',');
  first = false;
  detail::AppendJSONString(out, key);
  out.push_back(':');
  out += encoded;
}

void formatJSON(std::string& out, const BrokenDown& t, Level level, const std::string& name,
                std::string_view msg, const Pairs& pairs) {
  // Key -> encoded member value; a later pair replaces an earlier one and the
  // members come out in ascending key order.
  std::map<std::string, std::string, std::less<>> members;
  std::string ts;
  appendTime(ts, t, true);
  auto quoted = [](std::string_view s) {
    std::string e;
    detail::AppendJSONString(e, s);
    return e;
  };
  members["@timestamp"] = quoted(ts);
  members["@level"] = quoted(jsonLevel(level));
  members["@message"] = quoted(msg);
  if (!name.empty()) members["@module"] = quoted(name);
  // Taken before any pair is added, so that the fallback below still has a clean set of built-in
  // members. In the normal case a pair whose key is "@level", for instance, replaces the built-in
  // value.
  const std::map<std::string, std::string, std::less<>> base = members;
  if (pairs.stack != nullptr) members["stacktrace"] = quoted(pairs.stack->value);
  bool ok = true;
  for (size_t i = 0; i + 1 < pairs.items.size() && ok; i += 2) {
    std::string encoded;
    ok = detail::AppendJSON(encoded, *pairs.items[i + 1]);
    members[keyText(*pairs.items[i])] = std::move(encoded);
  }
  // One value that cannot be encoded discards all pairs and the trace, not just itself; the line
  // still goes out with its message and a warning.
  if (!ok) {
    members = base;
    members["@warn"] = quoted("logging contained values that don't serialize to json");
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : members) appendMember(out, first, k, v);
  out += "}\n";
}

// Removes a leading level tag and the spaces after it from the caller's view: "[WARN]  disk"
// returns Warn and leaves "disk". The match is case-sensitive and must start at the first
// character; without a tag the line stays as it is.
Level levelFromLine(std::string_view& line) {
  struct Prefix {
    std::string_view text;
    Level level;
  };
  static constexpr Prefix kPrefixes[] = {
      {"[TRACE]", Level::Trace}, {"[DEBUG]", Level::Debug}, {"[INFO]", Level::Info},
      {"[WARN]", Level::Warn},   {"[ERROR]", Level::Error}, {"[ERR]", Level::Error},
  };
  for (const auto& p : kPrefixes) {
    if (line.substr(0, p.text.size()) == p.text) {
      line.remove_prefix(p.text.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return p.level;
    }
  }
  return Level::Info;
}

class LoggerWriter : public Writer {
 public:
  explicit LoggerWriter(Logger logger) : logger_(std::move(logger)) {}
  // Trailing line ends are dropped because the formatter adds its own newline. Line breaks inside
  // the text stay in the message.
  void Write(std::string_view data) override {
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.remove_suffix(1);
    Level level = levelFromLine(data);
    logger_.Log(level, data);
  }

 private:
  Logger logger_;
};

// ImpliedArgs returns a reference, so a logger without pairs needs a lasting empty vector to refer
// to.
const std::vector<Arg> kNoArgs;

}  // namespace

std::string_view LevelString(Level level) {
  switch (level) {
    case Level::NoLevel: return "none";
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: return "off";
  }
  return "unknown";
}

// The casts to unsigned char are needed because isspace and tolower are undefined for negative
// char values. Only whole words match, so "warning" gives NoLevel, as does "none".
Level LevelFromString(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return Level::NoLevel;
}

Format::Format(std::string f, std::vector<Arg> a) : fmt(std::move(f)), args(std::move(a)) {}

WriterPtr NewFdWriter(int fd, bool owned) { return std::make_shared<FdWriter>(fd, owned); }

void StringWriter::Write(std::string_view data) { buf_.append(data); }

std::string StringWriter::Take() {
  std::string out;
  // Swapping leaves the buffer empty, so the next call returns only what was written in between.
  // No lock is taken here; call it when no thread is logging.
  out.swap(buf_);
  return out;
}

// With no output, Log discards events even if SetLevel later raises this family from Off.
Logger::Logger() : family_(std::make_shared<detail::Family>()) {
  family_->level.store(static_cast<int32_t>(Level::Off));
  family_->output = nullptr;
}

Logger::Logger(LoggerOptions options)
    : family_(std::make_shared<detail::Family>()), name_(std::move(options.Name)) {
  // NoLevel is 0, below Trace, and would let every event through if stored as it is.
  Level level = options.Level == Level::NoLevel ? Level::Info : options.Level;
  family_->level.store(static_cast<int32_t>(level));
  // The default writer does not own standard error, so destroying the logger leaves it open.
  // Output, format and time settings are set only during construction, which is why they are read
  // elsewhere without the mutex.
  family_->output = options.Output ? std::move(options.Output) : NewFdWriter(STDERR_FILENO);
  family_->json = options.JSONFormat;
  family_->timeFn = std::move(options.TimeFn);
  family_->utcOffset = options.UTCOffsetSeconds;
}

WriterPtr Logger::Output() const { return family_->output; }

bool Logger::JSONFormat() const { return family_->json; }

Level Logger::GetLevel() const { return static_cast<Level>(family_->level.load(std::memory_order_relaxed)); }

void Logger::SetLevel(Level level) const {
  family_->level.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

// Levels compare as numbers: at Warn (4), Error (5) passes and Info (3) does not. Off and NoLevel
// are thresholds, not event levels, so events carrying them are refused.
bool Logger::Enabled(Level level) const {
  const int32_t current = family_->level.load(std::memory_order_relaxed);
  if (current == static_cast<int32_t>(Level::Off) || level == Level::Off || level == Level::NoLevel) {
    return false;
  }
  return static_cast<int32_t>(level) >= current;
}

void Logger::Log(Level level, std::string_view msg, std::span<const Arg> args) const {
  // Trace to Error check this before building their arguments; the test here covers direct callers
  // such as LoggerWriter.
  if (!Enabled(level)) return;
  detail::Family& f = *family_;
  if (!f.output) return;
  const auto now = f.timeFn ? f.timeFn() : std::chrono::system_clock::now();
  const BrokenDown t = breakDown(f, now);
  const Pairs pairs = collectPairs(implied_.get(), args);
  // Held through the write because buf is shared by the family. The mutex is not recursive, so a
  // writer must not log to the same family. The time was read before this point, so lines from
  // different threads may come out slightly out of time order.
  std::lock_guard lock(f.mu);
  f.buf.clear();
  if (f.json) formatJSON(f.buf, t, level, name_, msg, pairs);
  else formatText(f.buf, t, level, name_, msg, pairs);
  f.output->Write(f.buf);
}

Logger Logger::Named(std::string_view name) const {
  Logger l = *this;
  if (l.name_.empty()) {
    l.name_ = std::string(name);
  } else {
    l.name_ += ".";
    l.name_ += name;
  }
  return l;
}

Logger Logger::ResetNamed(std::string_view name) const {
  Logger l = *this;
  l.name_ = std::string(name);
  return l;
}

Logger Logger::With(std::vector<Arg> pairs) const {
  Logger l = *this;
  // Builds a new vector instead of appending to the old one, which other copies of this logger may
  // still share.
  auto merged = std::make_shared<std::vector<Arg>>();
  if (implied_) *merged = *implied_;
  if (pairs.size() % 2 != 0) {
    // An odd list gets the missing key, as events do.
    Arg last = std::move(pairs.back());
    pairs.pop_back();
    pairs.emplace_back(std::string(kMissingKey));
    pairs.push_back(std::move(last));
  }
  for (auto& p : pairs) merged->push_back(std::move(p));
  l.implied_ = std::move(merged);
  return l;
}

const std::vector<Arg>& Logger::ImpliedArgs() const { return implied_ ? *implied_ : kNoArgs; }

WriterPtr Logger::StandardWriter() const { return std::make_shared<LoggerWriter>(*this); }

std::function<void(std::string_view)> Logger::StandardLogger() const {
  auto w = StandardWriter();
  // The lambda holds the writer, which holds a copy of the logger, so the function may outlive the
  // logger it came from.
  return [w](std::string_view line) { w->Write(line); };
}

}  // namespace logging
