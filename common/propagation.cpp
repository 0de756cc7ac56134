/*
 * Carries the span context and baggage of a Context across process boundaries as the text headers
 * traceparent, tracestate and baggage. Inject formats what the context holds and sets it on a
 * carrier; Extract parses the carrier's headers and returns a derived context, or the given one
 * when there is nothing usable. Malformed input is not reported to the caller: the parsers return
 * nothing and the header is ignored. A composite chains propagators, and one mutex-guarded global
 * slot holds the propagator the process shares.
 */
#include "common/propagation.h"

#include <atomic>
#include <mutex>

namespace tracing {

namespace {

constexpr std::string_view kTraceparent = "traceparent";
constexpr std::string_view kTracestate = "tracestate";
constexpr std::string_view kBaggage = "baggage";

// Limits of the W3C specifications, checked before anything is stored.
constexpr size_t kMaxTracestateMembers = 32;
constexpr size_t kMaxTracestateLength = 512;
constexpr size_t kMaxBaggageMembers = 180;
constexpr size_t kMaxBaggageBytes = 8192;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not allowed in traceparent
}

// Decodes exactly N bytes from 2 * N lower-case digits, so "4b" becomes 4 << 4 | 11 = 75. An
// all-zero result also returns false, since zero trace and span ids are invalid; out may be partly
// written on failure.
template <size_t N>
bool parseHex(std::string_view s, std::array<uint8_t, N>& out) {
  if (s.size() != 2 * N) return false;
  bool nonZero = false;
  for (size_t i = 0; i < N; ++i) {
    int hi = hexValue(s[2 * i]), lo = hexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
    nonZero |= out[i] != 0;
  }
  return nonZero;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parts are views into s and empty ones are kept: "a,,b" gives three parts and an empty s
// gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool isLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// key = simple-key / multi-tenant-key (lcalpha or digit first, then
// lcalpha / digit / "_" / "-" / "*" / "/", at most 256; "@" separates a tenant).
bool validTracestateKey(std::string_view key) {
  auto simple = [](std::string_view k, size_t max, bool digitFirst) {
    if (k.empty() || k.size() > max) return false;
    if (!isLcAlpha(k[0]) && !(digitFirst && isDigit(k[0]))) return false;
    for (char c : k) {
      if (!isLcAlpha(c) && !isDigit(c) && c != '_' && c != '-' && c != '*' && c != '/') return false;
    }
    return true;
  };
  auto at = key.find('@');
  if (at == std::string_view::npos) return simple(key, 256, true);
  // The two limits and the "@" add up to 241 + 1 + 14 = 256. The part after "@" must start with a
  // letter, and a second "@" fails there because simple() does not accept that character.
  return simple(key.substr(0, at), 241, true) && simple(key.substr(at + 1), 14, false);
}

// value = printable ASCII except "," and "=", not ending in a space, at most 256.
bool validTracestateValue(std::string_view v) {
  if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
  for (char c : v) {
    if (c < 0x20 || c > 0x7E || c == ',' || c == '=') return false;
  }
  return true;
}

// The normalised tracestate, or nothing when any member is invalid.
std::optional<std::string> parseTracestate(std::string_view value) {
  if (value.size() > kMaxTracestateLength) return std::nullopt;
  std::string out;
  std::vector<std::string_view> keys;
  for (std::string_view member : split(value, ',')) {
    member = trimOWS(member);
    if (member.empty()) continue;  // empty list members are allowed
    auto eq = member.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view k = member.substr(0, eq), v = member.substr(eq + 1);
    if (!validTracestateKey(k) || !validTracestateValue(v)) return std::nullopt;
    for (auto seen : keys) {
      if (seen == k) return std::nullopt;  // duplicate keys make the header invalid
    }
    keys.push_back(k);
    // Checked after the push, so 32 members pass and the 33rd rejects the header.
    if (keys.size() > kMaxTracestateMembers) return std::nullopt;
    if (!out.empty()) out += ",";
    out.append(member);
  }
  // Whitespace around members and empty members are gone: "a=1 , ,b=2" comes out as "a=1,b=2". A
  // header of empty members alone gives an empty string, which still counts as success.
  return out;
}

bool isTokenChar(char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case ',': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '{': case '}': case '"':
      return false;
    default:
      return true;
  }
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// baggage-octet: printable ASCII except space, '"', ',', ';' and '\'.
bool isBaggageOctet(char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Undoes percentEncode but takes hex digits in either case. Unescaped characters must be baggage
// octets, while a decoded byte may have any value.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      if (!isBaggageOctet(s[i])) return std::nullopt;
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

std::string percentEncode(std::string_view s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so c >> 4 stays within 0 to 15; a negative char would index before kDigits.
  for (unsigned char c : s) {
    // "%" is a valid octet but must be escaped, or the reader would take it as the start of an
    // escape: "50%" travels as "50%25".
    if (isBaggageOctet(static_cast<char>(c)) && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
  return out;
}

// The entries of a baggage header, or nothing when the header is invalid as a whole.
std::optional<std::map<std::string, std::string>> parseBaggage(std::string_view value) {
  if (value.size() > kMaxBaggageBytes) return std::nullopt;
  std::map<std::string, std::string> out;
  size_t members = 0;
  // One bad member voids the whole header; no entries are kept from the members before it.
  for (std::string_view member : split(value, ',')) {
    member = trimOWS(member);
    if (member.empty()) return std::nullopt;
    if (++members > kMaxBaggageMembers) return std::nullopt;
    // Properties after ";" are validated loosely and dropped: the context keeps values only.
    std::string_view kv = trimOWS(member.substr(0, member.find(';')));
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view k = trimOWS(kv.substr(0, eq));
    std::string_view v = trimOWS(kv.substr(eq + 1));
    if (!validToken(k)) return std::nullopt;
    auto decoded = percentDecode(v);
    if (!decoded) return std::nullopt;
    // A repeated key is accepted and the last value wins, unlike in tracestate.
    out[std::string(k)] = std::move(*decoded);
  }
  return out;
}

class TraceContextPropagator : public TextMapPropagator {
 public:
  void Inject(const common::Context& ctx, TextMapCarrier& carrier) const override {
    const SpanContext& sc = ctx.Span().Context();
    if (!sc.IsValid()) return;
    carrier.Set(kTraceparent, FormatTraceparent(sc));
    if (!sc.traceState.empty()) carrier.Set(kTracestate, sc.traceState);
  }

  common::Context Extract(const common::Context& ctx, const TextMapCarrier& carrier) const override {
    auto header = carrier.Get(kTraceparent);
    if (!header) return ctx;
    auto sc = ParseTraceparent(trimOWS(*header));
    if (!sc) return ctx;
    if (auto state = carrier.Get(kTracestate)) {
      // An invalid tracestate is dropped by itself; the trace ids from traceparent are still used.
      if (auto parsed = parseTracestate(*state)) sc->traceState = std::move(*parsed);
    }
    sc->remote = true;
    return ctx.WithSpan(Span::FromContext(std::move(*sc)));
  }

  std::vector<std::string> Fields() const override { return {std::string(kTraceparent), std::string(kTracestate)}; }
};

class BaggagePropagator : public TextMapPropagator {
 public:
  void Inject(const common::Context& ctx, TextMapCarrier& carrier) const override {
    std::string header;
    size_t members = 0;
    for (const auto& [k, v] : ctx.Baggage()) {
      if (!validToken(k)) continue;  // a key that cannot travel is left out
      std::string member = k + "=" + percentEncode(v);
      // The + 1 reserves the comma even for the first member: with 8180 bytes written, a member of
      // 11 fits (8192) and one of 12 does not. The loop stops there, so later keys are left out
      // even if they are shorter.
      if (members + 1 > kMaxBaggageMembers || header.size() + member.size() + 1 > kMaxBaggageBytes) break;
      if (!header.empty()) header += ",";
      header += member;
      ++members;
    }
    if (!header.empty()) carrier.Set(kBaggage, header);
  }

  common::Context Extract(const common::Context& ctx, const TextMapCarrier& carrier) const override {
    auto header = carrier.Get(kBaggage);
    if (!header || header->empty()) return ctx;
    auto entries = parseBaggage(*header);
    if (!entries || entries->empty()) return ctx;
    // Replaces the context's baggage as a whole; earlier entries are not merged in.
    return ctx.WithBaggage(std::move(*entries));
  }

  std::vector<std::string> Fields() const override { return {std::string(kBaggage)}; }
};

class CompositePropagator : public TextMapPropagator {
 public:
  // Entries must not be null, as the methods call through them unchecked. An empty list makes
  // Inject do nothing and Extract return ctx.
  explicit CompositePropagator(std::vector<PropagatorPtr> parts) : parts_(std::move(parts)) {}
  void Inject(const common::Context& ctx, TextMapCarrier& carrier) const override {
    for (const auto& p : parts_) p->Inject(ctx, carrier);
  }
  common::Context Extract(const common::Context& ctx, const TextMapCarrier& carrier) const override {
    common::Context out = ctx;
    // Each part starts from the previous result, so the span one sets and the baggage another sets
    // both survive.
    for (const auto& p : parts_) out = p->Extract(out, carrier);
    return out;
  }
  std::vector<std::string> Fields() const override {
    std::vector<std::string> fields;
    for (const auto& p : parts_) {
      for (auto& f : p->Fields()) fields.push_back(std::move(f));
    }
    return fields;
  }

 private:
  std::vector<PropagatorPtr> parts_;
};

std::mutex gPropagatorMu;
// Callers hold gPropagatorMu while using the reference. Being a function-local static, the slot is
// built on first use, whatever the order of static initialisation elsewhere.
PropagatorPtr& globalSlot() {
  static PropagatorPtr slot = NewCompositePropagator({});  // no-op until installed
  return slot;
}

}  // namespace

std::optional<std::string> MapCarrier::Get(std::string_view key) const {
  auto it = headers_.find(std::string(key));
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

void MapCarrier::Set(std::string_view key, std::string_view value) {
  headers_[std::string(key)] = std::string(value);
}

std::optional<SpanContext> ParseTraceparent(std::string_view value) {
  // version "-" trace-id "-" parent-id "-" trace-flags; later versions may append "-" fields.
  if (value.size() < 55) return std::nullopt;
  // The length check above makes these fixed indexes valid: 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55, with
  // dashes at 2, 35 and 52.
  int v0 = hexValue(value[0]), v1 = hexValue(value[1]);
  if (v0 < 0 || v1 < 0 || value[2] != '-') return std::nullopt;
  const int version = v0 << 4 | v1;
  if (version == 0xff) return std::nullopt;
  if (version == 0 && value.size() != 55) return std::nullopt;
  if (version > 0 && value.size() > 55 && value[55] != '-') return std::nullopt;
  if (value[35] != '-' || value[52] != '-') return std::nullopt;
  SpanContext sc;
  if (!parseHex(value.substr(3, 32), sc.traceId)) return std::nullopt;
  if (!parseHex(value.substr(36, 16), sc.spanId)) return std::nullopt;
  int f0 = hexValue(value[53]), f1 = hexValue(value[54]);
  if (f0 < 0 || f1 < 0) return std::nullopt;
  // Only the sampled bit is defined; other bits are not propagated.
  sc.flags = static_cast<uint8_t>((f0 << 4 | f1) & 0x01);
  return sc;
}

// Writes version 00 whatever version was parsed, and does not check the ids: Inject tests
// IsValid() first.
std::string FormatTraceparent(const SpanContext& context) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "00-" + context.TraceIdHex() + "-" + context.SpanIdHex() + "-";
  out.push_back(kDigits[(context.flags >> 4) & 0xF]);
  out.push_back(kDigits[context.flags & 0xF]);
  return out;
}

PropagatorPtr NewTraceContextPropagator() { return std::make_shared<TraceContextPropagator>(); }
PropagatorPtr NewBaggagePropagator() { return std::make_shared<BaggagePropagator>(); }
PropagatorPtr NewCompositePropagator(std::vector<PropagatorPtr> propagators) {
  return std::make_shared<CompositePropagator>(std::move(propagators));
}

// Returns a copy of the shared pointer, so a caller's propagator stays alive when another is
// installed meanwhile.
PropagatorPtr GlobalPropagator() {
  std::lock_guard lock(gPropagatorMu);
  return globalSlot();
}

void SetGlobalPropagator(PropagatorPtr propagator) {
  std::lock_guard lock(gPropagatorMu);
  // Null installs the empty composite, so GlobalPropagator() callers need no null test.
  globalSlot() = propagator ? std::move(propagator) : NewCompositePropagator({});
}

}  // namespace tracing
