/*
 * Turns JSON source into a tree of nodes and wraps that tree as a file body or an expression. The
 * scanner's tokens go to a recursive-descent parser with one token of lookahead, which collects
 * diagnostics as it goes and puts an invalid node where a value failed, so the tree is never null.
 * Objects and arrays parse their contents through the same value routine that called them. They
 * compare the diagnostic count before and after a nested parse to learn whether it failed, which
 * keeps one mistake from being reported again at each level. Diagnostics are taken once the whole
 * input has been parsed.
 */
#include "qcf/qcfjson/parser.h"

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "qcf/diagnostic_limit.h"
#include "qcf/didyoumean.h"
#include "qcf/qcfjson/body.h"
#include "qcf/qcfjson/expression.h"
#include "qcf/qcfjson/messages.h"
#include "qcf/qcfjson/navigation.h"
#include "qcf/qcfjson/node.h"
#include "qcf/qcfjson/scanner.h"
#include "qcf/tree_arena.h"
#include "common/textfmt.h"
#include "value/value.h"

namespace qcfjson {
namespace {

using qcf::Diagnostics;
using qcf::Range;

// Number = [ "-" ] ( "0" | digit1-9 { digit } ) [ "." digit { digit } ] [ ( "e" | "E" ) [ "+" | "-" ] digit { digit } ]
bool isJSONNumber(std::string_view s) {
  // Matches from left to right and accepts only if the whole token is used up. For -1.5e+3, i is 1
  // after the sign, 2 after the integer, 4 after the fraction and 7, the full length, after the
  // exponent.
  size_t i = 0;
  auto digits = [&]() {
    // Tells whether at least one digit was read, which is what makes 1. and 1e fail.
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone: for 01 the scan stops after the 0, and the length check at the
  // end rejects the token.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Receives the single string of a string token from the JSON library's
// event parser; anything else in the token is a syntax error.
class stringCatcher : public nlohmann::json::json_sax_t {
 public:
  std::optional<std::string> text;
  size_t errorOffset = 0;  // 0-based index of the offending byte

  bool string(string_t& val) override {
    text = std::move(val);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // `position` counts the bytes read, the offending one included.
    errorOffset = position > 0 ? position - 1 : 0;
    // The string event may already have fired when a later byte turns out to be wrong, so its text
    // is dropped.
    text.reset();
    return false;
  }
  // Returning false from these events stops the library's parser; text stays empty, and
  // decodeString reports a failure.
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
};

// The body of a string token of printable ASCII and one-letter escapes, the
// common case, decoded without the library's event parser. Anything else
// (\u escapes, other bytes, every error) is left to that decoder, which also
// places the errors.
std::optional<std::string> decodeSimple(std::string_view body) {
  // Copies stretches that need no decoding and translates the escapes between them. For the four
  // bytes a\nb, the first run ends at 1, the escape moves i to 3, and the last run copies the b.
  std::string out;
  // An escape turns two bytes into one, so the result never outgrows the body.
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    const size_t run = i + QuietStringRun(body, i, true);
    out.append(body.substr(i, run - i));
    if (run == body.size()) break;
    // A run that stops at anything but a backslash, or at a backslash with nothing after it, is
    // left to the full decoder. The second case is a token whose last quote is itself escaped.
    if (body[run] != '\\' || run + 1 == body.size()) return std::nullopt;
    switch (body[run + 1]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return std::nullopt;
    }
    i = run + 2;
  }
  return out;
}

// Decodes a string token with the standard JSON rules. On failure returns
// nothing and sets `errorOffset` to the offending byte's index in the token.
std::optional<std::string> decodeString(std::string_view tok, size_t* errorOffset) {
  // The size check keeps a lone quote, which is both its own front and back, from passing as a
  // complete token and making the length below wrap around.
  if (tok.size() >= 2 && tok.front() == '"' && tok.back() == '"') {
    if (auto text = decodeSimple(tok.substr(1, tok.size() - 2))) return text;
  }
  stringCatcher catcher;
  // The library gets the token with its quotes, as a JSON document of its own, so its error
  // positions count from the opening quote.
  bool ok = nlohmann::json::sax_parse(tok.begin(), tok.end(), &catcher);
  if (ok && catcher.text) return std::move(catcher.text);
  *errorOffset = catcher.errorOffset;
  return std::nullopt;
}

// Goes through one token list once; pos_ only moves forward. The list must finish with an end
// token, since peek does no bounds check. toks_ is not changed after construction, so references
// from peek and read stay valid while parsing goes on.
class parser {
 public:
  parser(std::vector<token> tokens, const qcf::FileName& filename)
      : toks_(std::move(tokens)), filename_(filename) {}

  // File = Value EOF
  nodePtr parseFileContent() {
    nodePtr root = parseValue();
    // Leftover tokens are reported only after a parse without errors, because a failed value may
    // leave tokens behind. A lone @ is never consumed and would otherwise be reported twice.
    if (diags_.empty() && peek().Type != tokenType::tokenEOF) {
      error(msg::kExtraneousData, rangeOf(peek()));
    }
    return root;
  }

  Diagnostics takeDiagnostics() { return diags_.Take(); }

 private:
  const token& peek() const { return toks_[pos_]; }

  // The end token is never consumed, so reading past it stays there.
  const token& read() {
    const token& t = toks_[pos_];
    if (t.Type != tokenType::tokenEOF) {
      ++pos_;
      prevEnd_ = t.End;
    }
    return t;
  }

  Range rangeOf(const token& t) const { return Range{filename_, t.Start, t.End}; }
  // Ends at the last consumed token, so a caller must first consume everything the range should
  // cover.
  Range rangeFrom(const qcf::Pos& start) const { return Range{filename_, start, prevEnd_}; }

  // For fixed messages; the overload below takes text already formatted with its arguments.
  void error(const msg::Text& text, Range subject, std::optional<Range> context = std::nullopt) {
    diags_.Append(qcf::NewError(std::string(text.summary), std::string(text.detail), std::move(subject),
                                std::move(context)));
  }
  void error(std::string summary, std::string detail, Range subject, std::optional<Range> context = std::nullopt) {
    diags_.Append(qcf::NewError(std::move(summary), std::move(detail), std::move(subject), std::move(context)));
  }

  // A new node from this parse's arena.
  template <typename T>
  std::shared_ptr<T> make() {
    return arena_.get()->Make<T>();
  }

  // Stands for a failed value, so that callers get a node with a range instead of null.
  nodePtr invalid(Range r) {
    auto n = make<invalidVal>();
    n->SrcRange = std::move(r);
    return n;
  }

  // Skips to what looks like the end of the construct opened by `open`
  // (already consumed): the matching `close`, consumed, or the end of input.
  void recover(tokenType open, tokenType close) {
    // Only one kind of bracket is counted, so a stray one of the other kind cannot end the search.
    // In {"a" {}} the inner braces raise nesting to 1 and lower it to 0 again, and the last brace
    // returns.
    int nesting = 0;
    while (peek().Type != tokenType::tokenEOF) {
      tokenType t = read().Type;
      if (t == open) {
        ++nesting;
      } else if (t == close) {
        if (nesting == 0) return;
        --nesting;
      }
    }
  }

  // Skips a whole object or array (its opener not yet consumed), counting
  // both kinds of brackets, without recursion.
  void skipValue() {
    // The first pass consumes the opener and makes nesting 1, hence the test at the end. Closers
    // of either kind lower the count, so [} counts as closed.
    int nesting = 0;
    do {
      tokenType t = read().Type;
      if (t == tokenType::tokenBraceO || t == tokenType::tokenBrackO) {
        ++nesting;
      } else if (t == tokenType::tokenBraceC || t == tokenType::tokenBrackC) {
        --nesting;
      }
    } while (nesting > 0 && peek().Type != tokenType::tokenEOF);
  }

  // Value = Object | Array | String | Number | Keyword
  nodePtr parseValue() {
    const token& tok = peek();
    switch (tok.Type) {
      case tokenType::tokenBraceO:
      case tokenType::tokenBrackO: {
        // With 200 containers open, the next opener is reported and its contents are skipped by a
        // loop, so the call stack stays bounded.
        if (depth_ >= kMaxNestingDepth) {
          qcf::Pos start = tok.Start;
          error(std::string(msg::kTooDeep.summary), common::Sprintf(msg::kTooDeep.detail, kMaxNestingDepth),
                rangeOf(tok));
          skipValue();
          return invalid(rangeFrom(start));
        }
        ++depth_;
        nodePtr n = tok.Type == tokenType::tokenBraceO ? parseObject() : parseArray();
        --depth_;
        return n;
      }
      case tokenType::tokenString:
        return parseString();
      case tokenType::tokenNumber:
        return parseNumber();
      case tokenType::tokenKeyword:
        return parseKeyword();
      // A closer is reported but left unconsumed, for the enclosing container to act on: in {"a":
      // } the object still closes normally and keeps its property with an invalid value.
      case tokenType::tokenBraceC:
        error(std::string(msg::kMissingJSONValue), std::string(msg::kValueStartDetail), rangeOf(tok));
        return invalid(rangeOf(tok));
      case tokenType::tokenBrackC:
        error(std::string(msg::kMissingArrayElement), std::string(msg::kValueStartDetail), rangeOf(tok));
        return invalid(rangeOf(tok));
      case tokenType::tokenEOF:
        error(msg::kMissingValue, rangeOf(tok));
        return invalid(rangeOf(tok));
      default:
        // Left unconsumed: the enclosing object or array decides how to go on.
        error(std::string(msg::kInvalidValueStart), std::string(msg::kValueStartDetail), rangeOf(tok));
        return invalid(rangeOf(tok));
    }
  }

  // Object = "{" [ String ":" Value { "," String ":" Value } ] "}"
  nodePtr parseObject() {
    const token open = read();
    auto obj = make<objectVal>();
    obj->OpenRange = rangeOf(open);
    // Abandons this object; `skip` moves past its closing brace first.
    auto abandon = [&](bool skip) {
      // Skipping has to come before rangeFrom, so that the invalid node also covers the closing
      // brace found here.
      if (skip) recover(tokenType::tokenBraceO, tokenType::tokenBraceC);
      return invalid(rangeFrom(open.Start));
    };
    if (peek().Type == tokenType::tokenBraceC) return closeObject(std::move(obj), open);
    while (true) {
      // Because dropped messages are counted too, a rise still shows a failure once the limiter
      // has stopped keeping them.
      size_t before = diags_.size();
      nodePtr key = parseValue();
      if (diags_.size() > before) return abandon(true);
      // The key was parsed as a value of any kind, so {1: 2} gets a message about the name. For an
      // object or array used as a key, the subject is just its opening bracket.
      const stringVal* keyStr = asString(key.get());
      if (keyStr == nullptr) {
        error(msg::kInvalidPropertyName, key->StartRange());
        return abandon(true);
      }
      const token& colon = peek();
      if (colon.Type != tokenType::tokenColon) {
        switch (colon.Type) {
          case tokenType::tokenBraceC:
          case tokenType::tokenComma:
            error(msg::kMissingObjectValue, rangeOf(colon));
            break;
          case tokenType::tokenEquals:
            error(msg::kColonNotEquals, rangeOf(colon));
            break;
          default:
            error(msg::kMissingColon, rangeOf(colon));
            break;
        }
        // The offending token has not been consumed, so for {"a"} the skip still finds the closing
        // brace.
        return abandon(true);
      }
      read();
      before = diags_.size();
      nodePtr val = parseValue();
      bool valueFailed = diags_.size() > before;
      auto attr = make<objectAttr>();
      attr->Name = keyStr->Value;
      attr->NameRange = keyStr->SrcRange;
      attr->Value = std::move(val);
      // A failed value is stored like a good one, and a repeated name is appended rather than
      // merged.
      obj->Attrs.push_back(std::move(attr));

      const token& next = peek();
      if (next.Type == tokenType::tokenComma) {
        const token comma = read();
        // Checked here because the next round would take the brace for a missing name; the message
        // points at the comma instead.
        if (peek().Type == tokenType::tokenBraceC) {
          error(msg::kTrailingCommaObject, rangeOf(comma));
          return abandon(true);
        }
        continue;
      }
      // Tested before valueFailed, so an object whose last value failed, as in {"a": tru}, is
      // still kept with its other properties.
      if (next.Type == tokenType::tokenBraceC) return closeObject(std::move(obj), open);
      // After a value that already failed, stay quiet: its message explains.
      if (valueFailed) return abandon(true);
      switch (next.Type) {
        case tokenType::tokenEOF:
          // The subject is the opening brace, since the end of the input would not show which
          // object is open. Nothing is left to skip.
          error(msg::kUnclosedObject, rangeOf(open));
          return abandon(false);
        case tokenType::tokenBrackC:
          error(msg::kMismatchedBraces, rangeOf(next));
          read();  // the bracket ends this object
          return abandon(false);
        default:
          error(msg::kMissingObjectComma, rangeOf(next));
          return abandon(true);
      }
    }
  }

  // The next token must be the closing brace, which both callers have checked.
  nodePtr closeObject(std::shared_ptr<objectVal> obj, const token& open) {
    const token& close = read();
    obj->CloseRange = rangeOf(close);
    obj->SrcRange = Range{filename_, open.Start, close.End};
    return obj;
  }

  // Array = "[" [ Value { "," Value } ] "]"
  nodePtr parseArray() {
    const token open = read();
    auto arr = make<arrayVal>();
    arr->OpenRange = rangeOf(open);
    auto abandon = [&](bool skip) {
      if (skip) recover(tokenType::tokenBrackO, tokenType::tokenBrackC);
      return invalid(rangeFrom(open.Start));
    };
    auto close = [&]() {
      const token& c = read();
      arr->SrcRange = Range{filename_, open.Start, c.End};
      return arr;
    };
    if (peek().Type == tokenType::tokenBrackC) return close();
    while (true) {
      size_t before = diags_.size();
      // A failed element is kept as an invalid node, so later ones keep their index: in [1, tru,
      // 3] the 3 is still at index 2.
      arr->Values.push_back(parseValue());
      bool valueFailed = diags_.size() > before;

      const token& next = peek();
      if (next.Type == tokenType::tokenComma) {
        const token comma = read();
        if (peek().Type == tokenType::tokenBrackC) {
          error(msg::kTrailingCommaArray, rangeOf(comma));
          return abandon(true);
        }
        continue;
      }
      // As in objects, a proper closer comes before the check for a failed element, and the array
      // survives.
      if (next.Type == tokenType::tokenBrackC) return close();
      if (valueFailed) return abandon(true);
      switch (next.Type) {
        case tokenType::tokenColon:
          error(msg::kInvalidArrayValue, rangeOf(next));
          return abandon(true);
        case tokenType::tokenEOF:
          error(msg::kUnclosedArray, rangeOf(open));
          return abandon(false);
        case tokenType::tokenBraceC:
          error(msg::kMismatchedBrackets, rangeOf(next));
          read();  // the brace ends this array
          return abandon(false);
        default:
          error(msg::kMissingArrayComma, rangeOf(next));
          return abandon(true);
      }
    }
  }

  nodePtr parseString() {
    const token& tok = read();
    Range whole = rangeOf(tok);
    size_t errorOffset = 0;
    std::optional<std::string> text = decodeString(tok.Bytes, &errorOffset);
    if (!text) {
      // The subject is the one character at the decoder's error offset.
      Range subject = whole;
      // The offset counts from the opening quote. For an unterminated "ab that starts in column 7,
      // decoding fails at offset 3, just past the token, so the subject is columns 10-11.
      int off = static_cast<int>(errorOffset);
      subject.Start.Byte += off;
      subject.Start.Column += off;
      subject.End = subject.Start;
      subject.End.Byte += 1;
      subject.End.Column += 1;
      std::optional<Range> context;
      // The whole token is added as context only where it differs from the subject.
      if (!(subject == whole)) context = whole;
      error(msg::kInvalidString, std::move(subject), std::move(context));
      return invalid(std::move(whole));
    }
    auto n = make<stringVal>();
    n->Value = std::move(*text);
    n->SrcRange = std::move(whole);
    return n;
  }

  nodePtr parseNumber() {
    const token& tok = read();
    // The grammar check comes first, so 01 and +1 fail whatever the converter would accept. A
    // token the converter refuses gets the same message.
    if (isJSONNumber(tok.Bytes)) {
      // The same exact decimal conversion as native number literals.
      auto parsed = value::ParseNumberVal(tok.Bytes);
      if (parsed.ok()) {
        auto n = make<numberVal>();
        n->Value = std::move(parsed).value();
        n->SrcRange = rangeOf(tok);
        return n;
      }
    }
    error(msg::kInvalidNumber, rangeOf(tok));
    return invalid(rangeOf(tok));
  }

  nodePtr parseKeyword() {
    const token& tok = read();
    std::string_view word = tok.Bytes;
    // The match is exact, case included, so True falls through to the suggestion below.
    if (word == "true" || word == "false") {
      auto n = make<booleanVal>();
      n->Value = word == "true";
      n->SrcRange = rangeOf(tok);
      return n;
    }
    if (word == "null") {
      auto n = make<nullVal>();
      n->SrcRange = rangeOf(tok);
      return n;
    }
    if (word == "undefined" || word == "NaN" || word == "Infinity") {
      error(std::string(msg::kJavaScriptKeyword.summary), common::Sprintf(msg::kJavaScriptKeyword.detail, word),
            rangeOf(tok));
    } else {
      std::string suggestion = qcf::NameSuggestion(word, {"true", "false", "null"});
      // Without a near match, as for xyz, this stays empty and the message ends without a
      // question.
      std::string dym = suggestion.empty() ? std::string() : common::Sprintf(msg::kDidYouMean, suggestion);
      error(std::string(msg::kInvalidKeyword.summary), common::Sprintf(msg::kInvalidKeyword.detail, word, dym),
            rangeOf(tok));
    }
    return invalid(rangeOf(tok));
  }

  // The nodes made from it go out in the returned file or expression, so they must stay usable
  // after the parser is gone.
  qcf::TreeArena::Handle arena_;
  std::vector<token> toks_;
  size_t pos_ = 0;
  qcf::Pos prevEnd_;
  qcf::FileName filename_;  // shared by every range made here
  // Objects and arrays now being parsed; parseValue raises and lowers it around each one.
  int depth_ = 0;
  qcf::DiagnosticLimiter diags_;  // size() counts the dropped ones too
};

}  // namespace

std::pair<qcf::FilePtr, qcf::Diagnostics> Parse(std::string_view bytes, const qcf::FileName& filename) {
  return ParseWithStartPos(bytes, filename, qcf::Pos{1, 1, 0});
}

// Settles on the final root before anything is built on it, so that the body and the navigation
// work on the same tree.
std::pair<qcf::FilePtr, qcf::Diagnostics> ParseWithStartPos(std::string_view bytes, const qcf::FileName& filename,
                                                            qcf::Pos startPos) {
  parser p(scan(bytes, startPos), filename);
  nodePtr root = p.parseFileContent();
  Diagnostics diags = p.takeDiagnostics();
  nodeKind kind = root->Kind();
  if (kind != nodeKind::kObject && kind != nodeKind::kArray) {
    // A root that failed to parse has had its message already.
    if (kind != nodeKind::kInvalid) {
      diags.Append(qcf::NewError(std::string(msg::kRootNotObject.summary), std::string(msg::kRootNotObject.detail),
                                 root->StartRange()));
    }
    // An empty stand-in, so that decoding the body adds no message about
    // the root's type.
    auto empty = std::make_shared<objectVal>();
    Range fake{filename, qcf::Pos{1, 1, 0}, qcf::Pos{1, 1, 0}};
    empty->SrcRange = fake;
    empty->OpenRange = fake;
    empty->CloseRange = fake;
    root = std::move(empty);
  }
  auto file = std::make_shared<qcf::File>();
  file->Body = std::make_shared<body>(root);
  // The file gets its own copy of the source.
  file->Bytes = std::string(bytes);
  file->Nav = std::make_shared<navigation>(root);
  return {std::move(file), std::move(diags)};
}

std::pair<qcf::ExpressionPtr, qcf::Diagnostics> ParseExpression(std::string_view bytes, const qcf::FileName& filename) {
  // The root's kind is not checked here: a bare number or string is accepted, and a failed parse
  // gives an expression over an invalid node.
  parser p(scan(bytes, qcf::Pos{1, 1, 0}), filename);
  nodePtr root = p.parseFileContent();
  return {NewExpression(std::move(root)), p.takeDiagnostics()};
}

std::pair<qcf::FilePtr, qcf::Diagnostics> ParseFile(const std::string& filename) {
  Diagnostics diags;
  // Binary mode keeps the bytes as stored, so offsets in the ranges match the file.
  std::ifstream in(filename, std::ios::binary);
  if (!in.is_open()) {
    diags.Append(qcf::NewError(std::string(msg::kFailedOpen.summary), common::Sprintf(msg::kFailedOpen.detail, filename),
                               std::nullopt));
    return {nullptr, std::move(diags)};
  }
  // istream::read turns a failing read (such as a directory) into badbit.
  std::string bytes;
  // A short last read fails, yet gcount still tells how many bytes it delivered. A file of 70000
  // bytes takes reads of 65536, 4464 and 0 bytes.
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk), in.gcount() > 0) bytes.append(chunk, static_cast<size_t>(in.gcount()));
  // Reaching the end sets eofbit and failbit but not badbit, so only a real read error gets here,
  // and the bytes read before it are discarded.
  if (in.bad()) {
    diags.Append(qcf::NewError(std::string(msg::kFailedRead.summary), common::Sprintf(msg::kFailedRead.detail, filename),
                               std::nullopt));
    return {nullptr, std::move(diags)};
  }
  return Parse(bytes, filename);
}

}  // namespace qcfjson
