/*
 * Turns configuration, expression or template text into a flat token list, and decodes literal
 * tokens into the strings they stand for. A stack of modes drives the scan: quotes, heredocs and
 * template sequences push a mode and pop it when they close, which lets them nest. Each step
 * starts at the current byte offset and source position and moves both forward together. Unusable
 * input becomes tokens of its own instead of stopping the scan, and a pass over the finished list
 * reports it. Escapes stay undecoded in the tokens until a literal is parsed on its own.
 */
#include "qcf/qcfsyntax/scanner.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/status.h"
#include "qcf/diagnostic_limit.h"
#include "qcf/qcfsyntax/messages.h"
#include "common/textfmt.h"
#include "qcf/textseg.h"

namespace qcfsyntax {
namespace {

using qcf::Pos;

// Normal serves both the top level and the inside of a `${ }` or `%{ }` sequence. The other three
// read literal text and differ in what ends it: a quote, a marker line, or the end of the input.
enum class Mode { kNormal, kQuoted, kHeredoc, kTemplate };

struct HeredocInProgress {
  // A view into the scanned text, so that buffer must outlive the scan.
  std::string_view Marker;
  // True while the next run begins right after a line break; only then can the run be the closing
  // marker line.
  bool StartOfLine = true;
};

// Decodes one UTF-8 character at `i`; returns its length and sets `cp`
// (negative for bytes that are not valid UTF-8, length 1 then).
int utf8At(std::string_view s, size_t i, UChar32* cp) {
  // `i` must be below s.size(), because U8_NEXT reads the first byte without a bounds check.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t off = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, off, static_cast<int32_t>(s.size()), c);
  *cp = c;
  // U8_NEXT may step over several bytes of a broken sequence. Its offset is dropped here so that
  // bad input is consumed one byte at a time.
  if (c < 0) return 1;
  return off - static_cast<int32_t>(i);
}

constexpr bool isASCIILetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// ASCII bytes that may start (kIdentStart) or continue (kIdentPart) an identifier.
enum : uint8_t { kIdentStart = 1, kIdentPart = 2 };
// Holds 128 entries, so a byte must be tested as ASCII before it is used as an index. A dash may
// continue an identifier but not start one: `a-b` is one identifier, while `a - b` is three
// tokens.
constexpr std::array<uint8_t, 128> kIdentBytes = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const auto u = static_cast<unsigned char>(c);
    if (isASCIILetter(u) || c == '_') t[c] = kIdentStart | kIdentPart;
    if (isDigit(u) || c == '-') t[c] = kIdentPart;
  }
  return t;
}();

// Length of the identifier starting at `i`, or 0 when none starts there.
size_t identLength(std::string_view s, size_t i) {
  size_t j = i;
  bool first = true;
  while (j < s.size()) {
    auto c = static_cast<unsigned char>(s[j]);
    if (c < 0x80) {
      if ((kIdentBytes[c] & (first ? kIdentStart : kIdentPart)) == 0) break;
      ++j;
    } else {
      UChar32 cp;
      int len = utf8At(s, j, &cp);
      // Bad UTF-8 ends the identifier in front of the bad byte, which is left for the next
      // scanning step to turn into its own token.
      if (cp < 0) break;
      bool ok = first ? u_hasBinaryProperty(cp, UCHAR_ID_START) : u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE);
      if (!ok) break;
      j += len;
    }
    first = false;
  }
  return j - i;
}

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isTrimSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimSpace(s.back())) s.remove_suffix(1);
  return s;
}

// TokenNil means that the byte is no token by itself. Longer operators have to be tried first, or
// `==` would come out as two TokenEqual. Double quotes and braces are absent because they also
// change scanner state.
TokenType singleCharToken(char c) {
  switch (c) {
    case '[': return TokenOBrack;
    case ']': return TokenCBrack;
    case '(': return TokenOParen;
    case ')': return TokenCParen;
    case '.': return TokenDot;
    case ',': return TokenComma;
    case '*': return TokenStar;
    case '/': return TokenSlash;
    case '%': return TokenPercent;
    case '+': return TokenPlus;
    case '-': return TokenMinus;
    case '=': return TokenEqual;
    case '<': return TokenLessThan;
    case '>': return TokenGreaterThan;
    case '!': return TokenBang;
    case '?': return TokenQuestion;
    case ':': return TokenColon;
    case '&': return TokenBitwiseAnd;
    case '|': return TokenBitwiseOr;
    case '~': return TokenBitwiseNot;
    case '^': return TokenBitwiseXor;
    case ';': return TokenSemicolon;
    case '\'': return TokenApostrophe;
    case '`': return TokenBacktick;
    default: return TokenNil;
  }
}

// Holds the invariant that pos_ describes the byte at i_. Each mode's handler consumes at least
// one byte per call, which is what makes Run end. An instance is good for one Run, since the
// tokens are moved out.
class Scanner {
 public:
  Scanner(std::string_view src, Pos start, Mode base)
      : src_(src), pos_(start) {
    modes_.push_back(base);
    if (src_.size() >= 3 && src_.substr(0, 3) == "\xEF\xBB\xBF") {
      // The byte order mark is skipped: it counts in byte offsets only.
      i_ = 3;
      pos_.Byte += 3;
    }
    // A rough guess keeps reallocation rare on large files.
    toks_.reserve(src_.size() / 3 + 8);
  }

  // The end token is empty and is added even when a quote, heredoc or sequence is still open at
  // the end of the input.
  Tokens Run() {
    while (i_ < src_.size()) {
      switch (modes_.back()) {
        case Mode::kNormal: scanNormal(); break;
        case Mode::kQuoted: scanQuoted(); break;
        case Mode::kHeredoc: scanHeredoc(); break;
        case Mode::kTemplate: scanTemplateText(); break;
      }
    }
    emit(TokenEOF, i_);
    return std::move(toks_);
  }

 private:
  // Reading past the end gives a zero byte, so lookahead needs no bounds checks. A real zero byte
  // looks the same; code that must tell them apart compares with the size.
  char at(size_t j) const { return j < src_.size() ? src_[j] : '\0'; }

  // For tokens that may hold line breaks or non-ASCII characters, where columns can't be counted
  // from bytes.
  void emit(TokenType type, size_t end) { push(type, end, qcf::AdvancePos(pos_, src_.substr(i_, end - i_))); }

  // A token of ASCII bytes without a line break: one column per byte.
  void emitFlat(TokenType type, size_t end) {
    const int n = static_cast<int>(end - i_);
    push(type, end, Pos{pos_.Line, pos_.Column + n, pos_.Byte + n});
  }

  // The token is built from the old i_ and pos_, so both must be overwritten after it and not
  // before.
  void push(TokenType type, size_t end, Pos endPos) {
    toks_.push_back(Token{type, src_.substr(i_, end - i_), pos_, endPos});
    pos_ = endPos;
    i_ = end;
  }

  // Spaces and tabs up to the next other byte.
  void skipBlanks() {
    // Blanks yield no token, so the byte ranges of neighbouring tokens may have gaps between them.
    size_t j = i_ + 1;
    while (j < src_.size() && (src_[j] == ' ' || src_[j] == '\t')) ++j;
    const int n = static_cast<int>(j - i_);
    i_ = j;
    pos_.Byte += n;
    pos_.Column += n;
  }

  // `${`, `${~`, `%{` or `%{~` at i_ (the caller checked the first two bytes).
  void openSequence() {
    TokenType type = src_[i_] == '$' ? TokenTemplateInterp : TokenTemplateControl;
    size_t len = at(i_ + 2) == '~' ? 3 : 2;
    emit(type, i_ + len);
    // The sequence's own brace counts as one level. For `${ {a=1} }` from depth 0, the opening
    // stores 1 and the inner brace makes 2; the first `}` sees 2 and is a plain brace, the second
    // sees 1 and ends the sequence.
    ++braceDepth_;
    seqDepth_.push_back(braceDepth_);
    modes_.push_back(Mode::kNormal);
  }

  bool atSequenceStart() const {
    char c = src_[i_];
    return (c == '$' || c == '%') && at(i_ + 1) == '{';
  }

  void scanNormal() {
    const char c = src_[i_];
    const char next = at(i_ + 1);
    if (c == ' ' || c == '\t') return skipBlanks();
    // Digits are taken before the identifier checks, so a leading digit always means a number.
    if (isDigit(static_cast<unsigned char>(c))) return scanNumber();
    switch (c) {
      case '\n': return emit(TokenNewline, i_ + 1);
      // CRLF is a single newline token, while a lone CR is invalid.
      case '\r': return emit(next == '\n' ? TokenNewline : TokenInvalid, i_ + (next == '\n' ? 2 : 1));
      case '#': return scanLineComment();
      case '/':
        if (next == '/') return scanLineComment();
        if (next == '*') return scanBlockComment();
        return emitFlat(TokenSlash, i_ + 1);
      case '"':
        emitFlat(TokenOQuote, i_ + 1);
        modes_.push_back(Mode::kQuoted);
        return;
      case '{':
        emitFlat(TokenOBrace, i_ + 1);
        ++braceDepth_;
        return;
      case '}':
        // The same byte is either a plain closing brace or the end of a sequence, and only the
        // stored depth can tell which.
        if (closesSequence()) {
          emitFlat(TokenTemplateSeqEnd, i_ + 1);
          returnFromSequence();
        } else {
          emitFlat(TokenCBrace, i_ + 1);
          --braceDepth_;
        }
        return;
      case '~':
        if (next == '}') {
          // Must be read before the depth changes below, since it compares the current depth with
          // the stored one.
          bool closes = closesSequence();
          emitFlat(TokenTemplateSeqEnd, i_ + 2);
          if (closes) {
            returnFromSequence();
          } else {
            --braceDepth_;
          }
          return;
        }
        break;
      case '<':
        // When no complete heredoc introduction follows, nothing has been consumed and the first
        // `<` falls through to become a less-than token.
        if (next == '<' && scanHeredocIntro()) return;
        if (next == '=') return emitFlat(TokenLessThanEq, i_ + 2);
        break;
      case '=':
        if (next == '=') return emitFlat(TokenEqualOp, i_ + 2);
        if (next == '>') return emitFlat(TokenFatArrow, i_ + 2);
        break;
      case '!':
        if (next == '=') return emitFlat(TokenNotEqual, i_ + 2);
        break;
      case '>':
        if (next == '=') return emitFlat(TokenGreaterThanEq, i_ + 2);
        break;
      case '&':
        if (next == '&') return emitFlat(TokenAnd, i_ + 2);
        break;
      case '|':
        if (next == '|') return emitFlat(TokenOr, i_ + 2);
        break;
      case ':':
        if (next == ':') return emitFlat(TokenDoubleColon, i_ + 2);
        break;
      case '.':
        if (next == '.' && at(i_ + 2) == '.') return emitFlat(TokenEllipsis, i_ + 3);
        break;
      default:
        break;
    }
    if (TokenType single = singleCharToken(c); single != TokenNil) return emitFlat(single, i_ + 1);
    if (static_cast<unsigned char>(c) < 0x80 && (kIdentBytes[static_cast<unsigned char>(c)] & kIdentStart) != 0) {
      // The usual identifier: ASCII up to an ASCII byte that ends it.
      size_t j = i_ + 1;
      while (j < src_.size() && static_cast<unsigned char>(src_[j]) < 0x80 &&
             (kIdentBytes[static_cast<unsigned char>(src_[j])] & kIdentPart) != 0) {
        ++j;
      }
      // If a non-ASCII byte stopped the loop, the identifier may go on, so the slower Unicode scan
      // starts again from i_. The one-column-per-byte count would also be wrong for such a name.
      if (j == src_.size() || static_cast<unsigned char>(src_[j]) < 0x80) return emitFlat(TokenIdent, j);
    }
    if (size_t n = identLength(src_, i_); n > 0) return emit(TokenIdent, i_ + n);
    UChar32 cp;
    int len = utf8At(src_, i_, &cp);
    // One token per character, or per byte for bad UTF-8, so scanning resumes right behind it.
    emit(cp < 0 ? TokenBadUTF8 : TokenInvalid, i_ + len);
  }

  bool closesSequence() const { return !seqDepth_.empty() && seqDepth_.back() == braceDepth_; }

  // Call only when closesSequence() holds. The depth and the mode popped here are the pair that
  // openSequence pushed, so the base mode stays on the stack.
  void returnFromSequence() {
    --braceDepth_;
    seqDepth_.pop_back();
    modes_.pop_back();
  }

  // digits, then digits, dots and exponents; never ends with a dot or a
  // dangling exponent marker (the scanner backs up to the last good end).
  void scanNumber() {
    size_t j = i_ + 1;
    size_t lastGood = j;
    while (j < src_.size()) {
      char c = src_[j];
      if (isDigit(static_cast<unsigned char>(c))) {
        lastGood = ++j;
      } else if (c == '.') {
        // A dot moves j but not lastGood, so it joins the number only if a digit or a full
        // exponent follows. `1.5` is one token, while `1.x` gives the number `1` and leaves `.x`
        // to be scanned next.
        ++j;
      } else if (c == 'e' || c == 'E') {
        size_t k = j + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        // An exponent needs at least one digit: for `2e+x` the number is just `2`, and `e` starts
        // the next token.
        if (!isDigit(static_cast<unsigned char>(at(k)))) break;
        j = lastGood = k + 1;
      } else {
        break;
      }
    }
    emitFlat(TokenNumberLit, lastGood);
  }

  void scanLineComment() {
    size_t nl = src_.find('\n', i_);
    // The line break belongs to the comment token, so no separate newline token follows a line
    // comment.
    emit(TokenComment, nl == std::string_view::npos ? src_.size() : nl + 1);
  }

  void scanBlockComment() {
    size_t close = src_.find("*/", i_ + 2);
    // Without a closing mark, the whole rest of the input becomes one invalid token.
    if (close == std::string_view::npos) return emit(TokenInvalid, src_.size());
    emit(TokenComment, close + 2);
  }

  // `<<` `-`? identifier line-break, as one token.
  bool scanHeredocIntro() {
    size_t j = i_ + 2;
    if (at(j) == '-') ++j;
    size_t n = identLength(src_, j);
    if (n == 0) return false;
    std::string_view marker = src_.substr(j, n);
    j += n;
    if (at(j) == '\n') {
      j += 1;
    } else if (at(j) == '\r' && at(j + 1) == '\n') {
      j += 2;
    } else {
      // The marker must be directly followed by a line break; even a trailing blank means this is
      // no heredoc.
      return false;
    }
    emit(TokenOHeredoc, j);
    heredocs_.push_back(HeredocInProgress{marker, true});
    modes_.push_back(Mode::kHeredoc);
    return true;
  }

  // Advances over `$${`, `%%{` and lone `$`/`%` at j; false at a sequence start.
  bool literalDollarOrPercent(size_t& j) const {
    char c = src_[j];
    // The escape is tested before the plain sequence start. In `$$${` the first `$` is passed as a
    // lone byte, and the remaining `$${` is then taken as the escape.
    if (at(j + 1) == c && at(j + 2) == '{') {
      j += 3;
      return true;
    }
    if (at(j + 1) == '{') return false;
    ++j;
    return true;
  }

  void scanQuoted() {
    const char c = src_[i_];
    if (c == '"') {
      emitFlat(TokenCQuote, i_ + 1);
      modes_.pop_back();
      return;
    }
    if (c == '\r' || c == '\n') {
      // A run of line breaks forms one token and so gives one diagnostic. The quoted mode stays
      // open, and the text after it is still read as string content.
      size_t j = i_;
      while (j < src_.size() && (src_[j] == '\r' || src_[j] == '\n')) ++j;
      return emit(TokenQuotedNewline, j);
    }
    if (atSequenceStart()) return openSequence();
    size_t j = i_;
    while (j < src_.size()) {
      char d = src_[j];
      if (d == '"' || d == '\r' || d == '\n') break;
      if (d == '\\') {
        char sel = at(j + 1);
        // A backslash before a line break or the end of input is kept alone in the literal.
        // ParseStringLiteralToken later reports it as an escape cut off at the end.
        if (j + 1 >= src_.size() || sel == '\r' || sel == '\n') {
          ++j;
          continue;
        }
        UChar32 cp;
        int len = utf8At(src_, j + 1, &cp);
        // Skipping the escaped character keeps `\"` from ending the string. If that character is
        // bad UTF-8, only the backslash is passed and the bad byte ends the run.
        j += cp < 0 ? 1 : 1 + len;
        continue;
      }
      if (d == '$' || d == '%') {
        if (!literalDollarOrPercent(j)) break;
        continue;
      }
      if (static_cast<unsigned char>(d) < 0x80) {
        ++j;
        continue;
      }
      UChar32 cp;
      int len = utf8At(src_, j, &cp);
      if (cp < 0) break;
      j += len;
    }
    if (j > i_) return emit(TokenQuotedLit, j);
    // Quotes, line breaks and sequence starts were handled above, so an empty run can only mean a
    // bad byte at i_.
    emit(TokenBadUTF8, i_ + 1);
  }

  // A literal run of heredoc or template text: up to a sequence start, bad
  // UTF-8, or just after one line break. Returns the end and whether the run
  // ends with its line break.
  size_t textRun(bool* endsWithNewline) const {
    size_t j = i_;
    *endsWithNewline = false;
    while (j < src_.size()) {
      char d = src_[j];
      if (d == '\n') {
        *endsWithNewline = true;
        return j + 1;
      }
      if (d == '\r' && at(j + 1) == '\n') {
        *endsWithNewline = true;
        return j + 2;
      }
      if (d == '$' || d == '%') {
        if (!literalDollarOrPercent(j)) break;
        continue;
      }
      if (static_cast<unsigned char>(d) < 0x80) {
        ++j;
        continue;
      }
      UChar32 cp;
      int len = utf8At(src_, j, &cp);
      if (cp < 0) break;
      j += len;
    }
    return j;
  }

  void scanHeredoc() {
    // Heredocs can nest through sequences, so the innermost one is on top. The reference stays
    // valid because nothing is pushed to heredocs_ while this method runs.
    HeredocInProgress& doc = heredocs_.back();
    if (atSequenceStart()) {
      // Text after a sequence is in mid-line, so `${x}EOT` does not close the heredoc.
      doc.StartOfLine = false;
      return openSequence();
    }
    bool endsWithNewline;
    size_t j = textRun(&endsWithNewline);
    if (j == i_) {
      doc.StartOfLine = false;
      return emit(TokenBadUTF8, i_ + 1);
    }
    std::string_view line = src_.substr(i_, j - i_);
    // Blanks around the marker are allowed with or without the dash, but the line must end with a
    // line break; otherwise it is ordinary text.
    if (endsWithNewline && doc.StartOfLine && trimSpace(line) == doc.Marker) {
      // The break becomes its own newline token. For `EOT` plus CRLF, five bytes in all, the
      // closing token takes three and the newline two.
      size_t breakLen = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
      emit(TokenCHeredoc, j - breakLen);
      emit(TokenNewline, j);
      heredocs_.pop_back();
      modes_.pop_back();
      return;
    }
    emit(TokenStringLit, j);
    // Each full line is its own string token, and a run cut short by a sequence or bad byte leaves
    // this false.
    doc.StartOfLine = endsWithNewline;
  }

  void scanTemplateText() {
    if (atSequenceStart()) return openSequence();
    bool endsWithNewline;
    size_t j = textRun(&endsWithNewline);
    if (j == i_) return emit(TokenBadUTF8, i_ + 1);
    emit(TokenStringLit, j);
  }

  std::string_view src_;
  Pos pos_;
  size_t i_ = 0;
  std::vector<Mode> modes_;           // the sub-scanner return stack
  // Has one entry for each open sequence, innermost last.
  std::vector<int> seqDepth_;         // brace depths at which sequences opened
  // Only compared with depths stored in seqDepth_, so its absolute value does not matter, even if
  // stray closing braces push it below zero.
  int braceDepth_ = 0;
  std::vector<HeredocInProgress> heredocs_;
  Tokens toks_;
};

void report(qcf::DiagnosticLimiter& diags, const msg::Text& text, const Token& tok, const qcf::FileName& filename,
            std::string_view arg = {}) {
  // Only texts that contain a percent sign are formatted with `arg`; the rest are copied as they
  // are.
  std::string detail = text.detail.find('%') != std::string_view::npos ? common::Sprintf(text.detail, arg)
                                                                       : std::string(text.detail);
  diags.Append(qcf::NewError(std::string(text.summary), std::move(detail), tok.RangeIn(filename)));
}

// Reports characters that the language does not use, with limits on
// repeats so that one stray pattern does not flood the output.
qcf::Diagnostics checkInvalidTokens(const Tokens& toks, const qcf::FileName& filename) {
  qcf::DiagnosticLimiter diags;
  int bitwise = 0, apostrophes = 0, backticks = 0, semicolons = 0, badUTF8 = 0;
  for (const Token& tok : toks) {
    switch (tok.Type) {
      case TokenBitwiseAnd:
      case TokenBitwiseOr:
      case TokenBitwiseNot:
      case TokenBitwiseXor: {
        // The four bitwise operators share one counter, so the fifth and later ones stay silent
        // whichever they are. The xor operator has no replacement to suggest and passes an empty
        // string.
        if (++bitwise > 4) break;
        std::string_view suggestion;
        if (tok.Type == TokenBitwiseAnd) suggestion = msg::kDidYouMeanAnd;
        if (tok.Type == TokenBitwiseOr) suggestion = msg::kDidYouMeanOr;
        if (tok.Type == TokenBitwiseNot) suggestion = msg::kDidYouMeanNot;
        report(diags, msg::kBitwiseOperator, tok, filename, suggestion);
        break;
      }
      case TokenApostrophe:
        ++apostrophes;
        // These characters tend to come in pairs, so the first and third are usually the opening
        // ones. For `'a' 'b' 'c'` two messages appear, one each for `'a'` and `'b'`.
        if (apostrophes == 1 || apostrophes == 3) report(diags, msg::kApostrophe, tok, filename);
        break;
      case TokenBacktick:
        ++backticks;
        if (backticks == 1 || backticks == 3) report(diags, msg::kBacktick, tok, filename);
        break;
      case TokenSemicolon:
        if (++semicolons == 1) report(diags, msg::kSemicolon, tok, filename);
        break;
      case TokenQuotedNewline:
        report(diags, msg::kQuotedNewline, tok, filename);
        break;
      case TokenInvalid:
        // Curly quotes get their own message. The comparison works because the scanner emits an
        // unknown character as a token holding just that character.
        if (tok.Bytes == "\u201C" || tok.Bytes == "\u201D") {
          report(diags, msg::kCurlyQuote, tok, filename);
        } else {
          report(diags, msg::kInvalidChar, tok, filename);
        }
        break;
      case TokenBadUTF8:
        if (++badUTF8 == 1) report(diags, msg::kBadUTF8, tok, filename);
        break;
      default:
        break;
    }
  }
  return diags.Take();
}

std::pair<Tokens, qcf::Diagnostics> lex(std::string_view bytes, const qcf::FileName& filename, Pos startPos,
                                        Mode mode) {
  // The tokens are returned whether or not there are diagnostics, so callers have to look at both.
  Tokens toks = Scanner(bytes, startPos, mode).Run();
  qcf::Diagnostics diags = checkInvalidTokens(toks, filename);
  return {std::move(toks), std::move(diags)};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUTF8(std::string& out, uint32_t cp) {
  char buf[4];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(cp), err);
  // Nothing is appended when the code point can't be encoded. Four bytes are enough for any valid
  // one.
  if (!err) out.append(buf, n);
}

}  // namespace

std::pair<Tokens, qcf::Diagnostics> LexConfig(std::string_view bytes, const qcf::FileName& filename, Pos startPos) {
  return lex(bytes, filename, startPos, Mode::kNormal);
}

std::pair<Tokens, qcf::Diagnostics> LexExpression(std::string_view bytes, const qcf::FileName& filename,
                                                  Pos startPos) {
  return lex(bytes, filename, startPos, Mode::kNormal);
}

std::pair<Tokens, qcf::Diagnostics> LexTemplate(std::string_view bytes, const qcf::FileName& filename,
                                                Pos startPos) {
  return lex(bytes, filename, startPos, Mode::kTemplate);
}

// Accepts only quoted and string literal tokens. Backslash escapes are decoded for quoted ones
// alone; `$${` and `%%{` lose their doubled sign in both. After most errors decoding goes on, so
// one token can give several diagnostics along with a usable string.
std::pair<std::string, qcf::Diagnostics> ParseStringLiteralToken(const Token& tok, const qcf::FileName& filename) {
  if (tok.Type != TokenQuotedLit && tok.Type != TokenStringLit) {
    common::Abort("ParseStringLiteralToken can only be used with TokenStringLit and TokenQuotedLit tokens");
  }
  const bool quoted = tok.Type == TokenQuotedLit;
  std::string_view src = tok.Bytes;
  std::string out;
  out.reserve(src.size());
  qcf::Diagnostics diags;

  auto rangeOf = [&](size_t from, size_t to) {
    qcf::Range r;
    r.Filename = filename;
    // Positions are found by walking the raw token bytes, not the decoded output, which escapes
    // make shorter.
    r.Start = qcf::AdvancePos(tok.Start, src.substr(0, from), qcf::LineBreakRule::kStartsWithCR);
    r.End = qcf::AdvancePos(r.Start, src.substr(from, to - from), qcf::LineBreakRule::kStartsWithCR);
    return r;
  };
  auto fail = [&](std::string detail, size_t from, size_t to) {
    diags.Append(qcf::NewError(std::string(msg::kInvalidEscape), std::move(detail), rangeOf(from, to)));
  };

  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (quoted && c == '\\') {
      if (i + 1 >= src.size()) {
        fail(std::string(msg::kEscapeAtEnd), i, i + 1);
        break;
      }
      char sel = src[i + 1];
      switch (sel) {
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case '"': out += '"'; i += 2; continue;
        case '\\': out += '\\'; i += 2; continue;
        case 'u':
        case 'U': {
          const size_t want = sel == 'u' ? 4 : 8;
          size_t j = i + 2;
          uint32_t cp = 0;
          while (j < src.size() && j - (i + 2) < want && hexValue(src[j]) >= 0) {
            cp = cp * 16 + static_cast<uint32_t>(hexValue(src[j]));
            ++j;
          }
          if (j - (i + 2) < want) {
            fail(std::string(sel == 'u' ? msg::kEscapeU4 : msg::kEscapeU8), i, j);
            out.append(src.substr(i + 1, j - (i + 1)));
            i = j;
            continue;
          }
          // Surrogates and values above the Unicode range are reported and add nothing to the
          // output.
          if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04x", cp);
            fail(common::Sprintf(msg::kEscapeCannotEncode, hex), i, j);
          } else {
            appendUTF8(out, cp);
          }
          i = j;
          continue;
        }
        default: {
          UChar32 cp;
          // Decodes a whole character, so an unknown non-ASCII selector is quoted and kept in full
          // rather than cut after one byte.
          int len = utf8At(src, i + 1, &cp);
          std::string_view selector = src.substr(i + 1, len);
          fail(common::Sprintf(msg::kEscapeBadSelector, selector), i, i + 1 + len);
          out.append(selector);
          i += 1 + len;
          continue;
        }
      }
    }
    if ((c == '$' || c == '%') && i + 2 < src.size() && src[i + 1] == c && src[i + 2] == '{') {
      out += c;
      out += '{';
      i += 3;
      continue;
    }
    // A plain run up to the next byte that may start a special sequence.
    size_t j = i + 1;
    while (j < src.size() && src[j] != '$' && src[j] != '%' && !(quoted && src[j] == '\\')) ++j;
    // The run includes the byte at i whatever it is, so a lone `$` or `%` is copied and the loop
    // always moves on.
    out.append(src.substr(i, j - i));
    i = j;
  }
  return {std::move(out), std::move(diags)};
}

}  // namespace qcfsyntax
