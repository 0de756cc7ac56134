#include "valuecodec/value_yaml.h"

#include <gmp.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "value/path.h"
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
constexpr std::string_view kErrTooDeep = "YAML nested too deeply";
constexpr std::string_view kErrTooMany = "YAML document expands to too many values";
constexpr std::string_view kErrTooLarge = "YAML text too large";
constexpr std::string_view kErrNaN = "NaN cannot be represented as a number";
constexpr std::string_view kErrKey = "mapping keys must be scalars";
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

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool allOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// ---------------------------------------------------------------- scalars

bool isNullText(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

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
  if (allOf(body, "0123456789")) return std::string(negative ? "-" : "") + std::string(body);
  int base = 0;
  if (s.starts_with("0o") && allOf(s.substr(2), "01234567")) base = 8;
  if (s.starts_with("0x") && allOf(s.substr(2), "0123456789abcdefABCDEF")) base = 16;
  if (base == 0) return std::nullopt;
  mpz_t z;
  mpz_init(z);
  mpz_set_str(z, std::string(s.substr(2)).c_str(), base);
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
  if (body == ".inf" || body == ".Inf" || body == ".INF") return sign == "-" ? "-Inf" : "+Inf";
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return "NaN";
  const size_t expAt = body.find_first_of("eE");
  std::string_view mant = body.substr(0, expAt);
  std::string_view exp = expAt == std::string_view::npos ? std::string_view() : body.substr(expAt + 1);
  const size_t dot = mant.find('.');
  std::string_view whole = mant.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
  const bool wholeOk = whole.empty() || allOf(whole, "0123456789");
  const bool fracOk = frac.empty() || allOf(frac, "0123456789");
  if (!wholeOk || !fracOk || (whole.empty() && frac.empty())) return std::nullopt;
  if (whole.empty() && dot == std::string_view::npos) return std::nullopt;
  std::string out = sign + (whole.empty() ? "0" : std::string(whole));
  if (!frac.empty()) out += "." + std::string(frac);
  if (expAt != std::string_view::npos) {
    std::string_view digits = exp;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (!allOf(digits, "0123456789")) return std::nullopt;
    out += "e" + std::string(exp);
  }
  return out;
}

// ---------------------------------------------------------------- decoding

class Decoder {
 public:
  bool Decode(const YAML::Node& n, Value& out, int depth);
  std::string ErrorText() { return err_.Text(); }

 private:
  bool fail(const YAML::Node& at, std::string message) {
    const YAML::Mark m = at.Mark();
    if (!m.is_null()) {
      message = "on line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": " + message;
    }
    err_.message = std::move(message);
    return false;
  }
  bool number(const YAML::Node& n, const std::string& text, Value& out);
  bool scalar(const YAML::Node& n, Value& out);
  bool mapping(const YAML::Node& n, Value& out, int depth);

  CodecError err_;
  size_t nodes_ = 0;
};

bool Decoder::number(const YAML::Node& n, const std::string& text, Value& out) {
  if (text == "NaN") return fail(n, std::string(kErrNaN));
  if (text == "+Inf" || text == "-Inf") {
    out = value::NumberVal(value::Number::Infinity(text[0] == '-'));
    return true;
  }
  auto parsed = value::ParseNumberVal(text);
  if (!parsed.ok()) return fail(n, parsed.status().message());
  out = std::move(parsed).value();
  return true;
}

bool Decoder::scalar(const YAML::Node& n, Value& out) {
  const std::string& tag = n.Tag();
  const std::string& s = n.Scalar();
  if (tag == "!" || tag == kTagStr) {  // quoted or block scalars, or !!str
    out = value::StringVal(s);
    return true;
  }
  if (tag == kTagInt) {
    auto text = intText(s);
    if (!text) return fail(n, std::string(kErrNotInt) + quoted(s));
    return number(n, *text, out);
  }
  if (tag == kTagFloat) {
    auto text = intText(s);
    if (!text) text = floatText(s);
    if (!text) return fail(n, std::string(kErrNotFloat) + quoted(s));
    return number(n, *text, out);
  }
  if (tag == kTagBool) {
    auto b = boolText(s);
    if (!b) return fail(n, std::string(kErrNotBool) + quoted(s));
    out = value::BoolVal(*b);
    return true;
  }
  if (tag == kTagNull) {
    if (!isNullText(s)) return fail(n, std::string(kErrNotNull) + quoted(s));
    out = value::NullVal(Type::DynamicPseudoType());
    return true;
  }
  if (tag != "?" && !tag.empty()) return fail(n, std::string(kErrTag) + quoted(tag));
  // Plain scalar: the core schema's resolution.
  if (isNullText(s)) {
    out = value::NullVal(Type::DynamicPseudoType());
    return true;
  }
  if (auto b = boolText(s)) {
    out = value::BoolVal(*b);
    return true;
  }
  if (auto text = intText(s)) return number(n, *text, out);
  if (auto text = floatText(s)) return number(n, *text, out);
  out = value::StringVal(s);
  return true;
}

// mapping := { key: value } with "<<" merging mappings the mapping lacks
bool Decoder::mapping(const YAML::Node& n, Value& out, int depth) {
  std::map<std::string, Value> attrs;
  std::vector<YAML::Node> merges;
  for (auto it = n.begin(); it != n.end(); ++it) {
    const YAML::Node key = it->first;
    std::string name;
    if (key.IsScalar()) {
      name = key.Scalar();
      if (name == kMergeKey && key.Tag() == "?") {
        merges.push_back(it->second);
        continue;
      }
    } else if (key.IsNull()) {
      name = "null";
    } else {
      return fail(key, std::string(kErrKey));
    }
    Value v;
    if (!Decode(it->second, v, depth + 1)) {
      err_.steps.push_back(PathStep::Attr(name));
      return false;
    }
    if (!attrs.emplace(name, std::move(v)).second) return fail(key, std::string(kErrDuplicate) + quoted(name));
  }
  // Explicit keys win over merged ones, and earlier merge sources over later.
  for (const YAML::Node& m : merges) {
    std::vector<YAML::Node> sources;
    if (m.IsMap()) {
      sources.push_back(m);
    } else if (m.IsSequence()) {
      for (const YAML::Node& s : m) sources.push_back(s);
    } else {
      return fail(m, std::string(kErrMerge));
    }
    for (const YAML::Node& s : sources) {
      if (!s.IsMap()) return fail(s, std::string(kErrMerge));
      Value merged;
      if (!mapping(s, merged, depth + 1)) return false;
      for (auto& [k, v] : merged.AsValueMap()) attrs.emplace(k, std::move(v));
    }
  }
  out = attrs.empty() ? value::EmptyObjectVal() : value::ObjectVal(std::move(attrs));
  return true;
}

bool Decoder::Decode(const YAML::Node& n, Value& out, int depth) {
  if (depth > kMaxYamlDepth || nodes_ >= kMaxYamlNodes) {
    err_.bare = true;
    return fail(n, std::string(depth > kMaxYamlDepth ? kErrTooDeep : kErrTooMany));
  }
  ++nodes_;
  const std::string& tag = n.Tag();
  switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      if (!tag.empty() && tag != "?" && tag != "!" && tag != kTagNull) {
        if (tag == kTagStr) {
          out = value::StringVal("");
          return true;
        }
        return fail(n, std::string(kErrTag) + quoted(tag));
      }
      out = value::NullVal(Type::DynamicPseudoType());
      return true;
    case YAML::NodeType::Scalar:
      return scalar(n, out);
    case YAML::NodeType::Sequence: {
      if (tag != "?" && tag != "!" && tag != kTagSeq) return fail(n, std::string(kErrTag) + quoted(tag));
      std::vector<Value> elems;
      elems.reserve(n.size());
      size_t i = 0;
      for (const YAML::Node& e : n) {
        Value v;
        if (!Decode(e, v, depth + 1)) {
          err_.steps.push_back(IndexStep(i));
          return false;
        }
        elems.push_back(std::move(v));
        ++i;
      }
      out = elems.empty() ? value::EmptyTupleVal() : value::TupleVal(std::move(elems));
      return true;
    }
    case YAML::NodeType::Map:
      if (tag != "?" && tag != "!" && tag != kTagMap) return fail(n, std::string(kErrTag) + quoted(tag));
      return mapping(n, out, depth);
  }
  return fail(n, "unsupported YAML node");
}

// ---------------------------------------------------------------- encoding

class Encoder {
 public:
  Encoder() {
    e_.SetIndent(2);
    e_.SetNullFormat(YAML::LowerNull);
    e_.SetBoolFormat(YAML::TrueFalseBool);
  }
  bool Encode(const Value& v);
  CodecError& error() { return err_; }
  YAML::Emitter& emitter() { return e_; }

 private:
  bool fail(std::string message) {
    err_.message = std::move(message);
    return false;
  }

  YAML::Emitter e_;
  CodecError err_;
};

bool Encoder::Encode(const Value& v) {
  if (v.IsEmpty()) return fail(std::string(kErrCannotEncode) + "nil");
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
      e_ << (n.IsInf() ? (n.IsNegative() ? "-.inf" : ".inf") : n.ToString());
      return true;
    }
    case TypeKind::kString:
      e_ << YAML::DoubleQuoted << v.AsString();
      return true;
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kTuple: {
      const std::vector<Value>& elems = v.Elements();
      if (elems.empty()) e_ << YAML::Flow;
      e_ << YAML::BeginSeq;
      for (size_t i = 0; i < elems.size(); ++i) {
        if (!Encode(elems[i])) {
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
      const size_t n = isMap ? v.MapEntries().size() : ty.AttributeTypes().size();
      if (n == 0) e_ << YAML::Flow;
      e_ << YAML::BeginMap;
      for (size_t i = 0; i < n; ++i) {
        const std::string& key = isMap ? v.MapEntries()[i].first : ty.AttributeTypes()[i].first;
        const Value& elem = isMap ? v.MapEntries()[i].second : v.Elements()[i];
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

common::Result<Value> DecodeYAML(std::string_view src) {
  if (src.size() > kMaxYamlBytes) return common::Status::Error(std::string(kErrTooLarge));
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(src));
  } catch (const YAML::Exception& e) {
    std::string text = e.msg;
    if (!e.mark.is_null()) {
      text = "on line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) +
             ": " + text;
    }
    return common::Status::Error(text);
  } catch (const std::exception& e) {
    return common::Status::Error(e.what());
  }
  if (docs.empty()) return value::NullVal(Type::DynamicPseudoType());
  if (docs.size() > 1) return common::Status::Error(std::string(kErrDocuments));
  Decoder dec;
  Value out;
  try {
    if (!dec.Decode(docs[0], out, 0)) return common::Status::Error(dec.ErrorText());
  } catch (const std::exception& e) {
    return common::Status::Error(e.what());
  }
  return out;
}

common::Result<std::string> EncodeYAML(const Value& v) {
  Encoder enc;
  try {
    if (!enc.Encode(v)) return common::Status::Error(enc.error().Text());
  } catch (const std::exception& e) {
    return common::Status::Error(e.what());
  }
  if (!enc.emitter().good()) return common::Status::Error(enc.emitter().GetLastError());
  std::string out = enc.emitter().c_str();
  out += '\n';
  return out;
}

}  // namespace valuecodec
