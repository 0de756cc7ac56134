/*
 * Messages are parsed from source, evaluated against a fixed set of variables and compared with
 * the text a user would see. Each test gets a fresh context from the fixture, with sensitive,
 * plain, unknown and null values in it. The last test covers the other route, where an evaluation
 * error quotes a sensitive value and the diagnostics are rewritten afterwards.
 */
#include "policy/lang/redaction.h"

#include <gtest/gtest.h>

#include "policy/lang/functions.h"
#include "policy/lang/marks.h"
#include "qcf/qcfsyntax/parser.h"

namespace lang {
namespace {

using value::Value;

// Variables: `secret` (a sensitive string), `plain` (a string), `unk` (an
// unknown string), `nothing` (null), `slist` (a sensitive list), `list` (a
// list), `nested` (an object with one sensitive attribute); and the core:: table.
class RedactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.Variables = qcf::EvalContext::VariableMap{
        {"secret", value::StringVal("hunter2").Mark(SensitiveMark())},
        {"plain", value::StringVal("eu-west-1")},
        {"unk", value::UnknownVal(value::Type::String())},
        {"nothing", value::NullVal(value::Type::String())},
        {"slist", value::ListVal({value::StringVal("a")}).Mark(SensitiveMark())},
        {"list", value::ListVal({value::StringVal("a")})},
        {"nested", value::ObjectVal({{"pw", value::StringVal("hunter2").Mark(SensitiveMark())},
                                     {"id", value::StringVal("x")}})},
    };
    // No host callbacks are supplied; the expressions here need none.
    ctx_.Functions = GetFunctions(common::Context::Background(), Callbacks{});
  }

  std::pair<std::string, qcf::Diagnostics> message(const std::string& src) {
    auto [expr, diags] = qcfsyntax::ParseExpression(src, "m.qcf", qcf::Pos{1, 1, 0});
    // An ASSERT cannot be used here, because it returns without a value and this method has a
    // result.
    EXPECT_FALSE(diags.HasErrors()) << src << ": " << diags.Error();
    return EvaluateMessageWithRedaction(*expr, &ctx_);
  }

  qcf::EvalContext ctx_;
};

TEST_F(RedactionTest, Messages) {
  struct Case {
    std::string src;
    std::string want;
  };
  // Quoted sources with literal text are templates and are built part by part, so a dropped part
  // leaves both neighbouring spaces, as in "only  literal". Bare expressions are shown or dropped
  // whole. A sensitive list gives the placeholder but a plain list gives nothing, because the
  // sensitivity test runs before the conversion to a string. Reading nested.id shows "x", since
  // only the interpolated value is searched and not the object it came from.
  const Case cases[] = {
      {R"("before ${secret} after")", "before (sensitive value) after"},
      {R"("before ${plain} after")", "before eu-west-1 after"},
      {R"("only ${unk} literal")", "only  literal"},
      {R"("null ${nothing}.")", "null ."},
      {R"("list ${list} skipped")", "list  skipped"},
      {R"("fails ${plain + 1} here")", "fails  here"},
      {"slist", "(sensitive value)"},
      {"list", ""},
      {"unk", ""},
      {"nothing", ""},
      {"plain", "eu-west-1"},
      {"42", "42"},
      // Whatever the policy does with a sensitive value, it stays hidden.
      {R"("${core::upper(secret)}")", "(sensitive value)"},
      {R"("enc ${core::jsonencode(nested)}")", "enc (sensitive value)"},
      {"core::jsonencode(nested)", "(sensitive value)"},
      {R"("${core::valuetostring(secret)}!")", "(sensitive value)!"},
      {"nested.pw", "(sensitive value)"},
      {R"("${nested.id}")", "x"},
  };
  for (const auto& c : cases) {
    auto [text, diags] = message(c.src);
    EXPECT_EQ(text, c.want) << c.src;
  }
}

TEST_F(RedactionTest, FailedPartsReturnTheirDiagnostics) {
  auto [text, diags] = message(R"("a ${plain + 1} b")");
  // The sum fails because "eu-west-1" is no number; the literals "a " and " b" remain and join
  // with two spaces.
  EXPECT_EQ(text, "a  b");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Invalid operand");

  // Not a template, so the failure leaves no text at all.
  auto [whole, wholeDiags] = message("missing_variable");
  EXPECT_EQ(whole, "");
  EXPECT_TRUE(wholeDiags.HasErrors());
}

TEST_F(RedactionTest, ErrorTextsQuotingASensitiveValueAreRedacted) {
  auto [expr, parseDiags] =
      qcfsyntax::ParseExpression("core::semvercmp(secret, \"1.0.0\")", "m.qcf", qcf::Pos{1, 1, 0});
  ASSERT_FALSE(parseDiags.HasErrors());
  auto [v, diags] = expr->Value(&ctx_);
  ASSERT_TRUE(diags.HasErrors());
  // Without this check the test would pass for the wrong reason if the error stopped quoting its
  // argument.
  ASSERT_NE(diags[0]->Detail.find("hunter2"), std::string::npos) << "the fixture no longer quotes the value";

  // Both sources yield "hunter2", one from inside an object that is not marked itself. The
  // repeated text does no harm, as the second pass finds nothing left to replace.
  const value::Value sources[] = {ctx_.Variables->at("nested"), ctx_.Variables->at("secret")};
  qcf::Diagnostics redacted = RedactSensitiveTexts(diags, sources);
  ASSERT_EQ(redacted.size(), diags.size());
  EXPECT_EQ(redacted[0]->Detail.find("hunter2"), std::string::npos) << redacted[0]->Detail;
  EXPECT_NE(redacted[0]->Detail.find("(sensitive value)"), std::string::npos);
  // Only the summary and detail are rewritten in the copy, so the source position has to survive.
  EXPECT_EQ(redacted[0]->Subject, diags[0]->Subject);

  // Nothing sensitive: the same records come back.
  const value::Value plain[] = {ctx_.Variables->at("plain")};
  qcf::Diagnostics same = RedactSensitiveTexts(diags, plain);
  // Compares the pointers, not the contents: with no sensitive text collected, nothing is copied.
  EXPECT_EQ(same[0], diags[0]);
}

}  // namespace
}  // namespace lang
