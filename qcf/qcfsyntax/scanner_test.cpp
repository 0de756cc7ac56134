#include "qcf/qcfsyntax/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qcfsyntax {
namespace {

// "Ident(a-b)@1:1-1:4#0-3": type without its prefix, bytes, positions, bytes.
std::string describe(const Token& t) {
  std::string name(String(t.Type));
  // Drops the five letters of "Token", which each name returned by String starts with:
  // "TokenIdent" becomes "Ident".
  name = name.substr(5);
  std::string bytes;
  // Line breaks are spelled out as backslash sequences, so a CRLF newline reads (\r\n) and a
  // failure message stays on one line. Other bytes, including those of multi-byte characters, pass
  // through unchanged.
  for (char c : t.Bytes) bytes += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  const qcf::Range r = t.RangeIn("t.qcf");
  return name + "(" + bytes + ")@" + std::to_string(r.Start.Line) + ":" + std::to_string(r.Start.Column) + "-" +
         std::to_string(r.End.Line) + ":" + std::to_string(r.End.Column) + "#" + std::to_string(r.Start.Byte) +
         "-" + std::to_string(r.End.Byte);
}

// Returns owned strings, so the result may outlive both the token list and the source behind it.
std::vector<std::string> lexAll(std::string_view src, bool tmpl = false) {
  // The diagnostics are dropped on purpose: inputs such as an unterminated block comment still
  // have a token list worth comparing, and the messages have their own test below.
  auto [toks, diags] = tmpl ? LexTemplate(src, "t.qcf", {1, 1, 0}) : LexConfig(src, "t.qcf", {1, 1, 0});
  std::vector<std::string> out;
  for (const auto& t : toks) out.push_back(describe(t));
  return out;
}

// One row of the table: a source text and the described tokens it must give.
struct LexCase {
  // Becomes the last part of the generated test's name.
  const char* name;
  std::string src;
  // Lists the tokens in scan order with the closing EOF included, so comparing whole vectors also
  // catches a missing, extra or split token.
  std::vector<std::string> want;
  // True scans the source as template text, which begins in literal mode with no opening quote or
  // marker token. In TemplateMode the first literal ends after its newline, "b" starts a second
  // one, and the final "$" is plain text because no brace follows it.
  bool tmpl = false;
};

// The heredoc rows pin down when a marker closes: it must stand alone on its line, spaces aside.
// "EOT." stays text, "  EOT  " closes and keeps its spaces in the CHeredoc token, and an EOT that
// follows ${a} on the same line is text again.
class LexTable : public ::testing::TestWithParam<LexCase> {};

// The same "}" byte gives different tokens by context. In NestedBracesInSequence the one at byte 8
// closes the inner object and is a CBrace, while the one at byte 10 closes "${" and is a
// TemplateSeqEnd, so the scanner has to keep track of brace depth inside a sequence.
TEST_P(LexTable, TokensAndRanges) {
  const LexCase& c = GetParam();
  EXPECT_EQ(lexAll(c.src, c.tmpl), c.want) << c.src;
}

// Lines and columns count from 1, bytes from 0, and ends are exclusive. Columns count graphemes:
// in GraphemeColumns the literal spans bytes 1-8 but columns 2-4, as "e" with its combining accent
// (3 bytes) and the emoji (4 bytes) take one column each. A byte order mark takes 3 bytes and no
// column, so x sits at 1:1 with offset 3. A token that takes in a newline ends at column 1 of the
// next line. The last argument names the tests, so GoogleTest needs each LexCase name to be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Scanner, LexTable,
    ::testing::Values(
        LexCase{"Empty", "", {"EOF()@1:1-1:1#0-0"}},
        LexCase{"DashInIdent", "a-b", {"Ident(a-b)@1:1-1:4#0-3", "EOF()@1:4-1:4#3-3"}},
        LexCase{"SpacedMinus",
                "a - b",
                {"Ident(a)@1:1-1:2#0-1", "Minus(-)@1:3-1:4#2-3", "Ident(b)@1:5-1:6#4-5", "EOF()@1:6-1:6#5-5"}},
        LexCase{"TabIsOneColumn", "\ta", {"Ident(a)@1:2-1:3#1-2", "EOF()@1:3-1:3#2-2"}},
        LexCase{"Exponent", "1.5e+3", {"NumberLit(1.5e+3)@1:1-1:7#0-6", "EOF()@1:7-1:7#6-6"}},
        LexCase{"TrailingDot", "1.", {"NumberLit(1)@1:1-1:2#0-1", "Dot(.)@1:2-1:3#1-2", "EOF()@1:3-1:3#2-2"}},
        LexCase{"DanglingExponent", "1e", {"NumberLit(1)@1:1-1:2#0-1", "Ident(e)@1:2-1:3#1-2", "EOF()@1:3-1:3#2-2"}},
        LexCase{"DottedRunIsOneNumber", "1.2.3", {"NumberLit(1.2.3)@1:1-1:6#0-5", "EOF()@1:6-1:6#5-5"}},
        LexCase{"StarStar",
                "2**3",
                {"NumberLit(2)@1:1-1:2#0-1", "Star(*)@1:2-1:3#1-2", "Star(*)@1:3-1:4#2-3", "NumberLit(3)@1:4-1:5#3-4",
                 "EOF()@1:5-1:5#4-4"}},
        LexCase{"HashCommentKeepsNewline",
                "# hi\nx",
                {"Comment(# hi\\n)@1:1-2:1#0-5", "Ident(x)@2:1-2:2#5-6", "EOF()@2:2-2:2#6-6"}},
        LexCase{"CommentAtEOF", "// end", {"Comment(// end)@1:1-1:7#0-6", "EOF()@1:7-1:7#6-6"}},
        LexCase{"BlockComment", "/* a\nb */x", {"Comment(/* a\\nb */)@1:1-2:5#0-9", "Ident(x)@2:5-2:6#9-10", "EOF()@2:6-2:6#10-10"}},
        LexCase{"UnterminatedBlockComment", "/* a", {"Invalid(/* a)@1:1-1:5#0-4", "EOF()@1:5-1:5#4-4"}},
        LexCase{"CRLF", "a\r\nb", {"Ident(a)@1:1-1:2#0-1", "Newline(\\r\\n)@1:2-2:1#1-3", "Ident(b)@2:1-2:2#3-4", "EOF()@2:2-2:2#4-4"}},
        LexCase{"LoneCR", "\r", {"Invalid(\\r)@1:1-1:2#0-1", "EOF()@1:2-1:2#1-1"}},
        LexCase{"ByteOrderMark", "\xEF\xBB\xBFx", {"Ident(x)@1:1-1:2#3-4", "EOF()@1:2-1:2#4-4"}},
        LexCase{"GraphemeColumns",
                "\"e\xCC\x81\xF0\x9F\x91\x8D\" x",
                {"OQuote(\")@1:1-1:2#0-1", "QuotedLit(e\xCC\x81\xF0\x9F\x91\x8D)@1:2-1:4#1-8", "CQuote(\")@1:4-1:5#8-9",
                 "Ident(x)@1:6-1:7#10-11", "EOF()@1:7-1:7#11-11"}},
        LexCase{"Operators",
                "== != <= >= && || :: ... =>",
                {"EqualOp(==)@1:1-1:3#0-2", "NotEqual(!=)@1:4-1:6#3-5", "LessThanEq(<=)@1:7-1:9#6-8",
                 "GreaterThanEq(>=)@1:10-1:12#9-11", "And(&&)@1:13-1:15#12-14", "Or(||)@1:16-1:18#15-17",
                 "DoubleColon(::)@1:19-1:21#18-20", "Ellipsis(...)@1:22-1:25#21-24", "FatArrow(=>)@1:26-1:28#25-27",
                 "EOF()@1:28-1:28#27-27"}},
        LexCase{"InterpolationInQuotes",
                "a = \"x${b}\"\n",
                {"Ident(a)@1:1-1:2#0-1", "Equal(=)@1:3-1:4#2-3", "OQuote(\")@1:5-1:6#4-5", "QuotedLit(x)@1:6-1:7#5-6",
                 "TemplateInterp(${)@1:7-1:9#6-8", "Ident(b)@1:9-1:10#8-9", "TemplateSeqEnd(})@1:10-1:11#9-10",
                 "CQuote(\")@1:11-1:12#10-11", "Newline(\\n)@1:12-2:1#11-12", "EOF()@2:1-2:1#12-12"}},
        LexCase{"NestedBracesInSequence",
                "\"${ {a=1} }\"",
                {"OQuote(\")@1:1-1:2#0-1", "TemplateInterp(${)@1:2-1:4#1-3", "OBrace({)@1:5-1:6#4-5",
                 "Ident(a)@1:6-1:7#5-6", "Equal(=)@1:7-1:8#6-7", "NumberLit(1)@1:8-1:9#7-8", "CBrace(})@1:9-1:10#8-9",
                 "TemplateSeqEnd(})@1:11-1:12#10-11", "CQuote(\")@1:12-1:13#11-12", "EOF()@1:13-1:13#12-12"}},
        LexCase{"StripMarkersAndEscapedSequences",
                "\"$${x}%%{y}${~z~}100%\"",
                {"OQuote(\")@1:1-1:2#0-1", "QuotedLit($${x}%%{y})@1:2-1:12#1-11", "TemplateInterp(${~)@1:12-1:15#11-14",
                 "Ident(z)@1:15-1:16#14-15", "TemplateSeqEnd(~})@1:16-1:18#15-17", "QuotedLit(100%)@1:18-1:22#17-21",
                 "CQuote(\")@1:22-1:23#21-22", "EOF()@1:23-1:23#22-22"}},
        LexCase{"QuotedNewline",
                "\"a\nb\"",
                {"OQuote(\")@1:1-1:2#0-1", "QuotedLit(a)@1:2-1:3#1-2", "QuotedNewline(\\n)@1:3-2:1#2-3",
                 "QuotedLit(b)@2:1-2:2#3-4", "CQuote(\")@2:2-2:3#4-5", "EOF()@2:3-2:3#5-5"}},
        LexCase{"Heredoc",
                "x = <<EOT\nhi ${y}\nEOT\n",
                {"Ident(x)@1:1-1:2#0-1", "Equal(=)@1:3-1:4#2-3", "OHeredoc(<<EOT\\n)@1:5-2:1#4-10",
                 "StringLit(hi )@2:1-2:4#10-13", "TemplateInterp(${)@2:4-2:6#13-15", "Ident(y)@2:6-2:7#15-16",
                 "TemplateSeqEnd(})@2:7-2:8#16-17", "StringLit(\\n)@2:8-3:1#17-18", "CHeredoc(EOT)@3:1-3:4#18-21",
                 "Newline(\\n)@3:4-4:1#21-22", "EOF()@4:1-4:1#22-22"}},
        LexCase{"HeredocMarkerWithSpaces",
                "<<-EOT\nEOT.\n  EOT  \n",
                {"OHeredoc(<<-EOT\\n)@1:1-2:1#0-7", "StringLit(EOT.\\n)@2:1-3:1#7-12", "CHeredoc(  EOT  )@3:1-3:8#12-19",
                 "Newline(\\n)@3:8-4:1#19-20", "EOF()@4:1-4:1#20-20"}},
        LexCase{"HeredocMarkerAfterInterpolationIsText",
                "<<EOT\n${a}EOT\nEOT\n",
                {"OHeredoc(<<EOT\\n)@1:1-2:1#0-6", "TemplateInterp(${)@2:1-2:3#6-8", "Ident(a)@2:3-2:4#8-9",
                 "TemplateSeqEnd(})@2:4-2:5#9-10", "StringLit(EOT\\n)@2:5-3:1#10-14", "CHeredoc(EOT)@3:1-3:4#14-17",
                 "Newline(\\n)@3:4-4:1#17-18", "EOF()@4:1-4:1#18-18"}},
        LexCase{"UnclosedHeredocRunsToEnd",
                "<<EOT\nabc",
                {"OHeredoc(<<EOT\\n)@1:1-2:1#0-6", "StringLit(abc)@2:1-2:4#6-9", "EOF()@2:4-2:4#9-9"}},
        LexCase{"TemplateMode",
                "a\nb${c}$",
                {"StringLit(a\\n)@1:1-2:1#0-2", "StringLit(b)@2:1-2:2#2-3", "TemplateInterp(${)@2:2-2:4#3-5",
                 "Ident(c)@2:4-2:5#5-6", "TemplateSeqEnd(})@2:5-2:6#6-7", "StringLit($)@2:6-2:7#7-8", "EOF()@2:7-2:7#8-8"},
                true},
        LexCase{"StrayCloseBraceDoesNotUnwind",
                "} ~} \"${a}\"",
                {"CBrace(})@1:1-1:2#0-1", "TemplateSeqEnd(~})@1:3-1:5#2-4", "OQuote(\")@1:6-1:7#5-6",
                 "TemplateInterp(${)@1:7-1:9#6-8", "Ident(a)@1:9-1:10#8-9", "TemplateSeqEnd(})@1:10-1:11#9-10",
                 "CQuote(\")@1:11-1:12#10-11", "EOF()@1:12-1:12#11-11"}}),
    [](const auto& info) { return info.param.name; });

struct InvalidCase {
  std::string src;
  // The detail and range may be left out together, in which case only the summary is compared.
  std::vector<std::string> want;  // "summary|detail-prefix|range"
};

// Repeated mistakes are not reported without end: five "&" give four diagnostics, four apostrophes
// give two (the first and the third), and two semicolons or two bad bytes give one. Split strings
// and curly quotes are reported at both places in their rows.
TEST(ScannerInvalidTokens, ReportsWithLimits) {
  const std::vector<InvalidCase> cases = {
      {"a & b", {"Unsupported operator|Bitwise operators are not supported. Did you mean boolean AND (\"&&\")?|t.qcf:1,3-4"}},
      {"& & & & &", {"Unsupported operator", "Unsupported operator", "Unsupported operator", "Unsupported operator"}},
      {"^", {"Unsupported operator|Bitwise operators are not supported.|t.qcf:1,1-2"}},
      {"'a'", {"Invalid character|Single quotes are not valid. Use double quotes (\") to enclose strings.|t.qcf:1,1-2"}},
      {"' ' ' '", {"Invalid character|Single quotes|t.qcf:1,1-2", "Invalid character|Single quotes|t.qcf:1,5-6"}},
      {"; ;", {"Invalid character|The \";\" character is not valid.|t.qcf:1,1-2"}},
      {"\"a\nb\nc\"", {"Invalid multi-line string|Quoted strings may not be split|t.qcf:1,3-2,1",
                       "Invalid multi-line string|Quoted strings may not be split|t.qcf:2,2-3,1"}},
      {"\xE2\x80\x9Cx\xE2\x80\x9D", {"Invalid character|\"Curly quotes\" are not valid here.|t.qcf:1,1-2",
                                     "Invalid character|\"Curly quotes\"|t.qcf:1,3-4"}},
      {"@", {"Invalid character|This character is not used within the language.|t.qcf:1,1-2"}},
      {"\xFF \xFE", {"Invalid character encoding|All input files must be UTF-8 encoded.|t.qcf:1,1-2"}},
  };
  for (const auto& c : cases) {
    auto [toks, diags] = LexConfig(c.src, "t.qcf", {1, 1, 0});
    // Stops the test on a count mismatch, because the loop below indexes c.want by the position of
    // the diagnostic.
    ASSERT_EQ(diags.size(), c.want.size()) << c.src << ": " << diags.Error();
    for (size_t i = 0; i < diags.size(); ++i) {
      std::string want = c.want[i];
      std::string summary = want.substr(0, want.find('|'));
      EXPECT_EQ(diags[i]->Summary, summary) << c.src;
      // The entry is cut at its first two bars, so an expected summary or detail must not itself
      // contain "|".
      if (auto bar = want.find('|'); bar != std::string::npos) {
        std::string rest = want.substr(bar + 1);
        std::string detail = rest.substr(0, rest.find('|'));
        std::string range = rest.substr(rest.find('|') + 1);
        // Only as much of the real detail as the row spells out is compared, which lets rows
        // shorten long messages. The range must match in full.
        EXPECT_EQ(diags[i]->Detail.substr(0, detail.size()), detail) << c.src;
        EXPECT_EQ(diags[i]->Subject->String(), range) << c.src;
      }
    }
  }
}

TEST(ParseStringLiteralToken, DecodesEscapesAndSequences) {
  struct Case {
    // Written without the surrounding quotes, which are added before scanning. Ranges are
    // therefore one column further right: the bad escape in "a\qb" starts at column 3, not 2.
    std::string src;  // quoted string content
    std::string want;
    // Empty when decoding must succeed without diagnostics.
    std::vector<std::string> errors;  // "detail@range"
  };
  const std::vector<Case> cases = {
      {"a\\nb", "a\nb", {}},
      {"\\t\\r\\\"\\\\", "\t\r\"\\", {}},
      {"\\u00e9\\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80", {}},
      {"$${x} %%{y} $x 100%", "${x} %{y} $x 100%", {}},
      {"a\\qb", "aqb", {"The symbol \"q\" is not a valid escape sequence selector.@t.qcf:1,3-5"}},
      {"\\u12", "u12", {"The \\u escape sequence must be followed by four hexadecimal digits.@t.qcf:1,2-6"}},
      {"\\U0000001", "U0000001", {"The \\U escape sequence must be followed by eight hexadecimal digits.@t.qcf:1,2-11"}},
      {"\\ud800", "", {"Cannot encode character U+d800 in UTF-8.@t.qcf:1,2-8"}},
      {"\\U00110000", "", {"Cannot encode character U+110000 in UTF-8.@t.qcf:1,2-12"}},
  };
  for (const auto& c : cases) {
    std::string src = "\"" + c.src + "\"";
    auto [toks, lexDiags] = LexConfig(src, "t.qcf", {1, 1, 0});
    // Index 0 is the opening quote, so the literal is at 1. The check stops the test before a
    // wrong token type reaches the decoder, which would abort the whole process.
    ASSERT_EQ(toks[1].Type, TokenQuotedLit) << src;
    auto [text, diags] = ParseStringLiteralToken(toks[1], "t.qcf");
    EXPECT_EQ(text, c.want) << src;
    ASSERT_EQ(diags.size(), c.errors.size()) << src << ": " << diags.Error();
    for (size_t i = 0; i < diags.size(); ++i) {
      EXPECT_EQ(diags[i]->Summary, "Invalid escape sequence");
      EXPECT_EQ(diags[i]->Detail + "@" + diags[i]->Subject->String(), c.errors[i]) << src;
    }
  }
}

// In a StringLit a backslash is ordinary text, so "\n" stays two characters, whereas the QuotedLit
// test above turns it into a newline. The doubled "$${" is reduced in both kinds.
TEST(ParseStringLiteralToken, HeredocKeepsBackslashes) {
  auto [toks, diags] = LexTemplate("a\\n$${b}", "t.qcf", {1, 1, 0});
  ASSERT_EQ(toks[0].Type, TokenStringLit);
  EXPECT_EQ(ParseStringLiteralToken(toks[0], "t.qcf").first, "a\\n${b}");
}

// The contract violation ends the process, so EXPECT_DEATH runs the call in a child process and
// matches the message on its error output. Setting the type alone must be enough to trigger it.
TEST(ParseStringLiteralTokenDeathTest, RejectsOtherTokens) {
  Token t;
  t.Type = TokenIdent;
  EXPECT_DEATH(ParseStringLiteralToken(t, "t.qcf"), "ParseStringLiteralToken can only be used");
}

}  // namespace
}  // namespace qcfsyntax
