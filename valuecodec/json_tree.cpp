#include "valuecodec/json_tree.h"

#include <nlohmann/json.hpp>

namespace valuecodec::detail {

namespace {

// Builds the tree from nlohmann's SAX events; the parser itself is iterative,
// so only the depth check below bounds nesting.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(JsonParse& out) : out_(out) {}

  bool null() { return scalar(JsonKind::kNull); }
  bool boolean(bool b) {
    JsonNode* n = add(JsonKind::kBool);
    n->boolean = b;
    return finishScalar();
  }
  bool number_integer(number_integer_t v) { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) { return number(std::to_string(v)); }
  // `text` is the number exactly as written in the document.
  bool number_float(number_float_t, const string_t& text) { return number(text); }
  bool string(string_t& s) {
    JsonNode* n = add(JsonKind::kString);
    n->text = std::move(s);
    return finishScalar();
  }
  bool binary(binary_t&) { return false; }  // never produced for JSON text

  bool start_object(std::size_t) { return open(JsonKind::kObject); }
  bool key(string_t& k) {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonKind::kArray); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (out_.failure != JsonFailure::kNone) return false;
    out_.failure = rootDone_ ? JsonFailure::kTrailingData : JsonFailure::kSyntax;
    out_.error = stripPrefix(e.what());
    return false;
  }

 private:
  static std::string stripPrefix(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!what.empty() && what.front() == '[') {
      const size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return shortenQuotedToken(what);
  }

  // The parser quotes the token it stopped at ("last read: '...'", "parsing
  // '...'"), which may be the whole of a megabyte-long number or string:
  // keep its start only.
  static std::string shortenQuotedToken(std::string_view what) {
    const size_t open = what.find('\'');
    const size_t close = what.rfind('\'');
    if (open == std::string_view::npos || close <= open + 1 + kMaxQuotedTokenBytes) return std::string(what);
    size_t cut = open + 1 + kMaxQuotedTokenBytes;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > open + 1 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    std::string out(what.substr(0, cut));
    out += "...";
    out += what.substr(close);
    return out;
  }
  static constexpr size_t kMaxQuotedTokenBytes = 40;

  JsonNode* add(JsonKind kind) {
    JsonNode* n;
    if (stack_.empty()) {
      n = &out_.root;
    } else {
      JsonNode* parent = stack_.back();
      if (parent->kind == JsonKind::kObject) parent->keys.push_back(std::move(pendingKey_));
      parent->items.emplace_back();
      n = &parent->items.back();
    }
    n->kind = kind;
    return n;
  }
  bool scalar(JsonKind kind) {
    add(kind);
    return finishScalar();
  }
  bool number(std::string text) {
    JsonNode* n = add(JsonKind::kNumber);
    n->text = std::move(text);
    return finishScalar();
  }
  bool finishScalar() {
    if (stack_.empty()) rootDone_ = true;
    return true;
  }
  bool open(JsonKind kind) {
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      out_.failure = JsonFailure::kTooDeep;
      out_.error = "JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
      return false;
    }
    // Pointers on the stack stay valid: only the innermost open node grows.
    stack_.push_back(add(kind));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) rootDone_ = true;
    return true;
  }

  JsonParse& out_;
  std::vector<JsonNode*> stack_;
  std::string pendingKey_;
  bool rootDone_ = false;
};

}  // namespace

void AppendJsonString(std::string_view s, std::string& out) {
  // Names and most texts need no escaping at all: copy those straight.
  bool plain = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JsonParse ParseJsonTree(std::string_view text) {
  JsonParse out;
  if (text.size() > kMaxJsonBytes) {
    out.failure = JsonFailure::kTooLarge;
    out.error = "JSON text larger than " + std::to_string(kMaxJsonBytes) + " bytes";
    return out;
  }
  TreeBuilder builder(out);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    // The SAX parser reports through parse_error; this only catches what the
    // library might still throw (allocation failure and the like).
    out.failure = JsonFailure::kSyntax;
    out.error = e.what();
  }
  if (!ok && out.failure == JsonFailure::kNone) {
    out.failure = JsonFailure::kSyntax;
    out.error = "invalid JSON";
  }
  if (out.failure != JsonFailure::kNone) out.root = JsonNode{};
  return out;
}

}  // namespace valuecodec::detail
