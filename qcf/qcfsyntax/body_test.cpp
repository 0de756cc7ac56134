/*
 * Checks how a parsed body is read through a schema, and how single expressions are read from
 * their syntax or converted to C++ values. The body tests parse source text through a fixture that
 * keeps the file alive, call Content, PartialContent or JustAttributes, and compare the printed
 * diagnostics, so wording, order and range are pinned together. The expression tests parse one
 * expression at a time and hand it to the static helpers or to DecodeExpression, both without an
 * evaluation context. Printed ranges have the form file:line,start-end, and the end column is
 * exclusive.
 */
#include "qcf/qcfsyntax/body.h"

#include <gtest/gtest.h>

#include <string>

#include "qcf/decode.h"
#include "qcf/qcfsyntax/parser.h"
#include "qcf/qcfsyntax/tree_printer_test_util.h"
#include "qcf/static_expr.h"

namespace qcfsyntax {
namespace {

using testing::PrintDiags;

class BodyContentTest : public ::testing::Test {
 protected:
  // The returned reference points into the tree owned by file_. A second call in the same test
  // replaces file_, so a body from the first call must not be used after it.
  const qcf::Body& parse(std::string_view src) {
    auto [file, diags] = ParseConfig(src, "f.qcf", {1, 1, 0});
    // EXPECT and not ASSERT, since the fatal form needs a function that returns void. After a
    // parse error the test therefore carries on with whatever tree came back.
    EXPECT_FALSE(diags.HasErrors()) << PrintDiags(diags);
    file_ = file;
    return *file_->Body;
  }
  qcf::FilePtr file_;
};

// The expected order is the missing argument first, then the attributes in source order, then the
// blocks in source order.
TEST_F(BodyContentTest, ContentReportsWhatTheSchemaDoesNotAllow) {
  const qcf::Body& body = parse(
      "nmae = 1\n"
      "input = 2\n"
      "other = 3\n"
      "polcy \"a\" {\n}\n"
      "name \"b\" {\n}\n"
      "extra {\n}\n");
  // A name can be wrong in three ways here: close to a valid name (nmae, polcy), valid but of the
  // other kind (input is a block type, name is an argument), or like nothing in the schema (other,
  // extra). The absent "name" is optional and gives no error, while the absent "labels" is
  // required.
  qcf::BodySchema schema{{{"name", false}, {"labels", true}}, {{"policy", {"id"}}, {"input", {}}}};
  auto [content, diags] = body.Content(schema);
  EXPECT_EQ(PrintDiags(diags),
            "Missing required argument|The argument \"labels\" is required, but no definition was found.|f.qcf:1,1-1\n"
            "Unsupported argument|An argument named \"nmae\" is not expected here. Did you mean \"name\"?|f.qcf:1,1-5\n"
            "Unsupported argument|An argument named \"input\" is not expected here. Did you mean to define a block of "
            "type \"input\"?|f.qcf:2,1-6\n"
            "Unsupported argument|An argument named \"other\" is not expected here.|f.qcf:3,1-6\n"
            "Unsupported block type|Blocks of type \"polcy\" are not expected here. Did you mean \"policy\"?|f.qcf:4,1-6\n"
            "Unsupported block type|Blocks of type \"name\" are not expected here. Did you mean to define argument "
            "\"name\"? If so, use the equals sign to assign it a value.|f.qcf:6,1-5\n"
            "Unsupported block type|Blocks of type \"extra\" are not expected here.|f.qcf:8,1-6");
  EXPECT_TRUE(content.Attributes.empty());
  // Same zero-width position that the missing "labels" error points at, so a caller can place its
  // own errors about absent items there.
  EXPECT_EQ(content.MissingItemRange.String(), "f.qcf:1,1-1");
}

TEST_F(BodyContentTest, LabelCountsAreChecked) {
  const qcf::Body& body = parse(
      "resource_policy \"t\" {\n}\n"
      "resource_policy \"t\" \"n\" \"x\" {\n}\n"
      "locals \"l\" {\n}\n"
      "resource_policy \"t\" \"n\" {\n}\n");
  qcf::BodySchema schema{{}, {{"resource_policy", {"type", "name"}}, {"locals", {}}}};
  auto [content, diags] = body.Content(schema);
  // A missing label is reported at the opening brace, where the label should have stood: column 21
  // after resource_policy "t". A surplus one is reported at the first label beyond the schema, "x"
  // at columns 25 to 27.
  EXPECT_EQ(PrintDiags(diags),
            "Missing name for resource_policy|All resource_policy blocks must have 2 labels (type, name).|f.qcf:1,21-22\n"
            "Extraneous label for resource_policy|Only 2 labels (type, name) are expected for resource_policy "
            "blocks.|f.qcf:3,25-28\n"
            "Extraneous label for locals|No labels are expected for locals blocks.|f.qcf:5,8-11");
  // Blocks with a wrong label count are left out of the content, so code that reads two labels by
  // index never meets a shorter list.
  ASSERT_EQ(content.Blocks.size(), 1u);
  EXPECT_EQ(content.Blocks[0]->Labels, (std::vector<std::string>{"t", "n"}));
  EXPECT_EQ(content.Blocks[0]->DefRange.String(), "f.qcf:7,1-24");
  EXPECT_EQ(diags[0]->Context->String(), "f.qcf:1,1-22");
}

TEST_F(BodyContentTest, PartialContentHidesWhatItTook) {
  const qcf::Body& body = parse("a = 1\nb = 2\nx {\n}\nx {\n}\ny {\n}\n");
  auto first = body.PartialContent(qcf::BodySchema{{{"a", true}}, {{"x", {}}}});
  EXPECT_TRUE(first.Diags.empty()) << PrintDiags(first.Diags);
  EXPECT_EQ(first.Content.Blocks.size(), 2u);
  // The optional "a" still exists in the source but was consumed by the first call, so it comes
  // back as absent and without an error.
  auto second = first.Remain->PartialContent(qcf::BodySchema{{{"b", true}, {"a", false}}, {{"y", {}}}});
  EXPECT_TRUE(second.Diags.empty()) << PrintDiags(second.Diags);
  EXPECT_EQ(second.Content.Attributes.count("a"), 0u);  // already taken
  // An empty schema allows nothing, so a result without diagnostics proves that both earlier calls
  // together hid every attribute and block.
  auto [rest, diags] = second.Remain->Content(qcf::BodySchema{});
  EXPECT_TRUE(diags.empty()) << PrintDiags(diags);
  // The original body is untouched and can be decoded again.
  auto [again, againDiags] = body.JustAttributes();
  EXPECT_EQ(again.size(), 2u);
  // Three blocks are present but one diagnostic is expected, at the first block. Both attributes
  // are returned in spite of it.
  EXPECT_EQ(PrintDiags(againDiags), "Unexpected \"x\" block|Blocks are not allowed here.|f.qcf:3,1-2");
  auto [remainAttrs, remainDiags] = second.Remain->JustAttributes();
  EXPECT_TRUE(remainAttrs.empty());
  EXPECT_TRUE(remainDiags.empty());
}

// These helpers inspect the syntax and do not evaluate it, so names such as a, x or input need no
// definition.
TEST(StaticHelpers, ReadLiteralConstructs) {
  auto parse = [](std::string_view src) {
    auto [node, diags] = ParseExpression(src, "e.qcf", {1, 1, 0});
    EXPECT_FALSE(diags.HasErrors()) << PrintDiags(diags);
    return qcf::ExpressionPtr(node);
  };
  auto [list, ldiags] = qcf::ExprList(parse("[a, \"b\"]"));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(ldiags.empty());
  auto [notList, nldiags] = qcf::ExprList(parse("f(x)"));
  // The subject is the start of the expression, not its whole extent: columns 1 to 2 cover "f(".
  EXPECT_EQ(PrintDiags(nldiags), "Invalid expression|A static list expression is required.|e.qcf:1,1-3");

  auto [map, mdiags] = qcf::ExprMap(parse("{a = 1, b = 2}"));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(qcf::ExprAsKeyword(map[0].Key), "a");  // through the key wrapper
  auto [notMap, nmdiags] = qcf::ExprMap(parse("[1]"));
  EXPECT_EQ(PrintDiags(nmdiags), "Invalid expression|A static map expression is required.|e.qcf:1,1-2");

  auto [call, cdiags] = qcf::ExprCall(parse("core::f(1, 2)"));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->Name, "core::f");
  EXPECT_EQ(call->Arguments.size(), 2u);
  // Covers both parentheses: the opening one is at column 8 and the closing one at column 13.
  EXPECT_EQ(call->ArgsRange.String(), "e.qcf:1,8-14");
  auto [noCall, ncdiags] = qcf::ExprCall(parse("x"));
  EXPECT_EQ(PrintDiags(ncdiags), "Invalid expression|A static function call is required.|e.qcf:1,1-2");

  auto [trav, tdiags] = qcf::AbsTraversalForExpr(parse("input.a[\"b\"].c"));
  EXPECT_TRUE(tdiags.empty());
  // The root name counts as a step: input, a, "b" and c.
  EXPECT_EQ(trav.size(), 4u);
  auto [noTrav, ntdiags] = qcf::AbsTraversalForExpr(parse("a + b"));
  EXPECT_EQ(PrintDiags(ntdiags),
            "Invalid expression|A single static variable reference is required: only attribute access and indexing "
            "with constant keys. No calculations, function calls, template expressions, etc are allowed "
            "here.|e.qcf:1,1-6");

  // A keyword is one bare name. The literal null also qualifies, while a longer traversal or a
  // quoted string gives the empty string.
  EXPECT_EQ(qcf::ExprAsKeyword(parse("create")), "create");
  EXPECT_EQ(qcf::ExprAsKeyword(parse("null")), "null");
  EXPECT_EQ(qcf::ExprAsKeyword(parse("a.b")), "");
  EXPECT_EQ(qcf::ExprAsKeyword(parse("\"create\"")), "");
}

TEST(DecodeExpression, ConvertsAndReports) {
  auto parse = [](std::string_view src) {
    auto [node, diags] = ParseExpression(src, "e.qcf", {1, 1, 0});
    return qcf::ExpressionPtr(node);
  };
  std::string s;
  EXPECT_TRUE(qcfdecode::DecodeExpression(parse("12"), nullptr, &s).empty());
  EXPECT_EQ(s, "12");
  bool b = false;
  auto diags = qcfdecode::DecodeExpression(parse("1"), nullptr, &b);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Unsuitable value type");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the rest of the conversion message open.
  EXPECT_EQ(diags[0]->Detail.rfind("Unsuitable value: ", 0), 0u);
  EXPECT_EQ(diags[0]->Subject->String(), "e.qcf:1,1-2");
  int n = 0;
  EXPECT_EQ(PrintDiags(qcfdecode::DecodeExpression(parse("1.5"), nullptr, &n)),
            "Unsuitable value type|Unsuitable value: a whole number within range is required|e.qcf:1,1-4");
  // Evaluation diagnostics come first and do not stop the decoding.
  auto undecoded = qcfdecode::DecodeExpression(parse("nope"), nullptr, &s);
  // A lower bound, because the conversion that still follows may add a diagnostic of its own after
  // this one.
  ASSERT_GE(undecoded.size(), 1u);
  EXPECT_EQ(undecoded[0]->Summary, "Variables not allowed");
}

}  // namespace
}  // namespace qcfsyntax
