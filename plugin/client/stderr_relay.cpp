/*
 * Standard error pieces enter through Piece, which hands them raw to the sink and then logs them.
 * A whole line is first tried as a JSON object; if it does not parse, is no object or has a
 * malformed timestamp, it is logged as text and levelled by its beginning. Two flags carry state
 * from one call to the next, one for a line still being delivered in pieces and one for a crash
 * report under way, so pieces must come in order.
 */
#include "plugin/client/stderr_relay.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plugin {
namespace {

using Json = nlohmann::ordered_json;

// Text lines are levelled by their beginning.
struct Prefix {
  std::string_view text;
  logging::Level level;
};
constexpr Prefix kLevelPrefixes[] = {
    {"[TRACE]", logging::Level::Trace}, {"[DEBUG]", logging::Level::Debug}, {"[INFO]", logging::Level::Info},
    {"[WARN]", logging::Level::Warn},   {"[ERROR]", logging::Level::Error},
};
// Lines that start a crash report; the report's later lines are errors too.
constexpr std::string_view kPanicPrefixes[] = {"panic: ", "fatal error: "};

// Reads exactly n decimal digits at pos, with no sign or blank allowed. `out` may hold a partial
// number after a failure, so use it only when this returns true.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "2024-05-01T13:04:05.000000+02:00" ("Z" for UTC), as the plugins' JSON
// logs write it; printed back as "2024-05-01T13:04:05.000+0200", with "Z"
// for a zero offset like the logger's own times.
std::optional<std::string> reformatTimestamp(std::string_view ts) {
  int year, month, day, hour, minute, second, micros, offH = 0, offM = 0;
  // The fixed part takes 26 characters, offsets 0 to 25; requiring 27 leaves at least one for the
  // zone, which starts at offset 26.
  if (ts.size() < 27 || !digits(ts, 0, 4, year) || ts[4] != '-' || !digits(ts, 5, 2, month) || ts[7] != '-' ||
      !digits(ts, 8, 2, day) || ts[10] != 'T' || !digits(ts, 11, 2, hour) || ts[13] != ':' ||
      !digits(ts, 14, 2, minute) || ts[16] != ':' || !digits(ts, 17, 2, second) || ts[19] != '.' ||
      !digits(ts, 20, 6, micros)) {
    return std::nullopt;
  }
  char sign = '+';
  const std::string_view zone = ts.substr(26);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, offH) || zone[3] != ':' ||
        !digits(zone, 4, 2, offM)) {
      return std::nullopt;
    }
    sign = zone[0];
  }
  // The fields are only printed back, so each is checked against its own range and no date is
  // computed. A second of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || offH > 23 ||
      offM > 59) {
    return std::nullopt;
  }
  // The division cuts and never rounds, so 999999 microseconds print as .999 and cannot carry into
  // the seconds.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour, minute, second,
                micros / 1000);
  std::string out(buf);
  // The sign is dropped here, so "-00:00" also becomes "Z".
  if (offH == 0 && offM == 0) return out + "Z";
  std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, offH, offM);
  return out + buf;
}

// Stands in when an entry has no "@timestamp" at all; a malformed one instead makes logJSON refuse
// the line.
constexpr const char* kZeroTimestamp = "0001-01-01T00:00:00.000Z";

// Arrays and objects are converted recursively, and ordered_json keeps object members in the order
// the plugin wrote them.
logging::Arg toArg(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: return v.get<uint64_t>();
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::array: {
      logging::List list;
      for (const Json& item : v) list.items.push_back(toArg(item));
      return list;
    }
    case Json::value_t::object: {
      logging::Map map;
      for (const auto& [k, item] : v.items()) map.entries.push_back({k, toArg(item)});
      return map;
    }
    default: return v.dump();
  }
}

// A member's text: strings as they are, anything else as its JSON text.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

StderrRelay::StderrRelay(logging::Logger logger, StderrSink sink) : logger_(std::move(logger)), sink_(std::move(sink)) {}

void StderrRelay::Piece(std::string_view piece, bool lineEnd) {
  // The sink is served before any level check. Pieces come without their line end, so it is put
  // back here.
  if (sink_) {
    sink_(piece);
    if (lineEnd) sink_("\n");
  }
  // A line longer than the buffer arrives in pieces that cannot be parsed.
  if (!lineEnd || continuation_) {
    logger_.Debug(piece);
    // Pieces flagged false, false, true leave this true, true, false: the last piece of a long
    // line is still logged raw, and the next line is parsed again.
    continuation_ = !lineEnd;
    return;
  }
  // Saves the parsing when nothing can be logged; panic lines are not noticed then either.
  if (logger_.GetLevel() == logging::Level::Off) return;
  logLine(piece);
}

void StderrRelay::logLine(std::string_view line) {
  if (!logJSON(line)) logText(line);
}

bool StderrRelay::logJSON(std::string_view line) {
  // With exceptions off, bad input yields a discarded value, which is no object and so falls
  // through to logText.
  Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object()) return false;
  std::string message, levelText;
  std::optional<std::string> timestamp = kZeroTimestamp;
  // A flat list of alternating keys and values: {"free":3,"dev":"sda"} gives four items. Every key
  // pushed needs exactly one value after it.
  std::vector<logging::Arg> pairs;
  for (const auto& [key, v] : entry.items()) {
    if (key == "@message") {
      message = text(v);
    } else if (key == "@level") {
      levelText = text(v);
    } else if (key == "@timestamp") {
      timestamp = v.is_string() ? reformatTimestamp(v.get<std::string>()) : std::nullopt;
    } else {
      pairs.emplace_back(key);
      pairs.push_back(toArg(v));
    }
  }
  if (!timestamp) return false;
  // Returning true for a dropped line matters: false would send it on to logText and log it after
  // all.
  const logging::Level level = logging::LevelFromString(levelText);
  // Only a level below the relay's drops the line; "off" is above them all.
  if (level != logging::Level::NoLevel && level < logger_.GetLevel()) return true;
  pairs.emplace_back("timestamp");
  pairs.emplace_back(*timestamp);
  switch (level) {
    case logging::Level::Trace:
    case logging::Level::Debug:
    case logging::Level::Info:
    case logging::Level::Warn:
    case logging::Level::Error:
      logger_.Log(level, message, pairs);
      break;
    // Without a usable level the raw line is logged, and the message and pairs collected above are
    // not used.
    default:
      logger_.Debug(line);
  }
  return true;
}

void StderrRelay::logText(std::string_view line) {
  // Prefixes are tried first, so a line with one keeps its own level even after a panic. The
  // prefix stays in the logged text.
  for (const Prefix& p : kLevelPrefixes) {
    if (line.starts_with(p.text)) {
      logger_.Log(p.level, line);
      return;
    }
  }
  for (std::string_view p : kPanicPrefixes) {
    if (line.starts_with(p)) panicked_ = true;
  }
  // The flag is set before this call, so the panic line itself is already an error; nothing resets
  // it during the relay's life.
  logger_.Log(panicked_ ? logging::Level::Error : logging::Level::Debug, line);
}

}  // namespace plugin
