/*
 * Checks the conversions between engine objects and wire messages: results, severities,
 * diagnostics, snippets and policy details going out, attributes and metadata coming in, and paths
 * both ways. The tests build engine objects by hand or parse a short source, convert them and read
 * the message fields back. Fields that must stay absent are checked along with those that are set,
 * since a reader of the message can tell a missing submessage from an empty one. Each test builds
 * its own data, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "policy/diagnostics/extras.h"
#include "policy/lang/marks.h"
#include "proto/attributes.h"
#include "proto/detail_conversion.h"
#include "proto/diagnostic_conversion.h"
#include "proto/paths.h"
#include "qcf/qcfsyntax/eval_extras.h"
#include "qcf/qcfsyntax/parser.h"
#include "valuecodec/value_msgpack.h"

namespace proto {
namespace {

using ::testing::HasSubstr;
using types::EvaluateResult;

// Makes a range that stays on one line. The end byte is derived from the columns, which assumes
// one byte per column: columns 1 to 40 from byte 0 end at byte 39.
qcf::Range rangeOf(const std::string& file, int line, int col, int byte, int endCol) {
  return qcf::Range{file, qcf::Pos{line, col, byte}, qcf::Pos{line, endCol, byte + endCol - col}};
}

TEST(ConversionTest, ResultAndSeverityNumberingDiffersFromTheEngine) {
  // The last row casts 9, which belongs to no enumerator: the conversion must answer with the
  // invalid result, not pass the number through.
  const std::pair<EvaluateResult, proto::EvaluateResult> results[] = {
      {EvaluateResult::kAllow, ALLOW_EVALUATE_RESULT},
      {EvaluateResult::kUnknown, UNKNOWN_EVALUATE_RESULT},
      {EvaluateResult::kDeny, DENY_EVALUATE_RESULT},
      {EvaluateResult::kError, ERROR_EVALUATE_RESULT},
      {EvaluateResult::kSetupError, SETUP_ERROR_EVALUATE_RESULT},
      {static_cast<EvaluateResult>(9), INVALID_EVALUATE_RESULT},
  };
  for (const auto& [engine, wire] : results) EXPECT_EQ(FromEvaluateResult(engine), wire);
  EXPECT_EQ(FromSeverity(qcf::DiagnosticSeverity::kError), ERROR);
  // Compares the number itself, which a comparison with the enumerator's name would not pin down.
  EXPECT_EQ(static_cast<int>(FromSeverity(qcf::DiagnosticSeverity::kWarning)), 1);
  EXPECT_EQ(FromSeverity(qcf::DiagnosticSeverity::kInvalid), INVALID);
}

TEST(ConversionTest, PathStepsBothWays) {
  // The three numeric keys cover the narrowing to a 64-bit integer. Fractions are cut toward zero,
  // so 2.7 gives 2 and -2.7 gives -2, not -3; 1e30 does not fit and becomes the largest int64.
  const value::Path path({
      value::PathStep::Attr("tags"),
      value::PathStep::Index(value::StringVal("env")),
      value::PathStep::Index(value::NumberFloatVal(2.7)),
      value::PathStep::Index(value::NumberFloatVal(-2.7)),
      value::PathStep::Index(value::NumberFloatVal(1e30)),
  });
  AttributePath wire;
  ASSERT_TRUE(FromValuePath(path, &wire).ok());
  ASSERT_EQ(wire.steps_size(), 5);
  EXPECT_EQ(wire.steps(0).attribute_name(), "tags");
  EXPECT_EQ(wire.steps(1).element_key_string(), "env");
  EXPECT_EQ(wire.steps(2).element_key_int(), 2);
  EXPECT_EQ(wire.steps(3).element_key_int(), -2);
  EXPECT_EQ(wire.steps(4).element_key_int(), std::numeric_limits<int64_t>::max());

  AttributePath bad;
  // The wire has string and integer keys, so a bool index has to come back as an error that names
  // the type.
  const common::Status st = FromValuePath(value::Path({value::PathStep::Index(value::True())}), &bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "unsupported index key type bool");

  // The way back starts from the wire message, so the path shows the narrowed keys: [2] where the
  // original had 2.7. A round trip therefore need not return the same path.
  auto back = ProtoPathToValuePath(&wire);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->GoString(), R"(.tags["env"][2][-2][9223372036854775807])");
  // A null message counts as the empty path, not as an error.
  EXPECT_TRUE(ProtoPathToValuePath(nullptr)->Empty());

  // The new step follows five good ones, so this also shows that one bad step fails the whole
  // path.
  wire.add_steps();  // no selector
  auto missing = ProtoPathToValuePath(&wire);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "unsupported path step type <nil>");
}

TEST(ConversionTest, DiagnosticWithoutExtras) {
  Diagnostic wire;
  ASSERT_TRUE(FromQcfDiagnostic(*qcf::NewError("Bad", "It is bad.", std::nullopt), {}, &wire).ok());
  EXPECT_EQ(wire.severity(), ERROR);
  EXPECT_EQ(wire.summary(), "Bad");
  EXPECT_EQ(wire.detail(), "It is bad.");
  // The policy set is written even when no extra supplies one, with an empty name, whereas
  // subject, result, attribute and snippet stay absent.
  EXPECT_TRUE(wire.has_policy_set());
  EXPECT_EQ(wire.policy_set().name(), "");
  EXPECT_FALSE(wire.has_subject());
  EXPECT_FALSE(wire.has_result());
  EXPECT_FALSE(wire.has_attribute());
  EXPECT_FALSE(wire.has_snippet());
  EXPECT_EQ(wire.function_call(), "");
}

TEST(ConversionTest, DiagnosticExtrasRangesAndSnippet) {
  const std::string src = "resource_policy \"aws_s3_bucket\" \"tags\" {\n  enforce {\n    condition = false\n  }\n}\n";
  auto [file, parseDiags] = qcfsyntax::ParseConfig(src, "p/main.policy.qcf", qcf::Pos{1, 1, 0});
  ASSERT_FALSE(parseDiags.HasErrors());
  // The table is keyed by the same file name that the ranges carry, and it supplies the source
  // text for the snippet.
  const FileTable files = {{"p/main.policy.qcf", file}};

  // The subject covers the word false in columns 17 to 21 and the context the whole assignment
  // from column 5; 22 is the exclusive end of both.
  qcf::Diagnostic d = *qcf::NewError("Condition not met", "", rangeOf("p/main.policy.qcf", 3, 17, 54, 22),
                                     rangeOf("p/main.policy.qcf", 3, 5, 42, 22));
  d.Severity = qcf::DiagnosticSeverity::kWarning;
  diagnostics::AddExtra(d, std::make_shared<diagnostics::FileMeta>("/abs/p/main.policy.qcf"));
  diagnostics::AddExtra(d, std::make_shared<diagnostics::PolicySetMeta>("storage", "p"));
  diagnostics::AddExtra(d, std::make_shared<diagnostics::Result>(EvaluateResult::kDeny));
  diagnostics::AddExtra(
      d, std::make_shared<diagnostics::Attribute>(value::Path({value::PathStep::Attr("acl")})));

  Diagnostic wire;
  ASSERT_TRUE(FromQcfDiagnostic(d, files, &wire).ok());
  EXPECT_EQ(wire.severity(), WARNING);
  EXPECT_EQ(wire.subject().filename(), "p/main.policy.qcf");
  EXPECT_EQ(wire.subject().start().line(), 3);
  EXPECT_EQ(wire.subject().start().column(), 17);
  EXPECT_EQ(wire.subject().start().byte(), 54);
  EXPECT_EQ(wire.context().start().column(), 5);
  EXPECT_EQ(wire.result().result(), DENY_EVALUATE_RESULT);
  EXPECT_EQ(wire.attribute().steps(0).attribute_name(), "acl");
  // The set's own record wins over the file's.
  EXPECT_EQ(wire.policy_set().name(), "storage");
  EXPECT_EQ(wire.policy_set().path(), "p");
  ASSERT_TRUE(wire.has_snippet());
  EXPECT_EQ(wire.snippet().start_line(), 3);
  EXPECT_THAT(wire.snippet().code(), HasSubstr("condition = false"));
  EXPECT_TRUE(wire.snippet().has_context());

  // Snippet context: absent and empty stay distinct.
  Snippet none, empty;
  snippet::DiagnosticSnippet s;
  FromSnippet(s, &none);
  s.Context = "";
  FromSnippet(s, &empty);
  EXPECT_FALSE(none.has_context());
  EXPECT_TRUE(empty.has_context());
}

// An evaluation's diagnostic: values of its references (sensitive ones
// hidden) and the name of the function whose call failed, but not of one that
// does not exist.
TEST(ConversionTest, ExpressionValuesAndFunctionCall) {
  auto [expr, diags] = qcfsyntax::ParseExpression("attrs.name == attrs.secret", "e.qcf", qcf::Pos{1, 1, 0});
  ASSERT_FALSE(diags.HasErrors());
  auto ctx = std::make_shared<qcf::EvalContext>();
  // One attribute is plain and the other marked, so a single conversion exercises both the shown
  // and the hidden form.
  ctx->Variables = {{"attrs", value::ObjectVal({{"name", value::StringVal("bucket")},
                                                {"secret", value::StringVal("hunter2").Mark(lang::SensitiveMark())}})}};
  qcf::Diagnostic d = *qcf::NewError("Call failed", "", std::nullopt);
  // The two belong together: the expression tells which references occur, and the evaluation
  // context supplies their values.
  d.Expression = expr;
  d.EvalContext = ctx;
  d.Extra = std::make_shared<qcfsyntax::functionCallDiagExtra>("core::upper", "boom");

  Diagnostic wire;
  ASSERT_TRUE(FromQcfDiagnostic(d, {}, &wire).ok());
  EXPECT_EQ(wire.function_call(), "core::upper");
  ASSERT_EQ(wire.expression_values_size(), 2);
  // Step 0 is the root name attrs, so the attribute sits at index 1. The values are expected in
  // the order in which the references stand in the expression.
  EXPECT_EQ(wire.expression_values(0).traversal().steps(1).attribute_name(), "name");
  auto name = valuecodec::UnmarshalValue(wire.expression_values(0).value(), value::Type::DynamicPseudoType());
  auto secret = valuecodec::UnmarshalValue(wire.expression_values(1).value(), value::Type::DynamicPseudoType());
  ASSERT_TRUE(name.ok() && secret.ok());
  EXPECT_TRUE(name->RawEquals(value::StringVal("bucket")));
  // The hidden value still decodes like any other: it is an ordinary string that holds the
  // placeholder text.
  EXPECT_TRUE(secret->RawEquals(value::StringVal("(sensitive value)")));
  // Searches the whole serialized message, so the secret would also be caught in a field that the
  // checks above do not look at.
  EXPECT_EQ(wire.SerializeAsString().find("hunter2"), std::string::npos);

  // Only the extra changes; expression and context stay as they were, so a different function_call
  // can come from the extra alone.
  d.Extra = std::make_shared<qcfsyntax::functionCallUnknownDiagExtra>("nope", "core::");
  Diagnostic unknown;
  ASSERT_TRUE(FromQcfDiagnostic(d, {}, &unknown).ok());
  EXPECT_EQ(unknown.function_call(), "");
}

TEST(ConversionTest, DetailsLeaveOutWhatTheEngineHasNot) {
  // The two details are opposites: this one carries definition range, set name, level and a block
  // result, while the second has little more than an address, a result and a diagnostic.
  runtime::PolicyEvaluationDetail withBlock;
  withBlock.Address = "resource_policy.aws_s3_bucket.tags";
  withBlock.Result = EvaluateResult::kDeny;
  withBlock.File = "/p/main.policy.qcf";
  withBlock.DefRange = rangeOf("/p/main.policy.qcf", 1, 1, 0, 40);
  withBlock.PolicySetName = "storage";
  withBlock.PolicySetEnforcement = types::EnforcementLevel("mandatory");
  // Range and snippet stay unset on purpose, so that the checks below can show they are left out
  // and not sent as empty messages.
  runtime::EnforceBlockResult block;
  block.EnforceIndex = 1;
  block.Result = EvaluateResult::kDeny;
  block.Message = "needs tags";
  withBlock.EnforceResults.push_back(block);
  runtime::PolicyEvaluationDetail system;
  system.Address = "system.file";
  system.Result = EvaluateResult::kError;
  system.Diagnostics.Append(qcf::NewError("Invalid reference", "", std::nullopt));

  google::protobuf::RepeatedPtrField<PolicyEvaluationDetail> wire;
  ASSERT_TRUE(FromPolicyEvaluationDetails({withBlock, system}, {}, &wire).ok());
  ASSERT_EQ(wire.size(), 2);
  EXPECT_EQ(wire[0].address(), "resource_policy.aws_s3_bucket.tags");
  EXPECT_EQ(wire[0].result(), DENY_EVALUATE_RESULT);
  EXPECT_TRUE(wire[0].has_def_range());
  EXPECT_EQ(wire[0].def_range().end().column(), 40);
  EXPECT_EQ(wire[0].policy_set_enforcement(), "mandatory");
  ASSERT_EQ(wire[0].enforce_results_size(), 1);
  EXPECT_EQ(wire[0].enforce_results(0).block_index(), 1);
  EXPECT_EQ(wire[0].enforce_results(0).message(), "needs tags");
  EXPECT_FALSE(wire[0].enforce_results(0).has_range());
  EXPECT_FALSE(wire[0].enforce_results(0).has_snippet());
  // The two missing values look different to a reader: the definition range is absent, while the
  // enforcement level is empty text.
  EXPECT_FALSE(wire[1].has_def_range());
  EXPECT_EQ(wire[1].policy_set_enforcement(), "");
  EXPECT_EQ(wire[1].result(), ERROR_EVALUATE_RESULT);
  EXPECT_EQ(wire[1].diagnostics(0).summary(), "Invalid reference");

  // An attribute path the wire cannot carry fails the whole conversion.
  qcf::Diagnostic badAttr = *qcf::NewError("x", "", std::nullopt);
  // A bool index is the key that FromValuePath refuses in PathStepsBothWays; here the error starts
  // inside a diagnostic's extra.
  diagnostics::AddExtra(badAttr, std::make_shared<diagnostics::Attribute>(
                                     value::Path({value::PathStep::Index(value::True())})));
  // The bad diagnostic joins a valid one, so the error must travel from one element of a nested
  // list up to the outermost call.
  system.Diagnostics.Append(std::move(badAttr));
  google::protobuf::RepeatedPtrField<PolicyEvaluationDetail> failed;
  EXPECT_FALSE(FromPolicyEvaluationDetails({system}, {}, &failed).ok());
}

TEST(ConversionTest, AttributesAndMetadataFromTheWire) {
  // No message at all and a message without bytes give the same outcome: success with the empty
  // value.
  EXPECT_TRUE(ResourceAttributesToValue(nullptr)->Value.IsEmpty());
  ResourceAttributes attrs;
  EXPECT_TRUE(ResourceAttributesToValue(&attrs)->Value.IsEmpty());

  const value::Value v = value::ObjectVal({{"acl", value::StringVal("private")}});
  // Encoded against the dynamic type because ResourceAttributesToValue decodes with that type; the
  // two sides must agree for the bytes to read back.
  attrs.set_raw(*valuecodec::MarshalValue(v, value::Type::DynamicPseudoType()));
  attrs.add_redacted_paths()->add_steps()->set_attribute_name("acl");
  auto decoded = ResourceAttributesToValue(&attrs);
  ASSERT_TRUE(decoded.ok());
  // The value equals the unmarked original even though a path is redacted: decoding only lists the
  // path, and the mark would come from Marked().
  EXPECT_TRUE(decoded->Value.RawEquals(v));
  ASSERT_EQ(decoded->RedactedPaths.size(), 1u);

  // MessagePack assigns no meaning to the byte 0xc1, so decoding has to fail. Only the start of
  // the message is compared, as the rest comes from the codec.
  attrs.set_raw("\xc1");
  auto broken = ResourceAttributesToValue(&attrs);
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.status().message(), ::testing::StartsWith("failed to unserialize attributes: "));

  PolicyEvaluateResourceRequest::ResourceMetadata m;
  m.set_provider_type("aws");
  // With an operation number that has no text, the object must still hold all four attributes, the
  // operation being empty.
  m.set_operation(static_cast<Operation>(7));
  EXPECT_TRUE(ResourceMetadataToValue(&m, "aws_s3_bucket")
                  .RawEquals(value::ObjectVal({{"type", value::StringVal("aws_s3_bucket")},
                                               {"provider_type", value::StringVal("aws")},
                                               {"operation", value::StringVal("")},
                                               {"module_path", value::StringVal("")}})));
  m.set_operation(UPDATE);
  EXPECT_EQ(ResourceMetadataToValue(&m, "t").GetAttr("operation").AsString(), "update");
  EXPECT_EQ(ResourceMetadataToValue(nullptr, "t").GetAttr("operation").AsString(), "");
  // All six attributes exist without a message, so a policy that reads one of them finds an empty
  // string, not a missing attribute.
  EXPECT_EQ(ProviderMetadataToValue(nullptr, "aws").Type().AttributeTypes().size(), 6u);
  EXPECT_EQ(ModuleMetadataToValue(nullptr, "./vpc").GetAttr("source").AsString(), "./vpc");
}

}  // namespace
}  // namespace proto
