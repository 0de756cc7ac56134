/*
 * Turns native-syntax text into body, expression and template trees by recursive descent over a
 * complete token list. Each entry point at the end lexes its input, runs one Parser and returns a
 * result with the lexer's and the parser's diagnostics, even for broken input. Body methods call
 * the expression methods, these call the template methods for strings, and interpolations lead
 * back into expressions. They share one read position, a stack that says whether line breaks
 * count, a depth counter and a recovery flag that stays set once raised. Composite nodes are built
 * children first and then sealed, which records their height.
 */
#include "qcf/qcfsyntax/parser.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "common/status.h"
#include "qcf/diagnostic_limit.h"
#include "qcf/didyoumean.h"
#include "qcf/qcfsyntax/messages.h"
#include "qcf/qcfsyntax/scanner.h"
#include "common/textfmt.h"
#include "qcf/textseg.h"
#include "qcf/tree_arena.h"
#include "value/value.h"

namespace qcfsyntax {
namespace {

using qcf::Range;
using qcf::RangeBetween;

// Marks prev_ as "no token read yet". No real index reaches this value, so prevRange() can tell
// the start of the input from token 0.
constexpr size_t kNone = static_cast<size_t>(-1);

// Words such as `for`, `in` and `if` arrive as plain identifiers and get their meaning from the
// place where this test is made. Elsewhere they are ordinary names: in `x = in` the value is a
// reference to a variable `in`.
bool isKeyword(const Token& tok, std::string_view word) { return tok.Type == TokenIdent && tok.Bytes == word; }

// From the start of `start` to the end of token `end`, without making the
// token's range first.
Range RangeBetween(const Range& start, const Token& end) { return Range{start.Filename, start.Start, end.End}; }

// Zero-length ranges give a position to things that have no text of their own, such as the empty
// branch of an `if` directive or the end of a body.
Range emptyRangeAtStart(const Range& r) { return Range{r.Filename, r.Start, r.Start}; }
Range emptyRangeAtEnd(const Range& r) { return Range{r.Filename, r.End, r.End}; }

// Unicode white space trimming for the template strip markers.
std::string trimLeftSpace(const std::string& s) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t next = i;
    UChar32 c;
    // U8_NEXT moves `next` past one whole code point and sets `c` negative for malformed UTF-8.
    // Bad bytes therefore count as text and end the trimming, and a multi-byte space is removed
    // entirely or not at all.
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return s.substr(i);
}

std::string trimRightSpace(const std::string& s) {
  int32_t end = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    // U8_PREV steps back to the start of the code point before `prev`. For an `a` followed by a
    // space and a line break, `end` goes from 3 to 2 to 1 and stops there, because `a` is not
    // white space.
    U8_PREV(p, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(0, end);
}

// An empty string also counts as all space, so callers that care about the difference must test
// for it themselves.
bool isAllSpace(const std::string& s) { return trimLeftSpace(s).empty(); }

// Intermediate template tokens, built before the template tree.
struct TemplateToken {
  // The kind decides which other fields hold something. kEndCtrl covers `else`, `endif` and
  // `endfor`, which buildIf() and buildFor() tell apart by Val. kEnd closes the list and gives a
  // place to errors about directives that were left open.
  enum Kind { kLiteral, kInterp, kIf, kFor, kEndCtrl, kEnd };
  Kind kind = kLiteral;
  std::string Val;           // literal text; control name for kEndCtrl
  NodePtr Expr;              // interpolation, if condition, for collection
  std::string KeyVar, ValVar;
  Range SrcRange;
};

// One instance parses one token list. Its methods keep references to tokens across further reads,
// which works because toks_ does not change after the constructor. The finish... methods expect
// that their caller has already consumed some of the leading tokens, so check the read position
// before calling one from a new place.
class Parser {
 public:
  // Members are initialised in the order of their declaration, so filename_ and toks_ must stay
  // declared before firstRange_, which reads both. The list must hold at least one token, and
  // firstRange_ is taken before the comments are dropped.
  Parser(Tokens toks, const qcf::FileName& filename)
      : filename_(filename), toks_(std::move(toks)), firstRange_(toks_.front().RangeIn(filename_)) {
    // A line comment swallows the line break that ends an item, so where line
    // breaks matter it stands for one; where they do not, both are skipped.
    // Other comments are never read: they leave the list here, so that peeking
    // only has line breaks to skip.
    size_t kept = 0;
    for (auto& t : toks_) {
      if (t.Type == TokenComment) {
        if ((t.Bytes[0] == '#' || t.Bytes[1] == '/') && t.Bytes.back() == '\n') {
          t.Type = TokenNewline;
        } else {
          continue;
        }
      }
      if (&toks_[kept] != &t) toks_[kept] = t;
      ++kept;
    }
    // The end token is kept as the last one. peekIndex(), staticStepsAhead() and the recovery
    // loops have no bounds checks and rely on it to stop.
    toks_.resize(kept);
  }

  // Reported problems, bounded per file; size() counts the dropped ones too.
  qcf::DiagnosticLimiter diags;

  // A new tree node from this parse's arena.
  template <typename T>
  std::shared_ptr<T> make() {
    return arena_.get()->Make<T>();
  }

  // --- token access

  Range rangeOf(const Token& tok) const { return Range{filename_, tok.Start, tok.End}; }

  // Looks past line breaks where they do not count, but leaves them unread, so a later change of
  // mode can make them visible again. parseObjectCons() needs this after it has looked for `for`
  // across line breaks.
  const Token& peek() { return toks_[peekIndex()]; }

  const Token& read() {
    size_t j = peekIndex();
    prev_ = j;
    // The end token is not stepped over: reading there returns it again. Callers need no bounds
    // check, but a loop that reads tokens must test for TokenEOF or it will not finish.
    pos_ = toks_[j].Type == TokenEOF ? j : j + 1;
    return toks_[j];
  }

  // Before the first read this falls back to the first scanned token, so the body of a whole file
  // starts there, a leading comment included.
  Range prevRange() const { return prev_ == kNone ? firstRange_ : rangeOf(toks_[prev_]); }

  // Brackets, parentheses and templates push false so that their content may span lines; object
  // constructors push true because a line break ends an item there. newlines_ repeats the top of
  // the stack for peekIndex(), so the two must change together.
  void pushNewlines(bool include) {
    nl_.push_back(include);
    newlines_ = include;
  }
  void popNewlines() {
    // The bottom entry is the parser's starting mode and has to stay. A pop without its push is a
    // mistake in the parser and not in the input, so it aborts instead of giving a diagnostic.
    if (nl_.size() <= 1) common::Abort("newline mode stack underflow");
    nl_.pop_back();
    newlines_ = nl_.back();
  }
  bool newlineStackBalanced() const { return nl_.size() == 1; }

  // `subject` is the exact place of the problem; `context`, when given, is a wider range around
  // it, for instance from an opening bracket to the bad token.
  void error(const msg::Text& text, const Range& subject, std::optional<Range> context = std::nullopt) {
    diags.Append(qcf::NewError(std::string(text.summary), std::string(text.detail), subject, std::move(context)));
  }
  void error(std::string summary, std::string detail, const Range& subject,
             std::optional<Range> context = std::nullopt) {
    diags.Append(qcf::NewError(std::move(summary), std::move(detail), subject, std::move(context)));
  }

  // --- recovery

  // Reads up to and including the `end` token at nesting level 0 (or EOF);
  // returns the range of the last token read.
  Range recover(TokenType end) {
    // The caller names the closer and the opener is derived from it, so that nested pairs are
    // skipped whole. When looking for `)` in `g(x) + 1) z`, the `(` raises `nest` to 1, the first
    // `)` brings it back to 0 and the second one returns.
    recovery_ = true;
    TokenType opener = TokenNil;
    switch (end) {
      case TokenCParen: opener = TokenOParen; break;
      case TokenCBrack: opener = TokenOBrack; break;
      case TokenCBrace: opener = TokenOBrace; break;
      case TokenCQuote: opener = TokenOQuote; break;
      case TokenCHeredoc: opener = TokenOHeredoc; break;
      default: break;
    }
    int nest = 0;
    for (;;) {
      const Token& t = read();
      // Template sequences have two openers, `${` and `%{`, for one closer. They do not fit in the
      // single `opener`, which stays TokenNil for them, and are matched here instead.
      const bool opens = t.Type == opener || (end == TokenTemplateSeqEnd && (t.Type == TokenTemplateInterp ||
                                                                           t.Type == TokenTemplateControl));
      if (opens && opener != TokenNil) {
        ++nest;
      } else if (opens) {
        ++nest;
      } else if (t.Type == end) {
        if (nest == 0) return rangeOf(t);
        --nest;
      } else if (t.Type == TokenEOF) {
        // The closer never came. The end token stays current, so the enclosing loops meet it too
        // and can finish.
        return rangeOf(t);
      }
    }
  }

  // Skips to the next `opener` and then past its matching closer.
  Range recoverOver(TokenType opener, TokenType closer) {
    // Used when the name of a call is broken: in `a::5(x, y)` the scan stops at `(`, reads it, and
    // recover() then starts inside the parentheses at nesting level 0.
    recovery_ = true;
    for (;;) {
      const Token& t = peek();
      if (t.Type == TokenEOF) return rangeOf(read());
      if (t.Type == opener) break;
      read();
    }
    read();
    return recover(closer);
  }

  // Skips the rest of a broken body item: up to a line break outside any
  // bracket, or the end of the file.
  void recoverAfterBodyItem() {
    // This must run where line breaks count, as they do in bodies, since read() would otherwise
    // pass over the break it waits for. Openers met on the way are kept in `open`, so a break
    // inside a still open `[` does not end the item.
    recovery_ = true;
    std::vector<TokenType> open;
    for (;;) {
      const Token& t = read();
      switch (t.Type) {
        case TokenOBrace:
        case TokenOBrack:
        case TokenOParen:
        case TokenOQuote:
        case TokenOHeredoc:
        case TokenTemplateInterp:
        case TokenTemplateControl:
          open.push_back(t.Type);
          break;
        case TokenCBrace: popTo(open, {TokenOBrace}); break;
        case TokenCBrack: popTo(open, {TokenOBrack}); break;
        case TokenCParen: popTo(open, {TokenOParen}); break;
        case TokenCQuote: popTo(open, {TokenOQuote}); break;
        case TokenCHeredoc: popTo(open, {TokenOHeredoc}); break;
        case TokenTemplateSeqEnd: popTo(open, {TokenTemplateInterp, TokenTemplateControl}); break;
        case TokenNewline:
          if (open.empty()) return;
          break;
        case TokenEOF:
          return;
        default:
          break;
      }
    }
  }

  static void popTo(std::vector<TokenType>& open, std::initializer_list<TokenType> openers) {
    // Searches from the innermost opener outwards. A closer without an opener is ignored, as its
    // opener may have been read before recovery began. In `[ ( ]` the `]` finds the `[` and drops
    // the `(` with it, so one forgotten `)` cannot hide the line break that ends the item.
    auto it = std::find_first_of(open.rbegin(), open.rend(), openers.begin(), openers.end());
    if (it == open.rend()) return;
    // base() of a reverse iterator points one element behind the one it denotes, so
    // next(it).base() is the found opener itself. The erase takes it and everything opened after
    // it.
    open.erase(std::next(it).base(), open.end());
  }

  // The flag is not cleared during a parse, so it only says that something went wrong at some
  // point, and it silences many follow-on errors. To learn whether the latest sub-parse failed,
  // callers also compare diags.size() with a mark taken before it.
  bool inRecovery() const { return recovery_; }
  void setRecovery() { recovery_ = true; }

  // --- nesting limits

  struct DepthGuard {
    // Counts the guarded calls that are active at the moment. The destructor takes the count back
    // on early returns as well.
    explicit DepthGuard(Parser& p) : p_(p) { ++p_.depth_; }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  // The range is only made once the depth is exceeded: most calls pass a
  // token or node whose range would otherwise be built for nothing.
  bool tooDeep(const Token& at) { return depth_ > kMaxNestingDepth && tooDeep(rangeOf(at)); }
  bool tooDeep(const NodePtr& at) { return depth_ > kMaxNestingDepth && tooDeep(at->Range()); }
  // Tests again because callers with a ready range come straight here. The guard has already
  // counted the current call, so a depth equal to kMaxNestingDepth still passes and the next level
  // fails.
  bool tooDeep(const Range& at) {
    if (depth_ <= kMaxNestingDepth) return false;
    reportTooDeep(at);
    return true;
  }

  void reportTooDeep(const Range& at) {
    // Deep input can pass the limit in many places, so the problem is reported once per parse. The
    // flag is raised each time, which quiets the follow-on errors from tokens left behind.
    if (!reportedDeep_) {
      reportedDeep_ = true;
      error(std::string(msg::kTooDeep.summary), common::Sprintf(msg::kTooDeep.detail, kMaxNestingDepth), at);
    }
    recovery_ = true;
  }

  // The node keeps the height 1 of a leaf, so a tree that was cut here can be built upon without
  // hitting the limit again at once.
  NodePtr syntaxError(const Range& rng) {
    auto e = make<ExprSyntaxError>();
    e->Placeholder = value::DynamicVal();
    e->SrcRange = rng;
    return e;
  }

  // Records the subtree height; an over-tall tree becomes a syntax error so
  // that later walks and the tree's destruction stay shallow.
  NodePtr seal(std::shared_ptr<Node> node) {
    // Call this last, when children and ranges are set, because it asks the node for both. Leaves
    // get 1; in `a + b + c` the inner sum gets 2 and the outer one 3. Optional children may be
    // null and count as 0.
    int h = 0;
    node->WalkChildren([&](const NodePtr& c) { h = std::max(h, c ? c->Height() : 0); });
    // A chain of left-associative operators grows one level per operator without deeper calls, so
    // the depth counter does not notice it. This test does.
    if (h + 1 > kMaxNestingDepth) {
      reportTooDeep(node->Range());
      return syntaxError(node->Range());
    }
    node->SetHeight(h + 1);
    return node;
  }

  // The string value of a literal text. Values are immutable, so one text
  // written many times in a file (tags, names, separators) shares one value.
  value::Value stringValue(const std::string& text) {
    // One lookup serves both cases: try_emplace leaves an existing entry alone, and `added` tells
    // that the mapped value is still the default one and has to be made.
    auto [it, added] = strings_.try_emplace(text);
    if (added) it->second = value::StringVal(text);
    return it->second;
  }

  // A literal needs no seal(), since nodes start with the height of a leaf. With a dynamic value
  // it marks a place whose real value could not be parsed.
  NodePtr literal(value::Value v, Range rng) {
    auto lit = make<LiteralValueExpr>();
    lit->Val = std::move(v);
    lit->SrcRange = std::move(rng);
    return lit;
  }

  // ===== Structure =====

  // Body = { Attribute | Block | Newline } end
  std::shared_ptr<Body> parseBody(TokenType end) {
    DepthGuard guard(*this);
    auto body = make<Body>();
    // For a block this is the `{` just read; for a file nothing has been read yet and the first
    // token's range comes back.
    Range start = prevRange();
    Range endRange;
    // Nested blocks recurse from here through parseBodyItem() and finishParsingBodyBlock(), so the
    // depth is checked on each body. A body past the limit is skipped up to its closer and
    // returned empty, not null.
    if (tooDeep(peek())) {
      endRange = recover(end);
      body->SrcRange = RangeBetween(start, endRange);
      body->EndRange = emptyRangeAtEnd(endRange);
      return body;
    }
    for (;;) {
      const Token& next = peek();
      // `end` is TokenEOF for a file and `}` for a block. Testing it first lets both end normally,
      // with the closer consumed.
      if (next.Type == end) {
        endRange = rangeOf(read());
        break;
      }
      if (next.Type == TokenNewline) {
        read();
        continue;
      }
      if (next.Type == TokenIdent) {
        BodyItem item = parseBodyItem();
        if (item.attr) {
          auto existing = body->Attributes.find(item.attr->Name);
          // The first definition wins. A repeated name is reported at its own place, with the
          // first place in the message, and is not stored. Blocks may repeat and are kept in
          // source order.
          if (existing != body->Attributes.end()) {
            error(std::string(msg::kAttributeRedefined.summary),
                  common::Sprintf(msg::kAttributeRedefined.detail, item.attr->Name,
                               existing->second->NameRange.String()),
                  item.attr->NameRange);
          } else {
            body->Attributes.emplace(item.attr->Name, item.attr);
          }
        } else if (item.block) {
          body->Blocks.push_back(item.block);
        }
        // A failed item comes back with neither pointer set, but parseBodyItem() has already
        // skipped to the next line, so the loop can just go on.
        continue;
      }
      const Token& bad = read();
      if (!inRecovery()) {
        if (bad.Type == TokenOQuote) {
          error(msg::kQuotedArgName, rangeOf(bad));
        } else if (bad.Type == TokenEOF) {
          // Points at the start of the body, because the end of the input would not show which
          // block was left open.
          error(msg::kUnclosedBlock, start);
        } else {
          error(msg::kArgOrBlockRequired, rangeOf(bad));
        }
      }
      // Taken before recover() reads on, so the range of the body ends at the offending token and
      // not at a closer found later.
      endRange = prevRange();
      if (bad.Type != TokenEOF && bad.Type != end) recover(end);
      break;
    }
    body->SrcRange = RangeBetween(start, endRange);
    body->EndRange = emptyRangeAtEnd(endRange);
    return body;
  }

  struct BodyItem {
    AttributePtr attr;
    BlockPtr block;
  };

  // BodyItem = Ident "=" Expression Newline | Ident { Label } "{" Body "}" Newline
  BodyItem parseBodyItem() {
    // The token after the name decides: `a = 1` is an argument, while `b {`, `b "x" {` and `b x {`
    // are blocks.
    const Token& ident = read();
    const Token& next = peek();
    if (next.Type == TokenEqual) return {finishParsingBodyAttribute(ident, false), nullptr};
    if (next.Type == TokenIdent || next.Type == TokenOQuote || next.Type == TokenOBrace) {
      return {nullptr, finishParsingBodyBlock(ident)};
    }
    Range identRange = rangeOf(ident);
    recoverAfterBodyItem();
    error(msg::kArgOrBlockRequiredEquals, identRange);
    return {};
  }

  AttributePtr finishParsingBodyAttribute(const Token& identTok, bool singleLine) {
    Range nameRange = rangeOf(identTok);
    std::string name(identTok.Bytes);
    Range equalsRange = rangeOf(read());
    // size() keeps growing even when the limiter drops diagnostics, so comparing it with this mark
    // still works after the limit has been reached.
    size_t mark = diags.size();
    NodePtr expr = parseExpression();
    auto attr = make<Attribute>();
    attr->Name = std::move(name);
    attr->Expr = expr;
    attr->NameRange = nameRange;
    attr->EqualsRange = equalsRange;
    // The expression broke off. The attribute is returned all the same, so its name stays known,
    // with a range up to the last token read. Without the comparison with the mark, one early
    // problem would send every later argument down this path, as the flag stays set.
    if (inRecovery() && diags.size() > mark) {
      attr->SrcRange = RangeBetween(nameRange, prevRange());
      recoverAfterBodyItem();
      return attr;
    }
    attr->SrcRange = RangeBetween(nameRange, expr->Range());
    // In a one-line block a `}` follows instead of a line break, and finishParsingBodyBlock()
    // checks for that. The end of the input is accepted in place of the last line break.
    if (!singleLine) {
      const Token& end = peek();
      if (end.Type == TokenNewline) {
        read();
      } else if (end.Type != TokenEOF) {
        if (!inRecovery()) {
          const msg::Text& text = end.Type == TokenComma ? msg::kCommaAfterArg : msg::kMissingNewlineAfterArg;
          error(text, rangeOf(end), RangeBetween(nameRange, end));
        }
        recoverAfterBodyItem();
      }
    }
    return attr;
  }

  BlockPtr finishParsingBodyBlock(const Token& typeTok) {
    auto block = make<Block>();
    block->Type = std::string(typeTok.Bytes);
    block->TypeRange = rangeOf(typeTok);
    // Quoted and bare labels both end up as plain strings, and LabelRanges gets one entry per
    // label in the same order. `a "b" c {` gives the labels `b` and `c`.
    for (;;) {
      const Token& t = peek();
      if (t.Type == TokenOBrace) {
        block->OpenBraceRange = rangeOf(read());
        break;
      }
      if (t.Type == TokenOQuote) {
        auto [label, labelRange] = parseQuotedStringLiteral();
        block->Labels.push_back(std::move(label));
        block->LabelRanges.push_back(labelRange);
        continue;
      }
      if (t.Type == TokenIdent) {
        const Token& labelTok = read();
        block->Labels.emplace_back(labelTok.Bytes);
        block->LabelRanges.push_back(rangeOf(labelTok));
        continue;
      }
      std::string_view detail;
      if (t.Type == TokenEqual) {
        detail = msg::kBlockDefEquals;
      } else if (t.Type == TokenNewline) {
        detail = msg::kBlockDefNewline;
      } else if (!inRecovery()) {
        detail = msg::kBlockDefOther;
      }
      // `detail` is empty only for an unexpected token met during recovery, which is then passed
      // over in silence.
      if (!detail.empty()) {
        error(std::string(msg::kInvalidBlockDefinition), std::string(detail), rangeOf(t),
              RangeBetween(block->TypeRange, t));
      }
      recoverAfterBodyItem();
      // A broken header still gets an empty body, so that code reading the block finds no null.
      // The parts that were not found borrow the range of the block type.
      auto empty = make<Body>();
      empty->SrcRange = block->TypeRange;
      empty->EndRange = block->TypeRange;
      block->Body = empty;
      block->OpenBraceRange = block->TypeRange;
      block->CloseBraceRange = block->TypeRange;
      return block;
    }

    const Token& first = peek();
    // A line break, `}` or the end of the input after `{` selects the full form, so `b {}` is an
    // empty full body. Other content on the same line, as in `b { a = 1 }`, selects the form that
    // holds a single argument.
    if (first.Type == TokenNewline || first.Type == TokenEOF || first.Type == TokenCBrace) {
      block->Body = parseBody(TokenCBrace);
    } else {
      block->Body = parseSingleAttrBody();
      const Token& t = peek();
      if (t.Type == TokenCBrace) {
        read();
      } else {
        if (t.Type == TokenComma) {
          error(std::string(msg::kInvalidSingleArgBlock), std::string(msg::kSingleArgComma), rangeOf(t));
        } else if (t.Type == TokenNewline) {
          error(std::string(msg::kInvalidSingleArgBlock), std::string(msg::kSingleArgNewline), rangeOf(t));
        } else if (!inRecovery()) {
          if (t.Type == TokenEOF) {
            error(msg::kUnclosedBlock, block->OpenBraceRange, RangeBetween(block->TypeRange, block->OpenBraceRange));
          } else {
            error(std::string(msg::kInvalidSingleArgBlock), std::string(msg::kSingleArgOther), rangeOf(t));
          }
        }
        // Reads on to the block's own `}`, because prevRange() below takes the last token read as
        // the closing brace.
        recover(TokenCBrace);
      }
    }
    block->CloseBraceRange = prevRange();
    const Token& after = peek();
    if (after.Type == TokenNewline) {
      read();
    } else if (after.Type != TokenEOF) {
      if (!inRecovery()) {
        error(msg::kMissingNewlineAfterBlock, rangeOf(after), RangeBetween(block->TypeRange, after));
      }
      recoverAfterBodyItem();
    }
    return block;
  }

  // SingleAttrBody = Ident "=" Expression   (inside `block { ... }` on one line)
  BodyPtr parseSingleAttrBody() {
    auto body = make<Body>();
    // Until an argument has been parsed the body has the place of the `{`, so the early returns
    // below still give it a usable range. The closing `}` is left to the caller.
    body->SrcRange = prevRange();
    body->EndRange = emptyRangeAtEnd(prevRange());
    const Token& first = peek();
    if (first.Type != TokenIdent) {
      Range at = rangeOf(first);
      recoverAfterBodyItem();
      error(msg::kArgOrBlockRequired, at);
      return body;
    }
    const Token& ident = read();
    const Token& next = peek();
    if (next.Type == TokenEqual) {
      AttributePtr attr = finishParsingBodyAttribute(ident, true);
      body->Attributes.emplace(attr->Name, attr);
      body->SrcRange = attr->SrcRange;
      body->EndRange = emptyRangeAtEnd(attr->SrcRange);
      return body;
    }
    Range identRange = rangeOf(ident);
    std::string name(ident.Bytes);
    // These tokens would begin a nested block, which the one-line form does not take, so they get
    // a message that names the item.
    if (next.Type == TokenOQuote || next.Type == TokenOBrace || next.Type == TokenIdent) {
      Range subject = RangeBetween(identRange, next);
      recoverAfterBodyItem();
      error(std::string(msg::kSingleArgOnly.summary), common::Sprintf(msg::kSingleArgOnly.detail, name), subject);
      return body;
    }
    recoverAfterBodyItem();
    error(msg::kArgOrBlockRequiredEquals, identRange);
    return body;
  }

  // QuotedString = OQuote { QuotedLit } CQuote   (no template sequences)
  std::pair<std::string, Range> parseQuotedStringLiteral() {
    // Block labels and the index keys of ParseTraversalAbs() must be known without evaluation, so
    // this returns the decoded text and not a node.
    const Token& open = read();
    Range openRange = rangeOf(open);
    if (open.Type != TokenOQuote) {
      error(std::string(msg::kInvalidStringLiteral), std::string(msg::kStringLitRequired), openRange);
      return {"", openRange};
    }
    std::string text;
    for (;;) {
      const Token& t = read();
      switch (t.Type) {
        case TokenCQuote:
          return {text, RangeBetween(openRange, t)};
        case TokenQuotedLit: {
          // A string may arrive in several literal tokens; each is decoded by itself and appended.
          auto [part, partDiags] = ParseStringLiteralToken(t, filename_);
          diags.Extend(partDiags);
          text += part;
          break;
        }
        case TokenTemplateInterp:
        case TokenTemplateControl: {
          // The sequence is reported and shown in the text as `${ ... }` or `%{ ... }`, and
          // reading goes on behind its `}`. The rest of the string is still collected.
          std::string sign = t.Type == TokenTemplateInterp ? "$" : "%";
          error(std::string(msg::kInvalidStringLiteral), common::Sprintf(msg::kStringLitTemplateSeq, sign, sign, sign),
                rangeOf(t), RangeBetween(openRange, t));
          text += sign + "{ ... }";
          recover(TokenTemplateSeqEnd);
          break;
        }
        case TokenEOF:
          error(msg::kUnterminatedStringLit, rangeOf(t), RangeBetween(openRange, t));
          return {text, RangeBetween(openRange, t)};
        case TokenBadUTF8:
          break;  // already reported by the lexer
        default: {
          Range bad = rangeOf(t);
          error(std::string(msg::kInvalidStringLiteral), std::string(msg::kStringLitBadItem), bad,
                RangeBetween(openRange, bad));
          Range end = recover(TokenCQuote);
          return {text, RangeBetween(openRange, end)};
        }
      }
    }
  }

  // ===== Expressions =====

  // Expression = Conditional
  NodePtr parseExpression() {
    DepthGuard guard(*this);
    // Nothing is consumed here, so the caller has to skip ahead to its own closer.
    if (tooDeep(peek())) return syntaxError(rangeOf(peek()));
    return parseTernaryConditional();
  }

  // Conditional = Binary(or) [ "?" Expression ":" Expression ]
  NodePtr parseTernaryConditional() {
    size_t mark = diags.size();
    NodePtr cond = parseBinaryOps(0);
    if (inRecovery() && diags.size() > mark) return cond;
    if (peek().Type != TokenQuestion) return cond;
    read();
    mark = diags.size();
    // Both branches are full expressions, which makes the operator group to the right: `a ? b : c
    // ? d : e` is read as `a ? b : (c ? d : e)`.
    NodePtr trueExpr = parseExpression();
    // A failed branch gives up the conditional and returns the condition alone. The caller notices
    // the failure through its own mark.
    if (inRecovery() && diags.size() > mark) return cond;
    const Token& colon = peek();
    if (colon.Type != TokenColon) {
      // The recovery flag is not raised here, so the caller still judges the next token in the
      // ordinary way; a line break there ends the argument as usual.
      error(msg::kMissingFalseExpr, rangeOf(colon), RangeBetween(cond->Range(), rangeOf(colon)));
      return cond;
    }
    read();
    mark = diags.size();
    NodePtr falseExpr = parseExpression();
    if (inRecovery() && diags.size() > mark) return cond;
    auto node = make<ConditionalExpr>();
    node->Condition = cond;
    node->TrueResult = trueExpr;
    node->FalseResult = falseExpr;
    node->SrcRange = RangeBetween(cond->Range(), falseExpr->Range());
    return seal(node);
  }

  // Levels run from 0, the loosest, to 5, the tightest. A new level needs a case in binaryOp() and
  // a change of this constant, where parseBinaryOps() starts.
  static constexpr int kTightestBinaryLevel = 5;
  static const Operation* binaryOp(int level, TokenType type) {
    switch (level) {
      case 0: return type == TokenOr ? &OpLogicalOr() : nullptr;
      case 1: return type == TokenAnd ? &OpLogicalAnd() : nullptr;
      case 2:
        if (type == TokenEqualOp) return &OpEqual();
        if (type == TokenNotEqual) return &OpNotEqual();
        return nullptr;
      case 3:
        if (type == TokenGreaterThan) return &OpGreaterThan();
        if (type == TokenGreaterThanEq) return &OpGreaterThanOrEqual();
        if (type == TokenLessThan) return &OpLessThan();
        if (type == TokenLessThanEq) return &OpLessThanOrEqual();
        return nullptr;
      case 4:
        if (type == TokenPlus) return &OpAdd();
        if (type == TokenMinus) return &OpSubtract();
        return nullptr;
      case 5:
        if (type == TokenStar) return &OpMultiply();
        if (type == TokenSlash) return &OpDivide();
        if (type == TokenPercent) return &OpModulo();
        return nullptr;
      default: return nullptr;
    }
  }

  // Binary(n) = Binary(n+1) { op(n) Binary(n+1) }, folding to the left.
  // The levels from the tightest up to `level`, each a left-associative
  // loop over the result of the tighter ones: the same tree as one recursive
  // call per level, without six calls and peeks per operand.
  NodePtr parseBinaryOps(int level) {
    NodePtr lhs = parseUnaryOp();
    // In `1 + 2 * 3`, level 5 finds no operator after the 1, then level 4 takes the `+` and reads
    // its right side from level 5 up, which gives `2 * 3`. In `1 - 2 - 3` that right side stops
    // before the second `-`, so the inner loop takes it next and builds `(1 - 2) - 3`.
    for (int l = kTightestBinaryLevel; l >= level; --l) {
      for (;;) {
        const Operation* op = binaryOp(l, peek().Type);
        if (op == nullptr) break;
        read();
        size_t mark = diags.size();
        // The right side accepts only tighter operators. From level 5 this asks for level 6, where
        // the loop does not run, and gets a single unary operand.
        NodePtr rhs = parseBinaryOps(l + 1);
        // The operator and its broken right side are dropped and the left side stands for the
        // whole. This leaves the current level only; looser levels still look at the next token.
        if (inRecovery() && diags.size() > mark) break;
        auto node = make<BinaryOpExpr>();
        // The range has to be made first, since the moves below empty `lhs` and `rhs`.
        node->SrcRange = RangeBetween(lhs->Range(), rhs->Range());
        node->LHS = std::move(lhs);
        node->Op = op;
        node->RHS = std::move(rhs);
        lhs = seal(node);
      }
    }
    return lhs;
  }

  // Unary = ("-" | "!") Unary | Term { Postfix }
  NodePtr parseUnaryOp() {
    const Token& t = peek();
    if (t.Type != TokenMinus && t.Type != TokenBang) return parseExpressionWithTraversals();
    // A run of signs such as `!!!x` recurses here without passing through parseExpression(), so it
    // needs a guard of its own.
    DepthGuard guard(*this);
    Range symbol = rangeOf(read());
    if (tooDeep(symbol)) return syntaxError(symbol);
    // `t` still refers to the sign: reading moves the position, not the tokens.
    const Operation* op = t.Type == TokenMinus ? &OpNegate() : &OpLogicalNot();
    // Postfix steps belong to the operand and binary operators do not: `-a.b` negates `a.b`, and
    // `-a + b` is `(-a) + b`.
    NodePtr operand = parseUnaryOp();
    auto node = make<UnaryOpExpr>();
    node->Op = op;
    node->Val = operand;
    node->SymbolRange = symbol;
    node->SrcRange = RangeBetween(symbol, operand->Range());
    return seal(node);
  }

  NodePtr parseExpressionWithTraversals() {
    NodePtr term = parseExpressionTerm();
    // Moving the term leaves one owner, which is the condition for appendStep() to extend a
    // traversal in place.
    return parseExpressionTraversals(std::move(term));
  }

  // Appends a static step to a traversal expression, or starts one. A
  // traversal node that only the caller holds grows in place: copying it per
  // step would make a chain quadratic and leave dead nodes in the arena.
  NodePtr appendStep(const NodePtr& from, qcf::Traverser step, const Range& stepRange) {
    // A count of one means that the caller's variable is the sole owner and nobody else can see
    // the change. Shared nodes are copied further down.
    if (from.use_count() == 1) {
      if (auto* scope = dynamic_cast<const ScopeTraversalExpr*>(from.get())) {
        grow(const_cast<ScopeTraversalExpr&>(*scope), std::move(step), stepRange);
        return from;
      }
      if (auto* rel = dynamic_cast<const RelativeTraversalExpr*>(from.get())) {
        grow(const_cast<RelativeTraversalExpr&>(*rel), std::move(step), stepRange);
        return from;
      }
    }
    if (auto scope = std::dynamic_pointer_cast<const ScopeTraversalExpr>(from)) {
      auto node = make<ScopeTraversalExpr>();
      node->Traversal = scope->Traversal;
      node->Traversal.Steps.push_back(std::move(step));
      node->SrcRange = RangeBetween(scope->SrcRange, stepRange);
      return node;
    }
    // Extends the traversal from its original source instead of wrapping it, so `f().a.b` is one
    // node with two steps and not two nested nodes.
    if (auto rel = std::dynamic_pointer_cast<const RelativeTraversalExpr>(from)) {
      auto node = make<RelativeTraversalExpr>();
      node->Source = rel->Source;
      node->Traversal = rel->Traversal;
      node->Traversal.Steps.push_back(std::move(step));
      node->SrcRange = RangeBetween(rel->SrcRange, stepRange);
      return seal(node);
    }
    // The first step after something that is not a traversal, such as a call or parentheses: in
    // `f().a` the call becomes the source and `.a` the only step so far.
    auto node = make<RelativeTraversalExpr>();
    node->Source = from;
    node->Traversal.Steps.push_back(std::move(step));
    node->SrcRange = RangeBetween(from->Range(), stepRange);
    return seal(node);
  }

  // Nodes are built non-const by this parser, so a node it alone holds may
  // still change.
  template <typename TraversalNode>
  static void grow(TraversalNode& node, qcf::Traverser step, const Range& stepRange) {
    // Steps are not child nodes, so the recorded height stays right and no new seal() is needed.
    node.Traversal.Steps.push_back(std::move(step));
    node.SrcRange = RangeBetween(node.SrcRange, stepRange);
  }

  value::Value numberValue(const Token& tok) {
    auto parsed = value::ParseNumberVal(tok.Bytes);
    if (!parsed.ok()) {
      error(msg::kInvalidNumber, rangeOf(tok));
      // The unknown value keeps the type number, so the parse can go on as if a number stood
      // there, and the recovery flag is not raised.
      return value::UnknownVal(value::Type::Number());
    }
    return parsed.value();
  }

  // The number of steps of the plain reference whose root was just read, so
  // that its step list is made once: `.name`, `.N`, `[N]` and `["key"]` that
  // follow directly. Only a capacity; the traversal parser decides.
  size_t staticStepsAhead() const {
    // Starts at 1 for the root itself: `a.b[0]["k"]` gives 4. Line breaks are not skipped, so a
    // chain that spans lines inside brackets merely gets a smaller reserve.
    size_t steps = 1;
    for (size_t k = pos_;;) {
      const TokenType t = toks_[k].Type;
      // Looking several tokens ahead cannot leave the list: each further token is read only if the
      // one before it had an expected type, and the end token has none of these.
      if (t == TokenDot && (toks_[k + 1].Type == TokenIdent || toks_[k + 1].Type == TokenNumberLit)) {
        k += 2;
      } else if (t == TokenOBrack && toks_[k + 1].Type == TokenNumberLit && toks_[k + 2].Type == TokenCBrack) {
        k += 3;
      } else if (t == TokenOBrack && toks_[k + 1].Type == TokenOQuote && toks_[k + 2].Type == TokenQuotedLit &&
                 toks_[k + 3].Type == TokenCQuote && toks_[k + 4].Type == TokenCBrack) {
        k += 5;
      } else {
        return steps;
      }
      ++steps;
    }
  }

  // The two halves of a dotted number used as a legacy index ("0.1").
  static std::pair<std::string, std::string> splitDotted(std::string_view bytes) {
    // Both callers have checked that there is a dot, so `find` succeeds; `0.1` gives `0` and `1`.
    size_t dot = bytes.find('.');
    return {std::string(bytes.substr(0, dot)), std::string(bytes.substr(dot + 1))};
  }

  // Postfix = "." Ident | "." Number | ".*" {...} | "[" Expression "]" | "[*]" {...}
  NodePtr parseExpressionTraversals(NodePtr from) {
    DepthGuard guard(*this);
    // A chain of `[*]` recurses through finishFullSplat() back into this method, hence the guard.
    // Past the limit the term is returned as it is and its steps stay unread.
    if (tooDeep(from)) return from;
    NodePtr ret = std::move(from);
    for (;;) {
      const Token& t = peek();
      if (t.Type == TokenDot) {
        Range dot = rangeOf(read());
        const Token& n = peek();
        if (n.Type == TokenIdent) {
          const Token& name = read();
          ret = appendStep(ret, qcf::TraverseAttr{std::string(name.Bytes), RangeBetween(dot, name)},
                           rangeOf(name));
        } else if (n.Type == TokenNumberLit) {
          const Token& num = read();
          value::Value key;
          // In `a.0.1` the text `0.1` is a single number token and not two index steps. It is
          // reported with both halves in the message, and a dynamic key takes the place of the
          // index.
          if (num.Bytes.find('.') != std::string_view::npos) {
            auto [a, b] = splitDotted(num.Bytes);
            error(std::string(msg::kLegacyIndexChain.summary), common::Sprintf(msg::kLegacyIndexChain.detail, a, b),
                  rangeOf(num));
            key = value::DynamicVal();
          } else {
            key = numberValue(num);
          }
          ret = appendStep(ret, qcf::TraverseIndex{key, RangeBetween(dot, num)}, rangeOf(num));
        } else if (n.Type == TokenStar) {
          ret = finishAttrSplat(ret, dot);
        } else {
          error(msg::kInvalidAttrName, rangeOf(n));
          setRecovery();
          // The bad token stays unread, since it may be the line break or closer that an enclosing
          // method waits for.
          ret = syntaxError(RangeBetween(ret->Range(), dot));
        }
        continue;
      }
      if (t.Type == TokenOBrack) {
        const Token& openTok = read();
        Range open = rangeOf(openTok);
        // The matching pop comes after `]` is read and before the next peek. If it came later, a
        // `.` or `[` at the start of the next line would be taken as another step of this chain.
        pushNewlines(false);
        if (peek().Type == TokenStar) {
          read();
          Range close;
          const Token& c = peek();
          if (c.Type != TokenCBrack) {
            if (!inRecovery()) error(msg::kMissingSplatClose, rangeOf(c));
            close = recover(TokenCBrack);
          } else {
            close = rangeOf(read());
          }
          popNewlines();
          ret = finishFullSplat(ret, RangeBetween(open, close));
          continue;
        }
        NodePtr key = parseExpression();
        Range close;
        const Token& c = peek();
        if (c.Type != TokenCBrack) {
          if (!inRecovery()) error(msg::kMissingIndexClose, rangeOf(c));
          close = recover(TokenCBrack);
        } else {
          close = rangeOf(read());
        }
        popNewlines();
        Range bracket = RangeBetween(open, close);
        // Constant keys become steps, so `a[0].b` and `a["k"].b` stay single static references.
        // `a[i]` becomes an IndexExpr, and so does `a[(0)]`, because the parentheses are a node of
        // their own.
        if (auto lit = std::dynamic_pointer_cast<const LiteralValueExpr>(key)) {
          ret = appendStep(ret, qcf::TraverseIndex{lit->Val, bracket}, bracket);
        } else if (auto tmpl = std::dynamic_pointer_cast<const TemplateExpr>(key); tmpl && tmpl->IsStringLiteral()) {
          auto part = std::static_pointer_cast<const LiteralValueExpr>(tmpl->Parts.front());
          ret = appendStep(ret, qcf::TraverseIndex{part->Val, bracket}, bracket);
        } else {
          auto node = make<IndexExpr>();
          node->Collection = ret;
          node->Key = key;
          node->OpenRange = open;
          node->BracketRange = bracket;
          node->SrcRange = RangeBetween(ret->Range(), close);
          ret = seal(node);
        }
        continue;
      }
      return ret;
    }
  }

  // ".*" then any ".name" / ".N" steps, applied to each element.
  NodePtr finishAttrSplat(const NodePtr& source, const Range& dot) {
    Range marker = rangeOf(read());
    Range markerRange = RangeBetween(dot, marker);
    qcf::Traversal trav;
    // The dot of the first step, if one follows; the value is used only in that case.
    Range firstRange = rangeOf(peek());
    Range lastRange = marker;
    // Only dotted steps belong to this form. `a.*.b[0]` therefore indexes the finished splat,
    // while in `a[*].b[0]` the index applies to each element.
    while (peek().Type == TokenDot) {
      Range stepDot = rangeOf(read());
      const Token& n = peek();
      if (n.Type == TokenNumberLit) {
        const Token& num = read();
        value::Value key;
        if (num.Bytes.find('.') != std::string_view::npos) {
          auto [a, b] = splitDotted(num.Bytes);
          error(std::string(msg::kLegacyIndexChainSplat.summary),
                common::Sprintf(msg::kLegacyIndexChainSplat.detail, a, b), rangeOf(num));
          key = value::DynamicVal();
        } else {
          key = numberValue(num);
        }
        trav.Steps.push_back(qcf::TraverseIndex{key, RangeBetween(stepDot, num)});
        lastRange = rangeOf(num);
        continue;
      }
      if (n.Type != TokenIdent) {
        if (!inRecovery()) {
          if (n.Type == TokenStar) {
            error(msg::kNestedSplat, rangeOf(n));
          } else {
            error(msg::kInvalidAttrName, rangeOf(n));
          }
        }
        setRecovery();
        break;
      }
      const Token& name = read();
      trav.Steps.push_back(qcf::TraverseAttr{std::string(name.Bytes), RangeBetween(stepDot, name)});
      lastRange = rangeOf(name);
    }
    // The placeholder is shared: Item holds it, and Each either is the same node or has it as its
    // source. A value set through Item is thus seen when Each is evaluated.
    auto item = make<AnonSymbolExpr>();
    item->SrcRange = markerRange;
    NodePtr each = item;
    if (!trav.empty()) {
      auto rel = make<RelativeTraversalExpr>();
      rel->Source = item;
      rel->Traversal = std::move(trav);
      rel->SrcRange = RangeBetween(firstRange, lastRange);
      each = seal(rel);
    }
    auto splat = make<SplatExpr>();
    splat->Source = source;
    splat->Each = each;
    splat->Item = item;
    splat->MarkerRange = markerRange;
    splat->SrcRange = RangeBetween(source->Range(), lastRange);
    return seal(splat);
  }

  // "[*]" then every following postfix step, applied to each element.
  NodePtr finishFullSplat(const NodePtr& source, const Range& markerRange) {
    auto item = make<AnonSymbolExpr>();
    item->SrcRange = markerRange;
    // The rest of the chain is parsed as if it followed the placeholder, so later steps, further
    // splats included, apply to each element. Without further steps the placeholder itself comes
    // back.
    NodePtr each = parseExpressionTraversals(item);
    auto splat = make<SplatExpr>();
    splat->Source = source;
    splat->Each = each;
    splat->Item = item;
    splat->MarkerRange = markerRange;
    splat->SrcRange = RangeBetween(source->Range(), each->Range());
    return seal(splat);
  }

  // Term = Number | "true" | "false" | "null" | Ident | FunctionCall | "(" Expression ")"
  //      | Template | Heredoc | Tuple | Object
  NodePtr parseExpressionTerm() {
    const Token& t = peek();
    switch (t.Type) {
      case TokenOParen: {
        Range open = rangeOf(read());
        pushNewlines(false);
        size_t mark = diags.size();
        NodePtr inner = parseExpression();
        // Here a new diagnostic is enough, even one that left the recovery flag unset. The rest up
        // to `)` is skipped and the inner expression is returned without the ParenthesesExpr
        // around it.
        if (diags.size() > mark) {
          recover(TokenCParen);
          popNewlines();
          return inner;
        }
        const Token& c = peek();
        if (c.Type != TokenCParen) {
          error(msg::kUnbalancedParens, rangeOf(c));
          setRecovery();
        }
        Range close = rangeOf(read());
        popNewlines();
        auto node = make<ParenthesesExpr>();
        node->Expression = inner;
        node->SrcRange = RangeBetween(open, close);
        return seal(node);
      }
      case TokenNumberLit: {
        const Token& num = read();
        return literal(numberValue(num), rangeOf(num));
      }
      case TokenIdent: {
        const Token& name = read();
        // These three words are tested before calls and references, so they cannot name a function
        // or a root variable. After a dot they are ordinary names, as in `a.true`.
        if (name.Bytes == "true") return literal(value::True(), rangeOf(name));
        if (name.Bytes == "false") return literal(value::False(), rangeOf(name));
        if (name.Bytes == "null") return literal(value::NullVal(value::Type::DynamicPseudoType()), rangeOf(name));
        TokenType next = peek().Type;
        if (next == TokenOParen || next == TokenDoubleColon) return finishParsingFunctionCall(name);
        auto node = make<ScopeTraversalExpr>();
        node->Traversal.Steps.reserve(staticStepsAhead());
        node->Traversal.Steps.push_back(qcf::TraverseRoot{std::string(name.Bytes), rangeOf(name)});
        node->SrcRange = rangeOf(name);
        return node;
      }
      case TokenOQuote:
      case TokenOHeredoc:
        return parseTemplateTerm();
      case TokenOBrack:
        return parseTupleCons();
      case TokenOBrace:
        return parseObjectCons();
      default: {
        if (!inRecovery()) {
          if (t.Type == TokenEOF) {
            error(msg::kMissingExpression, rangeOf(t));
          } else {
            error(msg::kInvalidExpression, rangeOf(t));
          }
        }
        setRecovery();
        // The token is left for the caller, whose closer it may be, and a dynamic literal is
        // returned so that the result is not null.
        return literal(value::DynamicVal(), rangeOf(t));
      }
    }
  }

  // FunctionCall = Ident { "::" Ident } "(" [ Expression { "," Expression } [ "," | "..." ] ] ")"
  NodePtr finishParsingFunctionCall(const Token& nameTok) {
    Range nameStart = rangeOf(nameTok);
    std::string name(nameTok.Bytes);
    Range nameEnd = nameStart;
    // The parts are joined into one string: `a::b::f(x)` calls the name `a::b::f`, and `nameEnd`
    // follows the last part.
    while (peek().Type == TokenDoubleColon) {
      read();
      const Token& n = peek();
      if (n.Type != TokenIdent) {
        Range at = rangeOf(n);
        error(msg::kMissingFunctionName, at, RangeBetween(nameStart, at));
        // This exit and the next one come before the newline mode is pushed, so they must not pop
        // it.
        recoverOver(TokenOParen, TokenCParen);
        return syntaxError(RangeBetween(nameStart, at));
      }
      const Token& part = read();
      name += "::";
      name += part.Bytes;
      nameEnd = rangeOf(part);
    }
    Range nameRange = RangeBetween(nameStart, nameEnd);
    const Token& openTok = peek();
    if (openTok.Type != TokenOParen) {
      Range at = rangeOf(openTok);
      error(msg::kMissingOpenParen, at, RangeBetween(nameStart, at));
      recoverOver(TokenOParen, TokenCParen);
      return syntaxError(RangeBetween(nameStart, at));
    }
    Range open = rangeOf(read());
    pushNewlines(false);
    auto call = make<FunctionCallExpr>();
    call->Name = std::move(name);
    call->NameRange = nameRange;
    call->OpenParenRange = open;
    Range close;
    for (;;) {
      // Ends both `f()` and a call with a trailing comma such as `f(a, b,)`, since the loop comes
      // back here after each comma.
      if (peek().Type == TokenCParen) {
        close = rangeOf(read());
        break;
      }
      size_t mark = diags.size();
      NodePtr arg = parseExpression();
      call->Args.push_back(arg);
      // The broken argument has been added already, so the call keeps what could be read.
      if (inRecovery() && diags.size() > mark) {
        close = recover(TokenCParen);
        break;
      }
      const Token& sep = peek();
      if (sep.Type == TokenCParen) {
        close = rangeOf(read());
        break;
      }
      if (sep.Type == TokenEllipsis) {
        read();
        // In `f(a, b...)` the mark applies to the last argument, so nothing but the closing `)`
        // may follow it, not even a comma.
        call->ExpandFinal = true;
        const Token& c = peek();
        if (c.Type != TokenCParen) {
          if (!inRecovery()) error(msg::kExpandNotLast, rangeOf(c));
          close = recover(TokenCParen);
        } else {
          close = rangeOf(read());
        }
        break;
      }
      if (sep.Type == TokenComma) {
        read();
        continue;
      }
      if (sep.Type == TokenEOF) {
        error(msg::kUnterminatedCall, RangeBetween(nameStart, open));
        setRecovery();
        close = rangeOf(sep);
        break;
      }
      Range at = rangeOf(sep);
      error(msg::kMissingArgSeparator, at, RangeBetween(nameStart, at));
      close = recover(TokenCParen);
      break;
    }
    popNewlines();
    call->CloseParenRange = close;
    return seal(call);
  }

  // Tuple = "[" [ Expression { "," Expression } [ "," ] ] "]" | "[" ForExpr "]"
  NodePtr parseTupleCons() {
    const Token& openTok = read();
    Range open = rangeOf(openTok);
    pushNewlines(false);
    if (isKeyword(peek(), "for")) {
      // The callee reads through the closing bracket on success and on failure, so only the
      // newline mode is left to restore.
      NodePtr node = finishParsingForExpr(open, false);
      popNewlines();
      return node;
    }
    auto tuple = make<TupleConsExpr>();
    tuple->OpenRange = open;
    Range close;
    for (;;) {
      if (peek().Type == TokenCBrack) {
        close = rangeOf(read());
        break;
      }
      size_t mark = diags.size();
      NodePtr item = parseExpression();
      tuple->Exprs.push_back(item);
      if (inRecovery() && diags.size() > mark) {
        close = recover(TokenCBrack);
        break;
      }
      const Token& n = peek();
      if (n.Type == TokenCBrack) {
        close = rangeOf(read());
        break;
      }
      if (n.Type == TokenComma) {
        read();
        continue;
      }
      if (!inRecovery()) {
        if (n.Type == TokenEOF) {
          error(msg::kUnterminatedTuple, open);
        } else {
          error(msg::kMissingItemSeparator, rangeOf(n), RangeBetween(open, n));
        }
      }
      close = recover(TokenCBrack);
      break;
    }
    popNewlines();
    tuple->SrcRange = RangeBetween(open, close);
    return seal(tuple);
  }

  // Object = "{" { Item ( Newline | "," ) } "}" | "{" ForExpr "}"
  // Item   = Expression ( "=" | ":" ) Expression
  NodePtr parseObjectCons() {
    const Token& openTok = read();
    Range open = rangeOf(openTok);
    pushNewlines(false);
    if (isKeyword(peek(), "for")) {
      NodePtr node = finishParsingForExpr(open, true);
      popNewlines();
      return node;
    }
    // The first mode let `for` be found on a later line. Without `for`, line breaks separate
    // items, so the entry is swapped for one that shows them, and a single pop at the end still
    // balances the stack.
    popNewlines();
    pushNewlines(true);
    auto object = make<ObjectConsExpr>();
    object->OpenRange = open;
    Range close;
    for (;;) {
      const Token& t = peek();
      if (t.Type == TokenNewline) {
        read();
        continue;
      }
      if (t.Type == TokenCBrace) {
        close = rangeOf(read());
        break;
      }
      // Only the first token counts: `(a) = 1` uses the value of `a` as the key, while `a = 1` has
      // the literal key `a`.
      const bool forceNonLiteral = t.Type == TokenOParen;
      size_t mark = diags.size();
      NodePtr keyExpr = parseExpression();
      auto key = make<ObjectConsKeyExpr>();
      key->Wrapped = keyExpr;
      key->ForceNonLiteral = forceNonLiteral;
      // seal() could return a syntax error node instead, but the item needs an ObjectConsKeyExpr,
      // so the height is set by hand. Left at 1, it would hide the depth of the key from the
      // parent's check.
      key->SetHeight(keyExpr->Height() + 1);
      if (inRecovery() && diags.size() > mark) {
        close = recover(TokenCBrace);
        break;
      }
      const Token& sep = peek();
      // Both separators mean the same: `{a = 1}` and `{a : 1}` give equal items.
      if (sep.Type != TokenEqual && sep.Type != TokenColon) {
        if (!inRecovery()) {
          if (sep.Type == TokenNewline || sep.Type == TokenComma) {
            error(msg::kMissingAttrValue, rangeOf(sep), RangeBetween(open, sep));
          } else if (sep.Type == TokenIdent) {
            error(msg::kMissingKVSeparatorIdent, rangeOf(sep), RangeBetween(open, sep));
          } else if (sep.Type == TokenEOF) {
            error(msg::kUnterminatedObject, open);
          } else {
            error(msg::kMissingKVSeparator, rangeOf(sep), RangeBetween(open, sep));
          }
        }
        close = recover(TokenCBrace);
        break;
      }
      read();
      mark = diags.size();
      NodePtr val = parseExpression();
      if (inRecovery() && diags.size() > mark) {
        // A value that became a syntax error node is kept with its key; other half-read values are
        // dropped together with the key.
        if (std::dynamic_pointer_cast<const ExprSyntaxError>(val)) object->Items.push_back({key, val});
        close = recover(TokenCBrace);
        break;
      }
      object->Items.push_back({key, val});
      const Token& n = peek();
      if (n.Type == TokenNewline || n.Type == TokenComma) {
        // Takes one separator. Line breaks after it are skipped at the top of the loop, so `a =
        // 1,` may end a line, but a second comma would be parsed as a key and fail.
        read();
        continue;
      }
      if (n.Type == TokenCBrace) {
        close = rangeOf(read());
        break;
      }
      if (!inRecovery()) {
        if (n.Type == TokenEOF) {
          error(msg::kUnterminatedObject, open);
        } else {
          error(msg::kMissingAttrSeparator, rangeOf(n), RangeBetween(open, n));
        }
      }
      close = recover(TokenCBrace);
      break;
    }
    popNewlines();
    object->SrcRange = RangeBetween(open, close);
    return seal(object);
  }

  // ForExpr = "for" Ident [ "," Ident ] "in" Expression ":" [ Expression "=>" ] Expression [ "..." ]
  //           [ "if" Expression ] closer
  NodePtr finishParsingForExpr(const Range& open, bool makeObject) {
    const TokenType closer = makeObject ? TokenCBrace : TokenCBrack;
    read();  // "for"
    // Abandons the half-filled node. It reads through the closer, as the normal path does, and
    // gives a dynamic literal with the whole range.
    auto fail = [&](std::string_view detail) -> NodePtr {
      const Token& t = peek();
      if (!inRecovery()) {
        error(std::string(msg::kInvalidFor), std::string(detail), rangeOf(t), RangeBetween(open, t));
      }
      Range close = recover(closer);
      return literal(value::DynamicVal(), RangeBetween(open, close));
    };
    auto node = make<ForExpr>();
    if (peek().Type != TokenIdent) return fail(msg::kForNoName);
    node->ValVar = std::string(read().Bytes);
    if (peek().Type == TokenComma) {
      read();
      if (peek().Type != TokenIdent) return fail(msg::kForNoValueName);
      // A single name is the value. Only the comma shows that the first name was the key, so it
      // moves over: `for k, v in m` has the key `k` and the value `v`.
      node->KeyVar = node->ValVar;
      node->ValVar = std::string(read().Bytes);
    }
    if (!isKeyword(peek(), "in")) return fail(msg::kForNoIn);
    read();
    node->CollExpr = parseExpression();
    if (peek().Type != TokenColon) return fail(msg::kForNoColon);
    read();
    NodePtr first = parseExpression();
    // `first` is a key if `=>` follows and the value otherwise, as in `{for k, v in m : k => v}`
    // and `[for v in l : v]`.
    if (peek().Type == TokenFatArrow) {
      read();
      node->KeyExpr = first;
      node->ValExpr = parseExpression();
    } else {
      node->ValExpr = first;
    }
    std::optional<Range> ellipsis;
    if (peek().Type == TokenEllipsis) {
      ellipsis = rangeOf(read());
      node->Group = true;
    }
    if (isKeyword(peek(), "if")) {
      read();
      node->CondExpr = parseExpression();
    }
    Range close;
    const Token& c = peek();
    if (c.Type != closer) {
      if (!inRecovery()) {
        error(std::string(msg::kInvalidFor), std::string(msg::kForExtra), rangeOf(c), RangeBetween(open, c));
      }
      close = recover(closer);
    } else {
      close = rangeOf(read());
    }
    const Range whole = RangeBetween(open, close);
    // These checks wait for the closer because their context covers the whole expression. `[for k,
    // v in m : k => v]` is refused for having a key and `{for v in l : v}` for having none, but
    // the node is still built.
    if (!makeObject) {
      if (node->KeyExpr) {
        error(std::string(msg::kInvalidFor), std::string(msg::kForTupleKey), node->KeyExpr->Range(), whole);
      }
      // `ellipsis` and Group are set together above, so the dereference has a value here.
      if (node->Group) error(std::string(msg::kInvalidFor), std::string(msg::kForTupleGroup), *ellipsis, whole);
    } else if (!node->KeyExpr) {
      error(std::string(msg::kInvalidFor), std::string(msg::kForObjectNoKey), node->ValExpr->Range(), whole);
    }
    node->OpenRange = open;
    node->CloseRange = close;
    node->SrcRange = whole;
    return seal(node);
  }

  // ===== Templates =====

  // Template = OQuote Parts CQuote | OHeredoc Parts CHeredoc
  NodePtr parseTemplateTerm() {
    const Token& openTok = read();
    Range open = rangeOf(openTok);
    const bool heredoc = openTok.Type == TokenOHeredoc;
    const bool flush = heredoc && openTok.Bytes.substr(0, 3) == "<<-";
    const TokenType end = heredoc ? TokenCHeredoc : TokenCQuote;
    // The general path enters one more guard in parseTemplateParts(), so at a depth equal to the
    // limit it reports too deep nesting. The shortcut is not taken there, which keeps the result
    // the same.
    if (!heredoc && depth_ < kMaxNestingDepth) {
      if (NodePtr plain = parsePlainString(open)) return plain;
    }
    pushNewlines(false);
    std::vector<TemplateToken> parts = parseTemplateParts(end, open);
    popNewlines();
    Range close = prevRange();
    // Must come before buildTemplate(), which joins neighbouring literals, because the indentation
    // is looked for at the start of separate tokens.
    if (flush) flushHeredocTemplateParts(parts);
    return buildTemplate(std::move(parts), RangeBetween(open, close));
  }

  // A quoted string without sequences, the most common template, skips the
  // template parts; it builds the same nodes and diagnostics.
  NodePtr parsePlainString(const Range& open) {
    // Nothing is read until the form is certain, so a null result leaves the general path where it
    // would have started. The token behind a literal exists, since a literal is not the end token.
    const Token& first = toks_[pos_];
    Range close;
    NodePtr lit;
    if (first.Type == TokenCQuote) {
      close = rangeOf(read());
      lit = literal(stringValue(""), emptyRangeAtStart(open));
    } else if (first.Type == TokenQuotedLit && toks_[pos_ + 1].Type == TokenCQuote) {
      const Token& text = read();
      auto [decoded, litDiags] = ParseStringLiteralToken(text, filename_);
      diags.Extend(litDiags);
      lit = literal(stringValue(decoded), rangeOf(text));
      close = rangeOf(read());
    } else {
      return nullptr;
    }
    auto node = make<TemplateExpr>();
    node->Parts.push_back(std::move(lit));
    node->SrcRange = RangeBetween(open, close);
    return seal(node);
  }

  NodePtr parseWholeTemplate() {
    Range start = rangeOf(peek());
    std::vector<TemplateToken> parts = parseTemplateParts(TokenEOF, start);
    return buildTemplate(std::move(parts), RangeBetween(start, prevRange()));
  }

  // `${~` and `%{~` have three bytes and the plain openers two; in the closing form `~}` the mark
  // comes first.
  static bool tildeStart(const Token& t) { return t.Bytes.size() == 3 && t.Bytes[2] == '~'; }
  static bool tildeEnd(const Token& t) { return !t.Bytes.empty() && t.Bytes[0] == '~'; }

  // Removes trailing white space from the preceding literal for `${~`/`%{~`.
  // A standalone template holds one literal token per line, so there the
  // strip goes on through earlier literals that it empties: the line breaks
  // they hold are white space of the same literal text.
  static void stripBefore(std::vector<TemplateToken>& parts, bool acrossLines) {
    // Stops at the first part that is not a literal. In a standalone template with a line `x` and
    // then an indented `${~`, the indentation becomes empty, the strip moves on to the line before
    // it and removes its line break too.
    for (auto it = parts.rbegin(); it != parts.rend() && it->kind == TemplateToken::kLiteral; ++it) {
      it->Val = trimRightSpace(it->Val);
      if (!acrossLines || !it->Val.empty()) break;
    }
  }

  // Reads `~}` or `}` closing a sequence; reports and recovers otherwise.
  // Returns the close range and whether it strips the following literal.
  std::pair<Range, bool> closeDirective(const Range& seqStart, std::string_view keyword) {
    const Token& c = peek();
    if (c.Type == TokenTemplateSeqEnd) {
      bool strip = tildeEnd(c);
      return {rangeOf(read()), strip};
    }
    if (!inRecovery()) {
      error(common::Sprintf(msg::kExtraInMarker.summary, keyword), std::string(msg::kExtraInMarker.detail), rangeOf(c),
            RangeBetween(seqStart, c));
    }
    return {recover(TokenTemplateSeqEnd), false};
  }

  // Parts = { Literal | "${" Expression "}" | "%{" Directive "}" } end
  std::vector<TemplateToken> parseTemplateParts(TokenType end, const Range& templateStart) {
    // Both exits return at least one part followed by a kEnd token. buildTemplate() counts that
    // last token in its size test.
    DepthGuard guard(*this);
    std::vector<TemplateToken> parts;
    parts.reserve(4);
    bool stripNext = false;
    const bool acrossLines = end == TokenEOF;  // a standalone template
    if (tooDeep(templateStart)) recover(end);
    for (;;) {
      const Token& t = peek();
      // The second test ends a template that was skipped for its depth. Its closer has been
      // consumed by recover(), so looking for another one would run into the text behind it.
      if (t.Type == end || (inRecovery() && depth_ > kMaxNestingDepth)) {
        TemplateToken endTok;
        endTok.kind = TemplateToken::kEnd;
        endTok.SrcRange = t.Type == end ? rangeOf(read()) : rangeOf(t);
        if (parts.empty()) parts.push_back(emptyLiteral(emptyRangeAtStart(templateStart)));
        parts.push_back(std::move(endTok));
        return parts;
      }
      if (t.Type == TokenQuotedLit || t.Type == TokenStringLit) {
        const Token& lit = read();
        auto [text, litDiags] = ParseStringLiteralToken(lit, filename_);
        diags.Extend(litDiags);
        if (stripNext) text = trimLeftSpace(text);
        // The strip after `~}` covers one literal, but in a standalone template it goes on for as
        // long as literals become empty. A line break followed by an indented `x` thus leaves only
        // `x`.
        stripNext = stripNext && acrossLines && text.empty();
        TemplateToken tok;
        tok.kind = TemplateToken::kLiteral;
        tok.Val = std::move(text);
        tok.SrcRange = rangeOf(lit);
        parts.push_back(std::move(tok));
        continue;
      }
      if (t.Type == TokenTemplateInterp) {
        const Token& seq = read();
        Range seqStart = rangeOf(seq);
        if (tildeStart(seq)) stripBefore(parts, acrossLines);
        // A strip request reaches only text that follows directly; a new sequence cancels it.
        stripNext = false;
        NodePtr expr = parseExpression();
        Range close;
        const Token& c = peek();
        if (c.Type == TokenTemplateSeqEnd) {
          stripNext = tildeEnd(c);
          close = rangeOf(read());
        } else {
          if (!inRecovery()) {
            if (c.Type == TokenEOF) {
              error(msg::kUnclosedInterpEOF, templateStart);
            } else if (c.Type == TokenColon) {
              error(msg::kInterpColon, rangeOf(c), RangeBetween(templateStart, c));
            } else if ((c.Type == TokenCQuote || c.Type == TokenOQuote) && end == TokenCQuote) {
              // A quote inside an interpolation of a quoted template suggests that its `}` was
              // left out, so this case gets its own message.
              error(msg::kUnclosedInterpQuote, rangeOf(c), RangeBetween(templateStart, c));
            } else {
              error(msg::kInterpExtra, rangeOf(c), RangeBetween(templateStart, c));
            }
          }
          close = recover(TokenTemplateSeqEnd);
        }
        TemplateToken tok;
        tok.kind = TemplateToken::kInterp;
        tok.Expr = expr;
        tok.SrcRange = RangeBetween(seqStart, close);
        parts.push_back(std::move(tok));
        continue;
      }
      if (t.Type == TokenTemplateControl) {
        const Token& seq = read();
        Range seqStart = rangeOf(seq);
        if (tildeStart(seq)) stripBefore(parts, acrossLines);
        stripNext = false;
        // A rejected directive adds no part. The parser has skipped past its sequence by then, and
        // no strip is requested.
        if (auto tok = parseDirective(seqStart, &stripNext)) parts.push_back(std::move(*tok));
        continue;
      }
      if (t.Type == TokenBadUTF8) {
        // Already reported by the lexer; the string goes on after the byte.
        read();
        continue;
      }
      if (!inRecovery()) error(msg::kUnterminatedTemplate, rangeOf(t));
      Range last = recover(end);
      TemplateToken endTok;
      endTok.kind = TemplateToken::kEnd;
      endTok.SrcRange = last;
      if (parts.empty()) parts.push_back(emptyLiteral(emptyRangeAtStart(templateStart)));
      parts.push_back(std::move(endTok));
      return parts;
    }
  }

  static TemplateToken emptyLiteral(const Range& at) {
    TemplateToken tok;
    tok.kind = TemplateToken::kLiteral;
    tok.SrcRange = at;
    return tok;
  }

  // Directive = "if" Expression | "else" | "endif" | "endfor"
  //           | "for" Ident [ "," Ident ] "in" Expression
  std::optional<TemplateToken> parseDirective(const Range& seqStart, bool* stripNext) {
    const Token& kw = peek();
    if (kw.Type != TokenIdent) {
      if (!inRecovery()) error(msg::kInvalidDirective, rangeOf(kw), RangeBetween(seqStart, kw));
      recover(TokenTemplateSeqEnd);
      return std::nullopt;
    }
    const Token& kwTok = read();
    std::string keyword(kwTok.Bytes);
    Range kwRange = rangeOf(kwTok);
    // Reads one sequence by itself. Whether an `endif` has its `if` is settled in
    // buildTemplateNodes(), once the flat list of parts is complete.
    TemplateToken tok;
    if (keyword == "if") {
      tok.kind = TemplateToken::kIf;
      tok.Expr = parseExpression();
    } else if (keyword == "else" || keyword == "endif" || keyword == "endfor") {
      tok.kind = TemplateToken::kEndCtrl;
      tok.Val = keyword;
    } else if (keyword == "for") {
      tok.kind = TemplateToken::kFor;
      auto fail = [&](std::string_view detail) {
        const Token& at = peek();
        if (!inRecovery()) {
          error(std::string(msg::kInvalidForDirective), std::string(detail), rangeOf(at), RangeBetween(seqStart, at));
        }
        recover(TokenTemplateSeqEnd);
      };
      if (peek().Type != TokenIdent) {
        fail(msg::kForDirNoName);
        return std::nullopt;
      }
      tok.ValVar = std::string(read().Bytes);
      if (peek().Type == TokenComma) {
        read();
        if (peek().Type != TokenIdent) {
          fail(msg::kForDirNoValueName);
          return std::nullopt;
        }
        tok.KeyVar = tok.ValVar;
        tok.ValVar = std::string(read().Bytes);
      }
      if (!isKeyword(peek(), "in")) {
        fail(msg::kForDirNoIn);
        return std::nullopt;
      }
      read();
      tok.Expr = parseExpression();
    } else {
      if (!inRecovery()) {
        std::string suggestion = qcf::NameSuggestion(keyword, {"if", "for", "else", "endif", "endfor"});
        std::string hint = suggestion.empty() ? std::string() : common::Sprintf(msg::kDidYouMean, suggestion);
        error(std::string(msg::kInvalidControlKeyword.summary),
              common::Sprintf(msg::kInvalidControlKeyword.detail, keyword, hint), kwRange,
              RangeBetween(seqStart, kwRange));
      }
      recover(TokenTemplateSeqEnd);
      return std::nullopt;
    }
    auto [close, strip] = closeDirective(seqStart, keyword);
    *stripNext = strip;
    tok.SrcRange = RangeBetween(seqStart, close);
    return tok;
  }

  // Removes the common leading indentation of the lines of a `<<-` heredoc.
  static void flushHeredocTemplateParts(std::vector<TemplateToken>& parts) {
    // The first pass finds the smallest indentation and the second removes it. With lines indented
    // by 4 and 2 the minimum is 2, which leaves them at 2 and 0.
    int minIndent = INT_MAX;
    std::vector<size_t> marked;
    bool startsLine = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      const TemplateToken& tok = parts[i];
      if (tok.kind == TemplateToken::kEnd) break;
      if (startsLine) {
        if (tok.kind == TemplateToken::kLiteral) {
          // Blank lines are left out, or an empty line would bring the minimum to 0. They are not
          // marked either, so they keep their spaces.
          const bool blank = isAllSpace(tok.Val) && !tok.Val.empty() && tok.Val.back() == '\n';
          if (!blank) {
            std::string rest = trimLeftSpace(tok.Val);
            std::string_view lead(tok.Val.data(), tok.Val.size() - rest.size());
            // Leading white space never includes the line's own break here.
            while (!lead.empty() && (lead.back() == '\n' || lead.back() == '\r')) lead.remove_suffix(1);
            // Counted in grapheme clusters, the unit that the removal below works in, so a tab
            // counts as one, like a space.
            minIndent = std::min(minIndent, qcf::GraphemeCount(lead));
            marked.push_back(i);
          }
        } else {
          // The line begins with a sequence and so has no indentation, which means that nothing
          // can be removed from the other lines either.
          minIndent = 0;
        }
      }
      // Text behind a sequence does not start a line, so the spaces before `b` in `${a}  b` are
      // neither measured nor removed.
      startsLine = tok.kind == TemplateToken::kLiteral && !tok.Val.empty() && tok.Val.back() == '\n';
    }
    if (minIndent == INT_MAX || minIndent == 0) return;
    for (size_t i : marked) {
      TemplateToken& tok = parts[i];
      int removed = 0;
      size_t bytes = 0;
      qcf::ForEachGrapheme(tok.Val, [&](std::string_view cluster) {
        if (removed < minIndent) {
          ++removed;
          bytes += cluster.size();
        }
      });
      tok.Val.erase(0, bytes);
      // Columns move by clusters and bytes by their real length, so the start still points at the
      // first character that was kept.
      tok.SrcRange.Start.Column += removed;
      tok.SrcRange.Start.Byte += static_cast<int>(bytes);
    }
  }

  static void meldConsecutiveStringLiterals(std::vector<TemplateToken>& parts) {
    auto twoLiterals = [](const TemplateToken& a, const TemplateToken& b) {
      return a.kind == TemplateToken::kLiteral && b.kind == TemplateToken::kLiteral;
    };
    // Most of the work is avoided when no two literals meet. They can meet, for example, where a
    // rejected directive between them was dropped.
    if (std::adjacent_find(parts.begin(), parts.end(), twoLiterals) == parts.end()) return;
    std::vector<TemplateToken> out;
    out.reserve(parts.size());
    for (auto& tok : parts) {
      if (tok.kind == TemplateToken::kLiteral && !out.empty() && out.back().kind == TemplateToken::kLiteral) {
        out.back().Val += tok.Val;
        out.back().SrcRange = RangeBetween(out.back().SrcRange, tok.SrcRange);
        continue;
      }
      out.push_back(std::move(tok));
    }
    parts = std::move(out);
  }

  NodePtr buildTemplate(std::vector<TemplateToken> parts, const Range& whole) {
    meldConsecutiveStringLiterals(parts);
    // The second part is the end token, so `"${x}"` is wrapped and keeps the type of `x`. With
    // text around it, as in `"a ${x}"`, there are three parts and a string template is built.
    if (parts.size() == 2 && parts[0].kind == TemplateToken::kInterp) {
      auto wrap = make<TemplateWrapExpr>();
      wrap->Wrapped = parts[0].Expr;
      wrap->SrcRange = whole;
      return seal(wrap);
    }
    size_t i = 0;
    auto node = make<TemplateExpr>();
    node->Parts = buildTemplateNodes(parts, i, nullptr);
    node->SrcRange = whole;
    if (node->Parts.empty()) node->Parts.push_back(literal(stringValue(""), emptyRangeAtStart(whole)));
    return seal(node);
  }

  // Builds nodes from parts[i] until an end-control token that the caller
  // handles (returned through `stop`) or the end token.
  std::vector<NodePtr> buildTemplateNodes(const std::vector<TemplateToken>& parts, size_t& i,
                                          const TemplateToken** stop) {
    std::vector<NodePtr> nodes;
    while (i < parts.size()) {
      const TemplateToken& tok = parts[i];
      switch (tok.kind) {
        case TemplateToken::kEnd:
          // `i` stays on the end token, so each enclosing directive meets it as well and reports
          // that it was not closed.
          if (stop) *stop = &tok;
          return nodes;
        case TemplateToken::kLiteral:
          nodes.push_back(literal(stringValue(tok.Val), tok.SrcRange));
          ++i;
          break;
        case TemplateToken::kInterp:
          nodes.push_back(tok.Expr);
          ++i;
          break;
        case TemplateToken::kEndCtrl:
          // Inside a directive the token is handed up without advancing `i`; the caller steps over
          // it. At the top level `stop` is null, so a stray `endif` is reported and a dynamic
          // literal takes its place.
          if (stop) {
            *stop = &tok;
            return nodes;
          }
          error(common::Sprintf(msg::kUnexpectedDirective.summary, tok.Val),
                std::string(msg::kUnexpectedDirective.detail), tok.SrcRange);
          nodes.push_back(literal(value::DynamicVal(), tok.SrcRange));
          ++i;
          break;
        case TemplateToken::kIf:
          nodes.push_back(buildIf(parts, i));
          break;
        case TemplateToken::kFor:
          nodes.push_back(buildFor(parts, i));
          break;
      }
    }
    return nodes;
  }

  NodePtr templateOf(std::vector<NodePtr> nodes, const Range& emptyAt) {
    auto t = make<TemplateExpr>();
    if (nodes.empty()) nodes.push_back(literal(stringValue(""), emptyAt));
    // Read the ranges before the move on the next line, which empties `nodes`. The list is not
    // empty here, because an empty branch was given a literal above.
    t->SrcRange = RangeBetween(nodes.front()->Range(), nodes.back()->Range());
    t->Parts = std::move(nodes);
    return seal(t);
  }

  // parts[i] is an if token; consumes through its endif.
  NodePtr buildIf(const std::vector<TemplateToken>& parts, size_t& i) {
    DepthGuard guard(*this);
    const TemplateToken& ifTok = parts[i++];
    if (tooDeep(ifTok.SrcRange)) return skipTemplateConstruct(parts, i, ifTok.SrcRange);
    std::vector<NodePtr> trueNodes, falseNodes;
    bool inElse = false;
    for (;;) {
      const TemplateToken* stop = nullptr;
      // Each round collects nodes up to the next end word. For `%{ if c }A%{ else }B%{ endif }`
      // the first round gives A and stops at `else`, the second gives B and stops at `endif`.
      std::vector<NodePtr> got = buildTemplateNodes(parts, i, &stop);
      auto& dest = inElse ? falseNodes : trueNodes;
      dest.insert(dest.end(), got.begin(), got.end());
      if (stop == nullptr || stop->kind == TemplateToken::kEnd) {
        const Range at = stop ? stop->SrcRange : ifTok.SrcRange;
        error(std::string(msg::kIfMissingEndif.summary),
              common::Sprintf(msg::kIfMissingEndif.detail, ifTok.SrcRange.String()), at);
        return literal(value::DynamicVal(), ifTok.SrcRange);
      }
      const TemplateToken& ctrl = *stop;
      ++i;
      if (ctrl.Val == "else") {
        if (inElse) {
          error(std::string(msg::kIfSecondElse.summary),
                common::Sprintf(msg::kIfSecondElse.detail, ifTok.SrcRange.String()), ctrl.SrcRange);
          return literal(value::DynamicVal(), ifTok.SrcRange);
        }
        inElse = true;
        continue;
      }
      if (ctrl.Val == "endfor") {
        error(std::string(msg::kIfEndfor.summary), common::Sprintf(msg::kIfEndfor.detail, ifTok.SrcRange.String()),
              ctrl.SrcRange);
        return literal(value::DynamicVal(), ifTok.SrcRange);
      }
      // endif
      auto cond = make<ConditionalExpr>();
      cond->Condition = ifTok.Expr;
      cond->TrueResult = templateOf(std::move(trueNodes), emptyRangeAtEnd(ifTok.SrcRange));
      // Without an `else` this is an empty literal placed right before the `endif`, so the
      // conditional has both results in either case.
      cond->FalseResult = templateOf(std::move(falseNodes), emptyRangeAtStart(ctrl.SrcRange));
      cond->SrcRange = RangeBetween(ifTok.SrcRange, ctrl.SrcRange);
      return seal(cond);
    }
  }

  // parts[i] is a for token; consumes through its endfor.
  NodePtr buildFor(const std::vector<TemplateToken>& parts, size_t& i) {
    DepthGuard guard(*this);
    const TemplateToken& forTok = parts[i++];
    if (tooDeep(forTok.SrcRange)) return skipTemplateConstruct(parts, i, forTok.SrcRange);
    const TemplateToken* stop = nullptr;
    std::vector<NodePtr> body = buildTemplateNodes(parts, i, &stop);
    if (stop == nullptr || stop->kind == TemplateToken::kEnd) {
      const Range at = stop ? stop->SrcRange : forTok.SrcRange;
      error(std::string(msg::kForMissingEndfor.summary),
            common::Sprintf(msg::kForMissingEndfor.detail, forTok.SrcRange.String()), at);
      return literal(value::DynamicVal(), forTok.SrcRange);
    }
    const TemplateToken& ctrl = *stop;
    ++i;
    if (ctrl.Val == "else") {
      error(msg::kForElse, ctrl.SrcRange);
      return literal(value::DynamicVal(), forTok.SrcRange);
    }
    if (ctrl.Val == "endif") {
      error(std::string(msg::kForEndif.summary), common::Sprintf(msg::kForEndif.detail, forTok.SrcRange.String()),
            ctrl.SrcRange);
      return literal(value::DynamicVal(), forTok.SrcRange);
    }
    // Only `endfor` is left: parseDirective() makes kEndCtrl tokens for three words, and the other
    // two have returned above.
    auto loop = make<ForExpr>();
    loop->KeyVar = forTok.KeyVar;
    loop->ValVar = forTok.ValVar;
    loop->CollExpr = forTok.Expr;
    // KeyExpr stays null, so the loop builds a tuple with one body per element, and the
    // TemplateJoinExpr around it turns that tuple into one string.
    loop->ValExpr = templateOf(std::move(body), emptyRangeAtEnd(forTok.SrcRange));
    loop->SrcRange = RangeBetween(forTok.SrcRange, ctrl.SrcRange);
    loop->OpenRange = forTok.SrcRange;
    loop->CloseRange = ctrl.SrcRange;
    auto join = make<TemplateJoinExpr>();
    join->Tuple = seal(loop);
    return seal(join);
  }

  // Too deeply nested directives: skip to the end of the template.
  NodePtr skipTemplateConstruct(const std::vector<TemplateToken>& parts, size_t& i, const Range& at) {
    while (i < parts.size() && parts[i].kind != TemplateToken::kEnd) ++i;
    // `i` is left on the end token and not behind it, because the enclosing levels look for that
    // token to stop.
    return literal(value::DynamicVal(), at);
  }

 private:
  size_t peekIndex() const {
    // The search for a token other than a line break needs no bound, since the list ends with
    // TokenEOF.
    size_t j = pos_;
    if (!newlines_) {
      while (toks_[j].Type == TokenNewline) ++j;
    }
    return j;
  }

  qcf::TreeArena::Handle arena_;
  qcf::FileName filename_;  // of every range made here
  Tokens toks_;          // ends with TokenEOF
  Range firstRange_;     // of the first token scanned, comments included
  size_t pos_ = 0;       // next unread token
  size_t prev_ = kNone;  // last token read
  // Line breaks count at first, as file bodies need. The entry points for expressions and
  // templates push false on top of this.
  std::vector<bool> nl_{true};
  bool newlines_ = true;  // nl_.back()
  std::unordered_map<std::string, value::Value> strings_;  // literal texts met so far
  bool recovery_ = false;
  int depth_ = 0;
  bool reportedDeep_ = false;
};

// The lexer's diagnostics, then the parser's, under one per-file bound.
qcf::Diagnostics joinDiagnostics(const qcf::Diagnostics& lexDiags, Parser& p) {
  // Each list may be within the bound while both together exceed it, so they pass through a new
  // limiter, the lexer's first.
  qcf::DiagnosticLimiter all;
  all.Extend(lexDiags);
  all.Extend(p.diags.Take());
  return all.Take();
}

}  // namespace

std::pair<qcf::FilePtr, qcf::Diagnostics> ParseConfig(std::string_view bytes, const qcf::FileName& filename,
                                                      qcf::Pos startPos) {
  auto file = std::make_shared<qcf::File>();
  file->Bytes = std::string(bytes);
  // Tokens point into the file's own copy, which outlives the parse.
  auto [toks, lexDiags] = LexConfig(file->Bytes, filename, startPos);
  Parser p(std::move(toks), filename);
  BodyPtr body = p.parseBody(TokenEOF);
  // A path that forgets its pop would make later line breaks be misread without an error, so the
  // balance is checked after the parse.
  if (!p.newlineStackBalanced()) common::Abort("parser left the newline mode stack unbalanced");
  file->Body = body;
  file->Nav = std::make_shared<Navigation>(body);
  return {std::move(file), joinDiagnostics(lexDiags, p)};
}

std::pair<NodePtr, qcf::Diagnostics> ParseExpression(std::string_view bytes, const qcf::FileName& filename,
                                                     qcf::Pos startPos) {
  // The tokens refer to the caller's bytes, which have to live for the length of this call.
  // Identifiers are copied into the nodes as strings.
  auto [toks, lexDiags] = LexExpression(bytes, filename, startPos);
  Parser p(std::move(toks), filename);
  // Line breaks are skipped throughout, so an expression parsed on its own may span lines without
  // brackets.
  p.pushNewlines(false);
  NodePtr expr = p.parseExpression();
  const Token& next = p.peek();
  // The whole input has to be one expression: in `a b` the `b` is reported. During recovery
  // leftover tokens are to be expected and stay unreported.
  if (next.Type != TokenEOF && !p.inRecovery()) p.error(msg::kExtraAfterExpr, p.rangeOf(next));
  p.popNewlines();
  return {std::move(expr), joinDiagnostics(lexDiags, p)};
}

std::pair<NodePtr, qcf::Diagnostics> ParseTemplate(std::string_view bytes, const qcf::FileName& filename,
                                                   qcf::Pos startPos) {
  auto [toks, lexDiags] = LexTemplate(bytes, filename, startPos);
  Parser p(std::move(toks), filename);
  p.pushNewlines(false);
  NodePtr expr = p.parseWholeTemplate();
  p.popNewlines();
  if (!p.newlineStackBalanced()) common::Abort("parser left the newline mode stack unbalanced");
  return {std::move(expr), joinDiagnostics(lexDiags, p)};
}

std::pair<qcf::Traversal, qcf::Diagnostics> ParseTraversalAbs(std::string_view bytes, const qcf::FileName& filename,
                                                              qcf::Pos startPos) {
  auto lexed = LexExpression(bytes, filename, startPos);
  qcf::Diagnostics diags = std::move(lexed.second);
  Parser p(std::move(lexed.first), filename);
  p.pushNewlines(false);
  qcf::Traversal trav;
  // Hands back the steps read so far together with the diagnostics. Both are moved out, so a call
  // of this must be the last thing before the return.
  auto fail = [&](const msg::Text& text, const Range& at) {
    p.error(text, at);
    p.popNewlines();
    diags.Extend(p.diags.Take());
    return std::make_pair(std::move(trav), std::move(diags));
  };
  const Token& root = p.peek();
  if (root.Type != TokenIdent) return fail(msg::kTravVarRequired, p.rangeOf(root));
  p.read();
  trav.Steps.push_back(qcf::TraverseRoot{std::string(root.Bytes), p.rangeOf(root)});
  for (;;) {
    const Token& t = p.peek();
    if (t.Type == TokenEOF) break;
    if (t.Type == TokenDot) {
      Range dot = p.rangeOf(p.read());
      const Token& n = p.peek();
      if (n.Type == TokenIdent) {
        p.read();
        trav.Steps.push_back(qcf::TraverseAttr{std::string(n.Bytes), RangeBetween(dot, p.rangeOf(n))});
        continue;
      }
      if (n.Type == TokenStar) return fail(msg::kTravAttrSplat, p.rangeOf(n));
      // This also refuses `a.0`, which the expression parser takes as an index step; here an index
      // needs brackets.
      return fail(msg::kTravAttrDot, p.rangeOf(n));
    }
    if (t.Type == TokenOBrack) {
      Range open = p.rangeOf(p.read());
      const Token& k = p.peek();
      value::Value key;
      if (k.Type == TokenNumberLit) {
        p.read();
        auto parsed = value::ParseNumberVal(k.Bytes);
        if (!parsed.ok()) return fail(msg::kInvalidNumber, p.rangeOf(k));
        key = parsed.value();
      } else if (k.Type == TokenOQuote) {
        auto [text, litRange] = p.parseQuotedStringLiteral();
        // parseQuotedStringLiteral() has already reported its problem, so this returns without
        // fail(), which would add a second error.
        if (p.diags.HasErrors()) {
          p.popNewlines();
          diags.Extend(p.diags.Take());
          return {std::move(trav), std::move(diags)};
        }
        key = value::StringVal(text);
      } else if (k.Type == TokenStar) {
        return fail(msg::kTravIndexSplat, p.rangeOf(k));
      } else {
        return fail(msg::kTravIndexValue, p.rangeOf(k));
      }
      const Token& c = p.peek();
      if (c.Type != TokenCBrack) return fail(msg::kTravUnclosedIndex, p.rangeOf(c));
      Range close = p.rangeOf(p.read());
      trav.Steps.push_back(qcf::TraverseIndex{key, RangeBetween(open, close)});
      continue;
    }
    return fail(msg::kTravInvalidChar, p.rangeOf(t));
  }
  p.popNewlines();
  // The lexer's diagnostics are in `diags` already, so they come first here as well.
  diags.Extend(p.diags.Take());
  return {std::move(trav), std::move(diags)};
}

}  // namespace qcfsyntax
