/*
 * Converts between YAML text and values. For decoding, DecodeYAML lets the yaml-cpp parser drive a
 * Builder through events: a collection start pushes a frame, a finished value is put into the
 * frame on top, and a collection end pops its frame and hands the built value to the parent in the
 * same way. The first problem is stored in the Builder and turns later events into no-ops, so the
 * error must be read before the result. For encoding, EncodeYAML walks the value recursively and
 * writes to a YAML emitter, collecting the path to a failing element as the recursion unwinds.
 */
#include "valuecodec/value_yaml.h"

#include <gmp.h>

#include <map>
#include <sstream>
#include <optional>
#include <utility>
#include <vector>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "value/path.h"
#include "value/value_errors.h"
#include "valuecodec/codec_error.h"

namespace valuecodec {

namespace {

using detail::CodecError;
using detail::IndexStep;
using detail::KeyStep;
using value::PathStep;
using value::Type;
using value::TypeKind;
using value::Value;

// Tags reach the event handlers in this expanded form, so !!str in the text is compared as the
// long string.
constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagMap = "tag:yaml.org,2002:map";
constexpr std::string_view kTagSeq = "tag:yaml.org,2002:seq";
constexpr std::string_view kMergeKey = "<<";

// Error texts of the YAML codec.
constexpr std::string_view kErrDocuments = "only one YAML document is allowed";
// Shared by the Builder's own depth limit and by yaml-cpp's recursion guard, so both limits give
// the same wording.
constexpr std::string_view kErrTooDeep = "YAML nested too deeply";
constexpr std::string_view kErrTooMany = "YAML document expands to too many values";
constexpr std::string_view kErrTooLarge = "YAML text too large";
constexpr std::string_view kErrNaN = "NaN cannot be represented as a number";
constexpr std::string_view kErrKey = "mapping keys must be scalars";
constexpr std::string_view kErrAlias = "alias to an unknown or unfinished anchor";
// Ends in a space because the quoted key is appended; the tag, "not a" and "cannot encode" texts
// are built the same way.
constexpr std::string_view kErrDuplicate = "duplicate key ";
constexpr std::string_view kErrMerge = "the value of a merge key must be a mapping or a sequence of mappings";
constexpr std::string_view kErrTag = "unsupported tag ";
constexpr std::string_view kErrNotInt = "not an integer: ";
constexpr std::string_view kErrNotFloat = "not a float: ";
constexpr std::string_view kErrNotBool = "not a bool: ";
constexpr std::string_view kErrNotNull = "not null: ";
constexpr std::string_view kErrUnknown = "value is not known";
constexpr std::string_view kErrMarked = "value has marks, so it cannot be serialized as YAML";
constexpr std::string_view kErrCannotEncode = "cannot encode value of type ";

// Escapes the quote and the backslash and copies other characters as they are, so a line break in
// the input stays a line break in the message.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// An empty string fails, and the number readers below rely on that: "-", "0x" and "1e" leave no
// digits to test and are refused here without a check of their own.
bool allOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// ---------------------------------------------------------------- scalars

bool isNullText(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Matches three spellings of each word and nothing else. Words such as "yes", "on" or "tRUE" give
// nullopt, so as plain scalars they end up as strings.
std::optional<bool> boolText(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// int := [-+]? [0-9]+ | 0o [0-7]+ | 0x [0-9a-fA-F]+
// The result is decimal text for Number::Parse (radix forms go through GMP,
// so that they are exact at any size).
std::optional<std::string> intText(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // A plus sign is dropped and leading zeros are kept: "+5" gives "5" and "-07" gives "-07".
  if (allOf(body, "0123456789")) return std::string(negative ? "-" : "") + std::string(body);
  int base = 0;
  // The radix forms test s and not body, so they take no sign: "-0x1F" is not an integer here and,
  // as a plain scalar, becomes a string.
  if (s.starts_with("0o") && allOf(s.substr(2), "01234567")) base = 8;
  if (s.starts_with("0x") && allOf(s.substr(2), "0123456789abcdefABCDEF")) base = 16;
  if (base == 0) return std::nullopt;
  mpz_t z;
  mpz_init(z);
  // The return value can be ignored because allOf has already checked the digits against the base.
  // The string copy is needed because GMP reads up to a terminating null, which a string_view does
  // not promise.
  mpz_set_str(z, std::string(s.substr(2)).c_str(), base);
  // GMP may report one decimal digit too many, and it wants two more bytes for a sign and the
  // terminator. For "0x1F" the buffer has at least 4 bytes, "31" and a null are written, and the
  // resize after mpz_clear trims it to 2.
  std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, z);
  mpz_clear(z);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// float := [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
//        | [-+]? \. (inf|Inf|INF) | \. (nan|NaN|NAN)
// Returns normalised text ("1." -> "1", ".5" -> "0.5", "+2" -> "2"), "+Inf",
// "-Inf" or "NaN".
std::optional<std::string> floatText(std::string_view s) {
  std::string_view body = s;
  std::string sign;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    if (body[0] == '-') sign = "-";
    body.remove_prefix(1);
  }
  // A missing sign and a plus both give "+Inf", since sign is filled in for a minus alone.
  if (body == ".inf" || body == ".Inf" || body == ".INF") return sign == "-" ? "-Inf" : "+Inf";
  // Compares s with its sign still on, so "-.nan" does not match; it then fails the digit checks
  // below and is no float.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return "NaN";
  // Splits the text into whole, fraction and exponent. "-1.5e+3" becomes sign "-", whole "1", frac
  // "5" and exp "+3", and is put together again as "-1.5e+3".
  const size_t expAt = body.find_first_of("eE");
  std::string_view mant = body.substr(0, expAt);
  std::string_view exp = expAt == std::string_view::npos ? std::string_view() : body.substr(expAt + 1);
  const size_t dot = mant.find('.');
  std::string_view whole = mant.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
  const bool wholeOk = whole.empty() || allOf(whole, "0123456789");
  const bool fracOk = frac.empty() || allOf(frac, "0123456789");
  // Either side of the point may be missing but not both, so "1." and ".5" pass while "." and "e5"
  // are refused. A second point lands in frac and fails the digit check, which makes "1.2.3" a
  // string.
  if (!wholeOk || !fracOk || (whole.empty() && frac.empty())) return std::nullopt;
  if (whole.empty() && dot == std::string_view::npos) return std::nullopt;
  std::string out = sign + (whole.empty() ? "0" : std::string(whole));
  if (!frac.empty()) out += "." + std::string(frac);
  if (expAt != std::string_view::npos) {
    std::string_view digits = exp;
    // The sign is removed from the checked copy alone; the output keeps exp as written.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (!allOf(digits, "0123456789")) return std::nullopt;
    out += "e" + std::string(exp);
  }
  return out;
}

// ---------------------------------------------------------------- decoding

std::string at(const YAML::Mark& m, std::string message) {
  if (m.is_null()) return message;
  return "on line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": " + message;
}

// Builds values from yaml-cpp's parse events. Working on events rather than
// on yaml-cpp's node graph gives anchors an identity: each anchored value is
// built once and shared by its aliases (values are immutable), and its
// expanded size is remembered, so an alias bomb is refused after work linear
// in the text. An alias can only name a finished anchor, so no cycle exists.
class Builder : public YAML::EventHandler {
 public:
  // Result of the document; valid when error() is empty.
  Value result() const { return result_; }
  const std::string& error() const { return error_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (failed()) return;
    // A null in key position becomes the attribute name "null", because attribute names are
    // strings.
    if (keyExpected()) return setKey(mark, "null", false);
    complete(mark, value::NullVal(Type::DynamicPseudoType()), 1, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (failed()) return;
    // Anchors are stored when their value is complete, so an alias inside the collection it refers
    // to is not found and is refused here.
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return fail(mark, std::string(kErrAlias));
    if (keyExpected()) return fail(mark, std::string(kErrKey));
    // The alias counts with the full expanded size of its target, as if the value had been written
    // out again. A sequence of ten scalars has size 11, so ten aliases to it add 110. The 0 says
    // that an alias defines no anchor of its own.
    complete(mark, it->second.first, it->second.second, 0);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    if (failed()) return;
    // A key is taken as text whatever its tag, so 1 and "1" name the same attribute. Quoted
    // scalars have the tag "!", so "<<" in quotes is an ordinary key and not a merge. An anchor on
    // a key is not recorded, and an alias to it fails as unknown.
    if (keyExpected()) return setKey(mark, text, text == kMergeKey && tag == "?");
    Value v;
    std::string problem = scalar(tag, text, v);
    if (!problem.empty()) return fail(mark, std::move(problem));
    complete(mark, std::move(v), 1, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, false);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, true);
  }
  void OnMapEnd() override { close(); }

 private:
  // One open collection. A frame is pushed by open() and removed by close(), and in between
  // complete() adds the finished children to it.
  struct Frame {
    bool isMap = false;
    YAML::Mark mark;
    YAML::anchor_t anchor = 0;
    size_t size = 1;  // expanded count of values, this one included
    std::vector<Value> items;                    // sequence
    std::map<std::string, Value> attrs;          // mapping
    // Merge sources wait here until the mapping closes, because keys written after the merge key
    // must win over them too. The mark is that of the merge key, for error messages.
    std::vector<std::pair<YAML::Mark, Value>> merges;
    std::optional<std::string> key;              // mapping: key awaiting its value
    YAML::Mark keyMark;
    bool keyIsMerge = false;
  };

  bool failed() const { return !error_.empty(); }
  void fail(const YAML::Mark& mark, std::string message) {
    // Keeps the first message; a later one would be a consequence of the first.
    if (failed()) return;
    // Name where in the value the problem is: the open collections and, in
    // each, the element or attribute being read.
    std::vector<PathStep> steps;
    // Frames run from the outermost in, so the steps come out in reading order. A sequence's
    // current index is its item count, since the element being read is not stored yet: a problem
    // in the second item of a gives attribute a, then index 1. A mapping that still waits for a
    // key adds no step.
    for (const Frame& f : stack_) {
      if (!f.isMap) {
        steps.push_back(IndexStep(f.items.size()));
      } else if (f.key) {
        steps.push_back(PathStep::Attr(*f.key));
      }
    }
    error_ = value::PathError{value::Path(std::move(steps)), at(mark, std::move(message))}.Error();
  }
  // Scalars, nulls, aliases and collection starts in a mapping alternate between key and value,
  // and the pending key tells which comes next. complete() clears it again after the value.
  bool keyExpected() const { return !stack_.empty() && stack_.back().isMap && !stack_.back().key; }
  void setKey(const YAML::Mark& mark, std::string key, bool isMerge) {
    Frame& f = stack_.back();
    // Checked as the key arrives, so the message points at the second occurrence. Merged names are
    // not in attrs yet and cannot clash, and the merge key itself may occur more than once.
    if (!isMerge && f.attrs.contains(key)) return fail(mark, std::string(kErrDuplicate) + quoted(key));
    f.key = std::move(key);
    f.keyMark = mark;
    f.keyIsMerge = isMerge;
  }

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, bool isMap) {
    if (failed()) return;
    if (keyExpected()) return fail(mark, std::string(kErrKey));
    const std::string_view own = isMap ? kTagMap : kTagSeq;
    // "?" stands for no tag and "!" for the non-specific one; apart from these, a collection
    // accepts the standard tag of its own kind and nothing else.
    if (tag != "?" && tag != "!" && tag != own) return fail(mark, std::string(kErrTag) + quoted(tag));
    // Compared before the push, so at most kMaxYamlDepth frames are open at once. The error is set
    // directly and not through fail(), which leaves out a path as long as the limit.
    if (static_cast<int>(stack_.size()) >= kMaxYamlDepth) {
      error_ = at(mark, std::string(kErrTooDeep));
      return;
    }
    Frame f;
    f.isMap = isMap;
    f.mark = mark;
    f.anchor = anchor;
    stack_.push_back(std::move(f));
  }

  void close() {
    // Needed for more than speed: after a failure open() pushes nothing, yet the parser may still
    // send the matching end events, and popping for them would empty the stack too far.
    if (failed()) return;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (!f.isMap) {
      // A sequence becomes a tuple, not a list, because its elements may differ in type.
      Value v = f.items.empty() ? value::EmptyTupleVal() : value::TupleVal(std::move(f.items));
      return complete(f.mark, std::move(v), f.size, f.anchor);
    }
    // Keys set in the mapping win over merged ones, earlier merge sources
    // over later ones.
    for (auto& [mark, m] : f.merges) {
      std::vector<Value> sources;
      if (m.Type().IsObjectType() && m.IsKnown() && !m.IsNull()) {
        sources.push_back(m);
      } else if (m.Type().IsTupleType() && m.IsKnown() && !m.IsNull()) {
        sources = m.Elements();
      } else {
        return fail(mark, std::string(kErrMerge));
      }
      for (const Value& s : sources) {
        if (!s.Type().IsObjectType() || !s.IsKnown() || s.IsNull()) return fail(mark, std::string(kErrMerge));
        for (auto& [k, v] : s.AsValueMap()) f.attrs.emplace(k, std::move(v));
      }
    }
    Value v = f.attrs.empty() ? value::EmptyObjectVal() : value::ObjectVal(std::move(f.attrs));
    complete(f.mark, std::move(v), f.size, f.anchor);
  }

  // A finished value: into its parent, or the result.
  void complete(const YAML::Mark& mark, Value v, size_t size, YAML::anchor_t anchor) {
    if (failed()) return;
    // Stored before the value is moved on, together with its size, so a later alias costs one
    // lookup however large the value is.
    if (anchor != 0) anchors_[anchor] = {v, size};
    if (stack_.empty()) {
      result_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    // A frame counts itself and its children: [1, 2] has size 3, and a sequence holding it twice
    // has 7. Checking at each addition stops the document at the first collection that passes the
    // limit, before its parents are built.
    f.size += size;
    if (f.size > kMaxYamlNodes) {
      error_ = at(mark, std::string(kErrTooMany));
      return;
    }
    if (!f.isMap) {
      f.items.push_back(std::move(v));
      return;
    }
    if (f.keyIsMerge) {
      f.merges.emplace_back(f.keyMark, std::move(v));
    } else {
      // The name cannot exist yet, since setKey() refused duplicates and merged names are added
      // later, in close().
      f.attrs.emplace(*f.key, std::move(v));
    }
    // Clearing the key makes the next event in this mapping a key again.
    f.key.reset();
    f.keyIsMerge = false;
  }

  // Resolves one scalar; returns a problem text, or "" with `out` set.
  std::string scalar(const std::string& tag, const std::string& s, Value& out) {
    // Takes the output of intText or floatText. NaN is an error even for an untagged .nan, which
    // does not fall back to a string.
    auto asNumber = [&](const std::string& text) -> std::string {
      if (text == "NaN") return std::string(kErrNaN);
      if (text == "+Inf" || text == "-Inf") {
        out = value::NumberVal(value::Number::Infinity(text[0] == '-'));
        return "";
      }
      auto parsed = value::ParseNumberVal(text);
      if (!parsed.ok()) return parsed.status().message();
      out = std::move(parsed).value();
      return "";
    };
    // Comes ahead of the other rules so that a quoted "12", "true" or "" stays a string.
    if (tag == "!" || tag == kTagStr) {  // quoted or block scalars, or !!str
      out = value::StringVal(s);
      return "";
    }
    if (tag == kTagInt) {
      auto text = intText(s);
      return text ? asNumber(*text) : std::string(kErrNotInt) + quoted(s);
    }
    if (tag == kTagFloat) {
      // Integers are tried first because floatText does not know the radix forms: !!float 0x10 is
      // accepted and gives 16.
      auto text = intText(s);
      if (!text) text = floatText(s);
      return text ? asNumber(*text) : std::string(kErrNotFloat) + quoted(s);
    }
    if (tag == kTagBool) {
      auto b = boolText(s);
      if (!b) return std::string(kErrNotBool) + quoted(s);
      out = value::BoolVal(*b);
      return "";
    }
    if (tag == kTagNull) {
      if (!isNullText(s)) return std::string(kErrNotNull) + quoted(s);
      out = value::NullVal(Type::DynamicPseudoType());
      return "";
    }
    // With "?" and the empty tag the text decides the type below; other tags that reach this point
    // are refused, not ignored.
    if (tag != "?" && !tag.empty()) return std::string(kErrTag) + quoted(tag);
    // A plain scalar: the core schema's resolution.
    if (isNullText(s)) {
      out = value::NullVal(Type::DynamicPseudoType());
      return "";
    }
    if (auto b = boolText(s)) {
      out = value::BoolVal(*b);
      return "";
    }
    // Order matters little for decimal digits, which both readers accept, but 0o and 0x forms are
    // recognised by intText alone. Text that neither reader accepts becomes a string.
    if (auto text = intText(s)) return asNumber(*text);
    if (auto text = floatText(s)) return asNumber(*text);
    out = value::StringVal(s);
    return "";
  }

  std::vector<Frame> stack_;
  // Anchor id to finished value and its expanded size.
  std::map<YAML::anchor_t, std::pair<Value, size_t>> anchors_;
  // Stays the empty value until the root is complete, which DecodeYAML uses to detect a document
  // without content.
  Value result_;
  std::string error_;
};

// ---------------------------------------------------------------- encoding

class Encoder {
 public:
  Encoder() {
    e_.SetIndent(2);
    e_.SetNullFormat(YAML::LowerNull);
    e_.SetBoolFormat(YAML::TrueFalseBool);
  }
  // Writes v and what it contains. On false, error() holds the message and path, and the emitter
  // is left with half-written text that must not be used.
  bool Encode(const Value& v);
  CodecError& error() { return err_; }
  YAML::Emitter& emitter() { return e_; }

 private:
  bool fail(std::string message) {
    err_.message = std::move(message);
    return false;
  }

  YAML::Emitter e_;
  // Steps are added by each caller after its child has failed, so they are stored innermost first.
  CodecError err_;
};

bool Encoder::Encode(const Value& v) {
  if (v.IsEmpty()) return fail(std::string(kErrCannotEncode) + "nil");
  // Tested before null, so a marked null is refused instead of being written without its mark.
  if (v.IsMarked()) return fail(std::string(kErrMarked));
  if (!v.IsKnown()) return fail(std::string(kErrUnknown));
  if (v.IsNull()) {
    e_ << YAML::Null;
    return true;
  }
  const Type& ty = v.Type();
  switch (ty.Kind()) {
    case TypeKind::kBool:
      e_ << v.True();
      return true;
    case TypeKind::kNumber: {
      const value::Number& n = v.AsNumber();
      // Infinities take the YAML spelling, which floatText reads back as "-Inf" and "+Inf".
      e_ << (n.IsInf() ? (n.IsNegative() ? "-.inf" : ".inf") : n.ToString());
      return true;
    }
    case TypeKind::kString:
      // Quoting keeps the type when read back: the string "12" or "true" written plain would
      // decode as a number or a bool.
      e_ << YAML::DoubleQuoted << v.AsString();
      return true;
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple: {
      const std::vector<Value>& elems = v.Elements();
      // Block style has no way to show a sequence without entries, so an empty one is written in
      // flow style as []. Empty mappings below become {} for the same reason.
      if (elems.empty()) e_ << YAML::Flow;
      e_ << YAML::BeginSeq;
      for (size_t i = 0; i < elems.size(); ++i) {
        if (!Encode(elems[i])) {
          // The elements of a set have no position to name, so the element itself serves as the
          // step.
          err_.steps.push_back(ty.IsSetType() ? PathStep::Index(elems[i]) : IndexStep(i));
          return false;
        }
      }
      e_ << YAML::EndSeq;
      return true;
    }
    case TypeKind::kMap:
    case TypeKind::kObject: {
      const bool isMap = ty.IsMapType();
      // Maps carry their keys in their entries, while an object has its names in the type and its
      // values in Elements(), matched by index.
      const size_t n = isMap ? v.MapEntries().size() : ty.AttributeTypes().size();
      if (n == 0) e_ << YAML::Flow;
      e_ << YAML::BeginMap;
      for (size_t i = 0; i < n; ++i) {
        const std::string& key = isMap ? v.MapEntries()[i].first : ty.AttributeTypes()[i].first;
        const Value& elem = isMap ? v.MapEntries()[i].second : v.Elements()[i];
        // The quotes also matter for keys: an attribute named "<<" would be read back as a merge
        // if written plain.
        e_ << YAML::Key << YAML::DoubleQuoted << key << YAML::Value;
        if (!Encode(elem)) {
          err_.steps.push_back(isMap ? KeyStep(key) : PathStep::Attr(key));
          return false;
        }
      }
      e_ << YAML::EndMap;
      return true;
    }
    case TypeKind::kCapsule:
    case TypeKind::kDynamic:
    case TypeKind::kNil:
      break;
  }
  return fail(std::string(kErrCannotEncode) + ty.FriendlyName());
}

}  // namespace

// Accepts one document and gives a null of the dynamic type when there is none. The size limit is
// checked before the text is copied into a stream.
common::Result<Value> DecodeYAML(std::string_view src) {
  if (src.size() > kMaxYamlBytes) return common::Status::Error(std::string(kErrTooLarge));
  std::istringstream in{std::string(src)};
  Builder builder;
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) return value::NullVal(Type::DynamicPseudoType());
    // Looked at even though nothing was thrown: the Builder cannot stop the parser, so a refused
    // document may still be parsed to its end.
    if (!builder.error().empty()) return common::Status::Error(builder.error());
    // A second Builder takes the events of a possible further document, so the first result is not
    // overwritten while looking for one.
    Builder rest;
    if (parser.HandleNextDocument(rest)) return common::Status::Error(std::string(kErrDocuments));
  } catch (const YAML::Exception& e) {
    // The first problem found wins: the parser goes on reading after the
    // builder gave up, and its own depth guard says only "bad file".
    if (!builder.error().empty()) return common::Status::Error(builder.error());
    // Must come before the general message; yaml-cpp's guard can trip on its own, apart from the
    // Builder's count of open frames.
    if (dynamic_cast<const YAML::DeepRecursion*>(&e) != nullptr) {
      return common::Status::Error(at(e.mark, std::string(kErrTooDeep)));
    }
    return common::Status::Error(at(e.mark, e.msg));
  } catch (const std::exception& e) {
    return common::Status::Error(e.what());
  }
  if (builder.result().IsEmpty()) return value::NullVal(Type::DynamicPseudoType());
  return builder.result();
}

common::Result<std::string> EncodeYAML(const Value& v) {
  Encoder enc;
  try {
    if (!enc.Encode(v)) return common::Status::Error(enc.error().Text());
  } catch (const std::exception& e) {
    return common::Status::Error(e.what());
  }
  // The emitter records misuse in its state instead of returning it, so a successful walk does not
  // yet mean valid output.
  if (!enc.emitter().good()) return common::Status::Error(enc.emitter().GetLastError());
  std::string out = enc.emitter().c_str();
  // The emitter leaves the last line open, so the line break is added here.
  out += '\n';
  return out;
}

}  // namespace valuecodec
