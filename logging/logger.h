// Logger: the structured logger every subsystem writes through (a message, a
// level and key/value pairs), in JSON lines for the host or text lines for a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/status.h"

namespace logging {

enum class Level : int32_t {
  NoLevel = 0,
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
  Off = 6,
};

// "none", "trace", ..., "off"; "unknown" for any other number.
std::string_view LevelString(Level level);
// Trims white space and lowers the case; NoLevel when the text names no level.
Level LevelFromString(std::string_view text);

class Arg;

// A format string and its arguments, rendered printf-style when the line is
// written (%s %v %d %q %x %X %o %b %t %f %g %e %w %%).
struct Format {
  Format(std::string fmt, std::vector<Arg> args);
  template <typename... A>
  explicit Format(std::string fmt, A&&... args);
  std::string fmt;
  std::vector<Arg> args;
};
// Integers shown in base 16 ("0x"), 8 ("0") or 2 ("0b").
struct Hex { int64_t value; };
struct Octal { int64_t value; };
struct Binary { int64_t value; };
// A string that is always shown quoted.
struct Quote { std::string value; };
// A stack trace printed after the line (text) or stored under "stacktrace" (JSON).
struct CapturedStacktrace { std::string value; };

struct KeyValue;
// A list value (JSON array).
struct List {
  std::vector<Arg> items;
};
// A map value (JSON object); keys are shown in ascending order.
struct Map {
  std::vector<KeyValue> entries;
  // Declared here, defined once KeyValue is complete: clang will not
  // instantiate them for a vector of an incomplete type.
  Map();
  Map(const Map&);
  Map(Map&&) noexcept;
  Map& operator=(const Map&);
  Map& operator=(Map&&) noexcept;
  ~Map();
};

// One key or value of an event. Cheap enough to build per event; events
// below the logger's level never build any.
class Arg {
 public:
  using Variant = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string,
                               common::Status, Format, Hex, Octal, Binary, Quote,
                               CapturedStacktrace, List, Map>;

  Arg() : v_(nullptr) {}
  Arg(std::nullptr_t) : v_(nullptr) {}                     // NOLINT: implicit by design
  Arg(const char* s) : v_(std::string(s ? s : "")) {}      // NOLINT
  Arg(std::string s) : v_(std::move(s)) {}                 // NOLINT
  Arg(std::string_view s) : v_(std::string(s)) {}          // NOLINT
  template <typename T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0>
  Arg(T b) : v_(b) {}                                      // NOLINT
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char> && std::is_signed_v<T>,
                                         int> = 0>
  Arg(T i) : v_(static_cast<int64_t>(i)) {}                // NOLINT
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char> && std::is_unsigned_v<T>,
                                         int> = 0>
  Arg(T u) : v_(static_cast<uint64_t>(u)) {}               // NOLINT
  template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Arg(T d) : v_(static_cast<double>(d)) {}                 // NOLINT
  Arg(common::Status s) : v_(std::move(s)) {}              // NOLINT
  Arg(Format f) : v_(std::move(f)) {}                      // NOLINT
  Arg(Hex h) : v_(h) {}                                    // NOLINT
  Arg(Octal o) : v_(o) {}                                  // NOLINT
  Arg(Binary b) : v_(b) {}                                 // NOLINT
  Arg(Quote q) : v_(std::move(q)) {}                       // NOLINT
  Arg(CapturedStacktrace s) : v_(std::move(s)) {}          // NOLINT
  Arg(List l) : v_(std::move(l)) {}                        // NOLINT
  Arg(Map m) : v_(std::move(m)) {}                         // NOLINT
  // Convenience: a vector of values is a list, a std::map a map.
  template <typename T>
  Arg(const std::vector<T>& items);                        // NOLINT
  template <typename T>
  Arg(const std::map<std::string, T>& items);              // NOLINT

  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

struct KeyValue {
  std::string key;
  Arg value;
};

inline Map::Map() = default;
inline Map::Map(const Map&) = default;
inline Map::Map(Map&&) noexcept = default;
inline Map& Map::operator=(const Map&) = default;
inline Map& Map::operator=(Map&&) noexcept = default;
inline Map::~Map() = default;

// Where lines go. Write receives one whole line (or a line plus its stack trace).
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view data) = 0;
};
using WriterPtr = std::shared_ptr<Writer>;

// Writes to a file descriptor, retrying short writes. With `owned` the
// descriptor is closed with the writer.
WriterPtr NewFdWriter(int fd, bool owned = false);
// Collects everything written (tests).
class StringWriter : public Writer {
 public:
  void Write(std::string_view data) override;
  std::string Take();

 private:
  std::string buf_;  // GUARDED_BY(the logger family's mutex)
};

struct LoggerOptions {
  std::string Name{};
  logging::Level Level = logging::Level::Info;  // NoLevel counts as Info
  WriterPtr Output{};  // standard error when null
  bool JSONFormat = false;
  // Time source; the system clock when unset (tests inject a fixed one).
  std::function<std::chrono::system_clock::time_point()> TimeFn{};
  // UTC offset in seconds for timestamps; the local zone when unset.
  std::optional<int> UTCOffsetSeconds{};
};

namespace detail {
struct Family;
}

// A cheap handle (copy freely). Named sub-loggers and With-loggers share the
// family's level, output and mutex. A default-constructed Logger discards everything.
class Logger {
 public:
  Logger();
  explicit Logger(LoggerOptions options);

  template <typename... A>
  void Trace(std::string_view msg, A&&... args) const {
    if (IsTrace()) logArgs(Level::Trace, msg, {Arg(std::forward<A>(args))...});
  }
  template <typename... A>
  void Debug(std::string_view msg, A&&... args) const {
    if (IsDebug()) logArgs(Level::Debug, msg, {Arg(std::forward<A>(args))...});
  }
  template <typename... A>
  void Info(std::string_view msg, A&&... args) const {
    if (IsInfo()) logArgs(Level::Info, msg, {Arg(std::forward<A>(args))...});
  }
  template <typename... A>
  void Warn(std::string_view msg, A&&... args) const {
    if (IsWarn()) logArgs(Level::Warn, msg, {Arg(std::forward<A>(args))...});
  }
  template <typename... A>
  void Error(std::string_view msg, A&&... args) const {
    if (IsError()) logArgs(Level::Error, msg, {Arg(std::forward<A>(args))...});
  }
  // Writes one event at `level` with a flat list of alternating keys and values.
  void Log(Level level, std::string_view msg, std::span<const Arg> args = {}) const;

  Level GetLevel() const;
  void SetLevel(Level level) const;  // shared by the whole family
  bool Enabled(Level level) const;
  bool IsTrace() const { return Enabled(Level::Trace); }
  bool IsDebug() const { return Enabled(Level::Debug); }
  bool IsInfo() const { return Enabled(Level::Info); }
  bool IsWarn() const { return Enabled(Level::Warn); }
  bool IsError() const { return Enabled(Level::Error); }

  const std::string& Name() const { return name_; }
  // Where the family writes and in which format, for a separate logger (a
  // function plugin's, with its own level) that must write to the same place.
  // Null for a logger that discards everything.
  WriterPtr Output() const;
  bool JSONFormat() const;
  // Parent name + "." + name (just name when the parent has none).
  Logger Named(std::string_view name) const;
  // The same family under exactly `name`.
  Logger ResetNamed(std::string_view name) const;
  // A logger that adds these pairs to every event.
  Logger With(std::vector<Arg> pairs) const;
  template <typename... A>
  Logger With(A&&... pairs) const {
    return With(std::vector<Arg>{Arg(std::forward<A>(pairs))...});
  }
  const std::vector<Arg>& ImpliedArgs() const;

  // A writer for code that only writes text: each line becomes an event whose
  // level comes from a leading "[TRACE]", "[DEBUG]", "[INFO]", "[WARN]", "[ERR]"
  // or "[ERROR]" (Info otherwise).
  WriterPtr StandardWriter() const;
  // A function logging one line of text the same way.
  std::function<void(std::string_view)> StandardLogger() const;

 private:
  void logArgs(Level level, std::string_view msg, std::initializer_list<Arg> args) const {
    Log(level, msg, std::span<const Arg>(args.begin(), args.size()));
  }

  std::shared_ptr<detail::Family> family_;
  std::string name_;
  std::shared_ptr<const std::vector<Arg>> implied_;
};

// ---- template definitions ----

template <typename... A>
Format::Format(std::string f, A&&... a) : fmt(std::move(f)), args{Arg(std::forward<A>(a))...} {}

template <typename T>
Arg::Arg(const std::vector<T>& items) : v_(List{}) {
  auto& list = std::get<List>(v_);
  list.items.reserve(items.size());
  for (const auto& item : items) list.items.emplace_back(item);
}

template <typename T>
Arg::Arg(const std::map<std::string, T>& items) : v_(Map{}) {
  auto& map = std::get<Map>(v_);
  map.entries.reserve(items.size());
  for (const auto& [k, v] : items) map.entries.push_back(KeyValue{k, Arg(v)});
}

}  // namespace logging
