/*
 * Checks template evaluation from source text to result: each source is parsed, evaluated against
 * a small context and compared by value, with diagnostics, marks or refinements checked where they
 * matter. The table covers known results and failing parts, and the later tests cover what an
 * unknown result still tells, how marks spread, and templates parsed without surrounding quotes.
 * Every test builds its own context, so none depends on another or on their order.
 */
#include <gtest/gtest.h>

#include "qcf/qcfsyntax/eval_test_util.h"
#include "value/refinement.h"

namespace qcfsyntax {
namespace {

using testing::Eval;
using testing::MustParseExpr;
using testing::MustParseTemplate;
using value::Value;

std::shared_ptr<qcf::EvalContext> TemplateContext() {
  // Has to be owned by a shared_ptr: diagnostics get their context handle through weak_from_this,
  // which yields null for an object that no shared_ptr owns.
  auto ctx = std::make_shared<qcf::EvalContext>();
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"x", value::NumberIntVal(42)},
      {"yes", value::True()},
      {"no", value::False()},
      {"nul", value::NullVal(value::Type::String())},
      {"unk", value::UnknownVal(value::Type::String())},
      {"obj", value::ObjectVal({{"a", value::NumberIntVal(1)}})},
      {"sens", value::StringVal("pw").Mark(value::Mark::Sensitive())},
      {"names", value::ListVal({value::StringVal("a"), value::StringVal("b")})},
  };
  ctx->Functions = testing::TestFunctions();
  return ctx;
}

struct Case {
  std::string src;  // native expression source (quoted strings and heredocs)
  Value want;
  // Expected summaries in the order reported, joined with "; " as Evaluated::Summaries does; empty
  // means that no diagnostic at all may appear.
  std::string summaries;
};

TEST(EvalTemplate, Table) {
  auto S = [](const char* s) { return value::StringVal(s); };
  // A lone `${x}` keeps the number 42, while one extra space makes it the string "42 ". Failing
  // rows also state the text kept from before the error. In the `<<-` heredocs the smallest
  // indentation is removed from each line and blank lines do not count towards it: indents of 4, 6
  // and 4 leave 0, 2 and 0. An interpolation at column zero makes the smallest indent 0, so the
  // "b" line below it keeps its four spaces.
  std::vector<Case> cases{
      {R"("")", S(""), ""},
      {R"("${x}")", value::NumberIntVal(42), ""},
      {R"("n=${x}")", S("n=42"), ""},
      {R"("${x} ")", S("42 "), ""},
      {R"("a ${~ "b" ~} c")", S("abc"), ""},
      {R"("%{ if yes }yes%{ else }no%{ endif }")", S("yes"), ""},
      {R"("%{ if no }yes%{ else }no%{ endif }")", S("no"), ""},
      {R"("%{ if no }yes%{ endif }")", S(""), ""},
      {R"("%{ for s in ["a", "b"] }${s},%{ endfor }")", S("a,b,"), ""},
      {R"("%{ for i, s in names }${i}${s}%{ endfor }")", S("0a1b"), ""},
      {R"("a${nul}b")", S("a"), "Invalid template interpolation value"},
      {R"("a${obj}b")", S("a"), "Invalid template interpolation value"},
      {R"("%{ for s in [null] }${s}%{ endfor }")", S(""), "Invalid template interpolation value"},
      {"<<-EOT\n    a\n      b\n\n    c\n    EOT\n", S("a\n  b\n\nc\n"), ""},
      {"<<EOT\n  a\n  EOT\n", S("  a\n"), ""},
      {"<<-EOT\n${x}\n    b\n  EOT\n", S("42\n    b\n"), ""},
      {"<<-EOT\n  ${x}\n    b\n  EOT\n", S("42\n  b\n"), ""},
  };
  auto ctx = TemplateContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto got = Eval(MustParseExpr(c.src), ctx.get());
    EXPECT_EQ(got.Summaries(), c.summaries) << got.Details();
    EXPECT_TRUE(got.val.RawEquals(c.want)) << "got " << got.val.GoString() << " want " << c.want.GoString();
  }
}

TEST(EvalTemplate, UnknownPartsGivePrefixedUnknowns) {
  auto ctx = TemplateContext();
  auto prefixed = Eval(MustParseExpr(R"("ab${unk}cd")"), ctx.get());
  // Fatal on purpose in effect: the range checks below only make sense for an unknown value.
  ASSERT_FALSE(prefixed.val.IsKnown());
  value::ValueRange r(prefixed.val);
  EXPECT_EQ(r.StringPrefix(), "ab");
  EXPECT_TRUE(r.DefinitelyNotNull());

  // An error anywhere removes the prefix but keeps its diagnostic.
  auto failed = Eval(MustParseExpr(R"("ab${unk}${obj}")"), ctx.get());
  // The object comes after the unknown part, so no error existed yet when the unknown was met. It
  // is the check after the loop that drops the prefix "ab".
  EXPECT_EQ(failed.Summaries(), "Invalid template interpolation value");
  EXPECT_FALSE(failed.val.IsKnown());
  EXPECT_EQ(value::ValueRange(failed.val).StringPrefix(), "");

  std::string longText(200, 'a');
  auto cut = Eval(MustParseTemplate(longText + "${unk}"), ctx.get());
  // 200 bytes of known text exceed kMaxPrefixBytes, so 128 of them remain.
  EXPECT_EQ(value::ValueRange(cut.val).StringPrefix(), std::string(128, 'a'));

  // A combining mark at the cut point is not split from its base letter.
  std::string accents(127, 'a');
  accents += "e\xCC\x81";  // e + combining acute, bytes 127..129
  auto graph = Eval(MustParseTemplate(accents + "${unk}"), ctx.get());
  // The text has 130 bytes. A plain cut at 128 would keep the "e" at byte 127 and lose its accent
  // in bytes 128 and 129, so the whole character goes and 127 bytes remain.
  EXPECT_EQ(value::ValueRange(graph.val).StringPrefix(), std::string(127, 'a'));
}

TEST(EvalTemplate, MarksFromAnyPart) {
  auto ctx = TemplateContext();
  auto got = Eval(MustParseExpr(R"("user=${upper(sens)}")"), ctx.get());
  // The mark passes through the function call and then covers the whole string, including the
  // literal "user=".
  EXPECT_TRUE(got.val.HasMark(value::Mark::Sensitive()));
  EXPECT_TRUE(got.val.Unmarked().RawEquals(value::StringVal("user=PW")));

  // Here the mark sits on an element and not on the tuple, so it reaches the result only through
  // the union made for each joined item.
  auto joined = Eval(MustParseExpr(R"("%{ for s in [sens] }${s}%{ endfor }")"), ctx.get());
  EXPECT_TRUE(joined.val.HasMark(value::Mark::Sensitive()));

  auto unknownSens = Eval(MustParseExpr(R"("${sens}${unk}")"), ctx.get());
  EXPECT_FALSE(unknownSens.val.IsKnown());
  EXPECT_TRUE(unknownSens.val.HasMark(value::Mark::Sensitive()));
}

TEST(EvalTemplate, StandaloneTemplates) {
  auto ctx = TemplateContext();
  EXPECT_TRUE(Eval(MustParseTemplate("${x}"), ctx.get()).val.RawEquals(value::NumberIntVal(42)));
  EXPECT_TRUE(Eval(MustParseTemplate("v${x}%{ if yes }!%{ endif }"), ctx.get()).val.RawEquals(
      value::StringVal("v42!")));
  // Strip markers remove line breaks too.
  auto stripped = Eval(MustParseExpr(R"("a \n\t%{~ if yes ~}\n b%{ endif }")"), ctx.get()).val;
  // In the raw literal, `\n` and `\t` are escapes of the quoted template, so the markers strip
  // white space that came from escapes. The loop below uses real line breaks instead.
  EXPECT_TRUE(stripped.RawEquals(value::StringVal("ab"))) << stripped.GoString();
  // A standalone template scans one literal per line; the markers strip
  // across those lines as they do inside one quoted literal.
  for (const char* src : {"a \n\t\n%{~ if yes ~}\n\n b%{ endif }", "a\r\n  ${~ \"\" ~}\r\n\tb"}) {
    SCOPED_TRACE(src);
    auto lines = Eval(MustParseTemplate(src), ctx.get()).val;
    EXPECT_TRUE(lines.RawEquals(value::StringVal("ab"))) << lines.GoString();
  }
  auto unk = Eval(MustParseTemplate("%{ for s in unk }${s}%{ endfor }"), ctx.get());
  // Iterating over an unknown string is an error; the joined result stays an unknown string.
  EXPECT_FALSE(unk.val.IsKnown());
}

}  // namespace
}  // namespace qcfsyntax
