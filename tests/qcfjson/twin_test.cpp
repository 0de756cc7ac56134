// A policy-shaped file written in the native syntax and in JSON decodes to the
// same blocks, labels, attributes, references and (once expressions evaluate)
// values under the same schemas.
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "qcf/body.h"
#include "qcf/qcfjson/parser.h"
#include "qcf/qcfsyntax/parser.h"
#include "value/type.h"

namespace {

// The two enforce blocks repeat one block type within a body, and the two resource_policy blocks
// share their first label, so the twins must agree on repetition and on label nesting as well as
// on attributes.
constexpr std::string_view kNative = R"(policy {
  enforcement_level = "advisory"
}

input "region" {
  default = "eu-west-1"
}

locals {
  owner = "team-a"
}

resource_policy "aws_s3_bucket" "tagged" {
  enforcement_level = "mandatory"
  filter            = attrs.tags != null
  operations        = ["create", "update"]

  locals {
    env = attrs.tags["env"]
  }

  enforce {
    condition     = local.env == input.region
    error_message = "bucket ${attrs.bucket} is untagged"
  }
  enforce {
    condition = true
  }
}

resource_policy "aws_s3_bucket" "versioned" {
  enforce {
    condition = attrs.versioning
  }
}
)";

// Labels become nested object keys and repeated blocks become an array, while a lone block such as
// the one in "versioned" is a plain object. The "//" members have no native counterpart: the texts
// match only if the JSON body leaves them out, both under a schema and in locals, which is read
// without one.
constexpr std::string_view kJSON = R"({
  "//": "the same policy set, written as JSON",
  "policy": {"enforcement_level": "advisory"},
  "input": {"region": {"default": "eu-west-1"}},
  "locals": {"//": "set-level locals", "owner": "team-a"},
  "resource_policy": {
    "aws_s3_bucket": {
      "tagged": {
        "enforcement_level": "mandatory",
        "filter": "${attrs.tags != null}",
        "operations": ["create", "update"],
        "locals": {"env": "${attrs.tags[\"env\"]}"},
        "enforce": [
          {"condition": "${local.env == input.region}", "error_message": "bucket ${attrs.bucket} is untagged"},
          {"condition": true}
        ]
      },
      "versioned": {"enforce": {"condition": "${attrs.versioning}"}}
    }
  }
})";

// A schema tree: each block type maps to the schema of its body; bodies
// without a schema (locals) are read with JustAttributes.
struct Schema {
  // Handed to Content when justAttributes is false, and not read otherwise.
  qcf::BodySchema body;
  // Needs an entry for each block type that body lists, because describeBody looks the type up
  // with at(), which throws when the key is absent.
  std::map<std::string, Schema> children;
  bool justAttributes = false;
};

// Builds the tree from the leaves up, since each Schema holds its children by value. The locals
// schema is used twice, at the top level and inside resource_policy.
Schema policySchema() {
  Schema enforce{{{{"condition", true}, {"info_message", false}, {"error_message", false}}, {}}, {}};
  Schema locals{{}, {}, true};
  Schema resourcePolicy{{{{"enforcement_level", false}, {"filter", false}, {"operations", false}},
                         {{"enforce", {}}, {"locals", {}}}},
                        {{"enforce", enforce}, {"locals", locals}}};
  Schema policy{{{{"enforcement_level", false}}, {}}, {}};
  Schema input{{{{"default", false}, {"description", false}}, {}}, {}};
  return Schema{{{}, {{"policy", {}}, {"input", {"name"}}, {"locals", {}}, {"resource_policy", {"type", "name"}}}},
                {{"policy", policy}, {"input", input}, {"locals", locals}, {"resource_policy", resourcePolicy}}};
}

// Writes a reference back as text, so that references from the two parsers can be compared as
// strings. A root and an attribute step give "local.env"; an index step adds its key in GoString
// form between brackets. A step of another kind adds nothing.
std::string traversalText(const qcf::Traversal& t) {
  std::string out;
  for (const auto& step : t.Steps) {
    if (auto* root = std::get_if<qcf::TraverseRoot>(&step)) out += root->Name;
    if (auto* attr = std::get_if<qcf::TraverseAttr>(&step)) out += "." + attr->Name;
    if (auto* index = std::get_if<qcf::TraverseIndex>(&step)) out += "[" + index->Key.GoString() + "]";
  }
  return out;
}

// The scope the values are compared in.
const qcf::EvalContext& scope() {
  // Built on the first call and never freed, so the reference stays valid until the process ends.
  static qcf::EvalContext* ctx = [] {
    auto* c = new qcf::EvalContext();
    // Variables is an optional and must hold a map before the lines below dereference it.
    c->Variables.emplace();
    (*c->Variables)["attrs"] =
        value::ObjectVal({{"tags", value::MapVal({{"env", value::StringVal("eu-west-1")}})},
                          {"bucket", value::StringVal("b")},
                          {"versioning", value::True()}});
    (*c->Variables)["local"] = value::ObjectVal({{"env", value::StringVal("eu-west-1")}});
    (*c->Variables)["input"] = value::ObjectVal({{"region", value::StringVal("eu-west-1")}});
    return c;
  }();
  return *ctx;
}

// True when the native evaluator computes templates, operators and tuples;
// before that only structure and references are compared.
bool expressionsEvaluate() {
  // The probe holds a template, two operators and a tuple in one expression, so a wholly known
  // result without errors shows that all of them evaluate.
  auto [expr, diags] = qcfsyntax::ParseExpression(R"(["a${input.region}", 1 + 1 == 2])", "probe", qcf::Pos{1, 1, 0});
  if (diags.HasErrors()) return false;
  auto [v, vDiags] = expr->Value(&scope());
  return v.IsWhollyKnown() && !vDiags.HasErrors();
}

// Appends one line per attribute, then each block's header followed by its body two spaces deeper.
// The indentation keeps a nested attribute distinct from an outer one of the same name, such as
// the two enforcement_level attributes. Problems are gathered in diags for the caller to check,
// and the walk goes on after them.
void describeBody(const qcf::Body& body, const Schema& schema, const std::string& indent, bool withValues,
                  std::string& out, qcf::Diagnostics& diags) {
  qcf::Attributes attrs;
  qcf::Blocks blocks;
  if (schema.justAttributes) {
    auto [a, d] = body.JustAttributes();
    attrs = std::move(a);
    diags.Extend(d);
  } else {
    auto [content, d] = body.Content(schema.body);
    attrs = std::move(content.Attributes);
    blocks = std::move(content.Blocks);
    diags.Extend(d);
  }
  for (const auto& [name, attr] : attrs) {
    out += indent + name + " refs=";
    // References are written in the order Variables gives them, so both parsers have to agree on
    // the order too.
    for (const auto& t : attr->Expr->Variables()) out += traversalText(t) + ";";
    if (withValues) {
      auto [v, d] = attr->Expr->Value(&scope());
      out += " value=" + v.GoString();
      diags.Extend(d);
    }
    out += "\n";
  }
  // Blocks keep the order Content returned, so swapping the two enforce blocks in one twin would
  // make the texts differ.
  for (const auto& block : blocks) {
    out += indent + block->Type;
    for (const auto& label : block->Labels) out += " \"" + label + "\"";
    out += "\n";
    describeBody(*block->Body, schema.children.at(block->Type), indent + "  ", withValues, out, diags);
  }
}

TEST(TwinTest, JSONAndNativeDecodeAlike) {
  const bool withValues = expressionsEvaluate();
  if (!withValues) {
    // Only a note: the test still compares structure and references when values cannot be
    // computed.
    std::cerr << "note: native expression evaluation is not available yet; values are not compared\n";
  }
  const Schema schema = policySchema();

  auto [nativeFile, nativeDiags] = qcfsyntax::ParseConfig(kNative, "p.policy.qcf", qcf::Pos{1, 1, 0});
  ASSERT_FALSE(nativeDiags.HasErrors()) << nativeDiags.Error();
  auto [jsonFile, jsonDiags] = qcfjson::Parse(kJSON, "p.policy.json");
  ASSERT_FALSE(jsonDiags.HasErrors()) << jsonDiags.Error();

  std::string nativeText, jsonText;
  qcf::Diagnostics nativeDecode, jsonDecode;
  // Both bodies go through the same schema and the same withValues choice, so a difference in the
  // texts can come only from the parsed bodies.
  describeBody(*nativeFile->Body, schema, "", withValues, nativeText, nativeDecode);
  describeBody(*jsonFile->Body, schema, "", withValues, jsonText, jsonDecode);
  EXPECT_FALSE(nativeDecode.HasErrors()) << nativeDecode.Error();
  EXPECT_FALSE(jsonDecode.HasErrors()) << jsonDecode.Error();
  EXPECT_EQ(jsonText, nativeText);

  // The description is not trivially empty on both sides.
  EXPECT_NE(nativeText.find("resource_policy \"aws_s3_bucket\" \"versioned\"\n"), std::string::npos) << nativeText;
  // Pins one line to known content: the condition local.env == input.region must list both
  // references, left operand first.
  EXPECT_NE(nativeText.find("condition refs=local.env;input.region;"), std::string::npos) << nativeText;
}

// The same schema mistakes are caught in both syntaxes.
TEST(TwinTest, SameMistakesReported) {
  // The schema asks for two labels, and each source below supplies only "x".
  const qcf::BodySchema schema{{}, {{"resource_policy", {"type", "name"}}}};
  auto [nativeFile, nd] = qcfsyntax::ParseConfig("resource_policy \"x\" {\n}\n", "p.policy.qcf", qcf::Pos{1, 1, 0});
  auto [jsonFile, jd] = qcfjson::Parse(R"({"resource_policy": {"x": {}}})", "p.policy.json");
  auto [nc, nativeDiags] = nativeFile->Body->Content(schema);
  auto [jc, jsonDiags] = jsonFile->Body->Content(schema);
  // Neither yields a block with too few labels; both say why.
  EXPECT_TRUE(nc.Blocks.empty());
  // In the JSON source, the empty object under "x" stands where the name labels would be, so there
  // is no key to take the second label from.
  EXPECT_TRUE(jc.Blocks.empty());
  EXPECT_TRUE(nativeDiags.HasErrors());
  // An assertion rather than an expectation, because the next line indexes the first diagnostic.
  ASSERT_TRUE(jsonDiags.HasErrors());
  EXPECT_EQ(jsonDiags[0]->Summary, "Missing block label");
}

}  // namespace
