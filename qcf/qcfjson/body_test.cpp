/*
 * Checks how a JSON body is decoded against a schema: block labels, source ranges, diagnostics,
 * partial decoding and decoding without a schema. The tests parse a short JSON text with
 * parseBody, call the body's methods and compare the outcome, mostly rendered as text by describe,
 * describeBlocks and nValue. The expected ranges are one-based columns with an exclusive end, so
 * changing the spacing of a source string shifts them.
 */
#include "qcf/qcfjson/body.h"

#include <gtest/gtest.h>

#include "qcf/qcfjson/parser.h"

namespace qcfjson {
namespace {

// Gives one line per diagnostic in the order reported, and an empty string for an empty list,
// which is how the tables below say that no diagnostic is expected.
std::string describe(const qcf::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) {
    out += d->Summary + " | " + d->Detail + " | " + (d->Subject ? d->Subject->String() : "<nil>") + "\n";
  }
  return out;
}

// A parse problem is recorded with EXPECT, not ASSERT, because a fatal assertion can't be used in
// a function that returns a value.
qcf::BodyPtr parseBody(const std::string& src) {
  auto [file, diags] = Parse(src, "f.json");
  EXPECT_TRUE(diags.empty()) << describe(diags);
  return file->Body;
}

// The value of attribute `n` of a body, evaluated without a context, or "-".
std::string nValue(const qcf::Body& b) {
  // n is optional, so a body without it gives "-" and no error. A body that can't be decoded as an
  // object gives "!" and the first detail.
  auto [content, diags] = b.Content(qcf::BodySchema{{{"n", false}}, {}});
  if (diags.HasErrors()) return "!" + diags[0]->Detail;
  auto it = content.Attributes.find("n");
  if (it == content.Attributes.end()) return "-";
  auto [v, vDiags] = it->second->Expr->Value(nullptr);
  return v.AsNumber().ToString();
}

// "type(label,label) n=V" per block, in order.
std::string describeBlocks(const qcf::Blocks& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    // Decoding the block's own body happens here, after the outer Content has returned. A fault
    // inside a block therefore shows up in this text and not in the outer diagnostics.
    out += b->Type + "(";
    for (size_t i = 0; i < b->Labels.size(); ++i) out += (i ? "," : "") + b->Labels[i];
    out += ") n=" + nValue(*b->Body) + "\n";
  }
  return out;
}

// Each label name uses up one level of object nesting, whose property names become the label
// values, and an array at any level is unrolled in order. With labels type and name, {"a": [{"b":
// [{"n": 1}, {"n": 2}]}, {"c": {}}]} gives (a,b) twice and then (a,c).
TEST(BodyTest, BlockUnpacking) {
  struct Case {
    std::string name;
    std::string src;
    std::vector<std::string> labels;  // label names of the block type "policy"
    std::string wantBlocks;
    std::string wantDiags;
  };
  const std::vector<std::string> none, one{"name"}, two{"type", "name"};
  // A wrong type is reported where the value starts: in {"policy": 5} the 5 stands at column 12,
  // hence 12-13. A missing label is reported at the opening brace of the empty object, and the
  // message names the label that was being looked for. Good blocks beside a bad array element are
  // still returned.
  const Case cases[] = {
      {"no labels", R"({"policy": {"n": 1}})", none, "policy() n=1\n", ""},
      {"no labels, array", R"({"policy": [{"n": 1}, {"n": 2}]})", none, "policy() n=1\npolicy() n=2\n", ""},
      {"no labels, null", R"({"policy": null})", none, "", ""},
      {"no labels, wrong type", R"({"policy": 5})", none, "",
       "Incorrect JSON value type | Either a JSON object or a JSON array is required, representing the contents of "
       "one or more \"policy\" blocks. | f.json:1,12-13\n"},
      {"one label", R"({"policy": {"x": {"n": 1}}})", one, "policy(x) n=1\n", ""},
      {"one label, two properties", R"({"policy": {"x": {"n": 1}, "y": {"n": 2}}})", one,
       "policy(x) n=1\npolicy(y) n=2\n", ""},
      {"one label, array at the label level", R"({"policy": [{"x": {}}, {"y": {"n": 2}}]})", one,
       "policy(x) n=-\npolicy(y) n=2\n", ""},
      {"one label, array at the content level", R"({"policy": {"x": [{"n": 1}, {"n": 2}]}})", one,
       "policy(x) n=1\npolicy(x) n=2\n", ""},
      {"one label, missing", R"({"policy": {}})", one, "",
       "Missing block label | At least one object property is required, whose name represents the policy block's "
       "name. | f.json:1,12-13\n"},
      {"one label, wrong type", R"({"policy": "x"})", one, "",
       "Incorrect JSON value type | Either a JSON object or JSON array of objects is required here, to specify name "
       "labels for this block. | f.json:1,12-15\n"},
      {"one label, array element not an object", R"({"policy": [{"x": {}}, 5]})", one, "policy(x) n=-\n",
       "Incorrect JSON value type | A JSON object is required here, to specify name labels for this block. | "
       "f.json:1,24-25\n"},
      {"two labels", R"({"policy": {"s3": {"tags": {"n": 1}}}})", two, "policy(s3,tags) n=1\n", ""},
      {"two labels, arrays at every level", R"({"policy": [{"a": [{"b": [{"n": 1}, {"n": 2}]}, {"c": {}}]}]})", two,
       "policy(a,b) n=1\npolicy(a,b) n=2\npolicy(a,c) n=-\n", ""},
      {"two labels, second missing", R"({"policy": {"a": {}}})", two, "",
       "Missing block label | At least one object property is required, whose name represents the policy block's "
       "name. | f.json:1,18-19\n"},
      {"type given twice", R"({"policy": {"x": {}}, "policy": {"y": {}}})", one, "policy(x) n=-\npolicy(y) n=-\n", ""},
      {"block body not an object", R"({"policy": ["x"]})", none,
       "policy() n=!Either a JSON object or JSON array of objects is required here, to define arguments and child "
       "blocks.\n",
       ""},
  };
  for (const auto& c : cases) {
    qcf::BodyPtr b = parseBody(c.src);
    // The schema has no attributes, and the policy block type takes the label names of the case.
    auto [content, diags] = b->Content(qcf::BodySchema{{}, {{"policy", c.labels}}});
    EXPECT_EQ(describeBlocks(content.Blocks), c.wantBlocks) << c.name;
    EXPECT_EQ(describe(diags), c.wantDiags) << c.name;
  }
}

TEST(BodyTest, BlockRanges) {
  qcf::BodyPtr b = parseBody("{\"policy\": {\"x\": {\"y\": [{}]}}}");
  auto [content, diags] = b->Content(qcf::BodySchema{{}, {{"policy", {"a", "b"}}}});
  ASSERT_TRUE(diags.empty()) << describe(diags);
  // Must be fatal, since the next line indexes the first block.
  ASSERT_EQ(content.Blocks.size(), 1u);
  const qcf::Block& blk = *content.Blocks[0];
  EXPECT_EQ(blk.TypeRange.String(), "f.json:1,2-10");
  ASSERT_EQ(blk.LabelRanges.size(), 2u);
  EXPECT_EQ(blk.LabelRanges[0].String(), "f.json:1,13-16");
  EXPECT_EQ(blk.LabelRanges[1].String(), "f.json:1,19-22");
  // An array's blocks are defined at its opening bracket; an object's at its brace.
  EXPECT_EQ(blk.DefRange.String(), "f.json:1,24-25");
  // The body of the block is the {} inside the array, not the array itself, so its missing items
  // are placed at the closing brace in column 26.
  EXPECT_EQ(blk.Body->MissingItemRange().String(), "f.json:1,26-27");
}

// Covers what Content says about properties that are missing, unknown, repeated or of the wrong
// type, when no block is looked into.
TEST(BodyTest, ContentReportsAgainstTheSchema) {
  struct Case {
    std::string name;
    std::string src;
    std::string wantDiags;
  };
  // One required attribute, one optional attribute and one block type without labels, so that
  // suggestions can come from both attributes and block types.
  const qcf::BodySchema schema{{{"name", true}, {"level", false}}, {{"enforce", {}}}};
  const Case cases[] = {
      {"complete", R"({"name": "x", "enforce": {}})", ""},
      {"comment properties are ignored", R"({"//": "note", "name": "x", "//": 2})", ""},
      {"missing required argument", "{\"level\": 1\n}",
       "Missing required argument | The argument \"name\" is required, but no definition was found. | f.json:2,1-2\n"},
      {"misspelt attribute", R"({"name": "x", "levle": 1})",
       "Extraneous JSON object property | No argument or block type is named \"levle\". Did you mean \"level\"? | "
       "f.json:1,15-22\n"},
      {"misspelt block type", R"({"name": "x", "enforc": {}})",
       "Extraneous JSON object property | No argument or block type is named \"enforc\". Did you mean \"enforce\"? | "
       "f.json:1,15-23\n"},
      // Attributes already set are no longer offered as suggestions.
      {"no suggestion of a used name", R"({"name": "x", "nme": 1})",
       "Extraneous JSON object property | No argument or block type is named \"nme\". | f.json:1,15-20\n"},
      {"duplicate argument", R"({"name": "x", "name": "y"})",
       "Duplicate argument | The argument \"name\" was already set at f.json:1,2-8. | f.json:1,15-21\n"},
      {"array of objects merges their properties", R"([{"name": "x"}, {"enforce": {}}])", ""},
      {"array element not an object", R"([{"name": "x"}, 7])",
       "Incorrect JSON value type | A JSON object is required here, to define arguments and child blocks. | "
       "f.json:1,17-18\n"},
  };
  for (const auto& c : cases) {
    auto [content, diags] = parseBody(c.src)->Content(schema);
    EXPECT_EQ(describe(diags), c.wantDiags) << c.name;
  }
}

// The second "a" yields an error but doesn't replace the first, so callers still get a usable
// value along with the diagnostic.
TEST(BodyTest, DuplicateKeepsTheFirstValue) {
  auto [content, diags] = parseBody(R"({"a": 1, "a": 2})")->Content(qcf::BodySchema{{{"a", false}}, {}});
  ASSERT_EQ(diags.size(), 1u);
  auto [v, vDiags] = content.Attributes.at("a")->Expr->Value(nullptr);
  EXPECT_EQ(v.AsNumber().ToString(), "1");
  // The attribute's range runs from its name to the end of its value: "a": 1 covers columns 2 to
  // 7.
  EXPECT_EQ(content.Attributes.at("a")->Range.String(), "f.json:1,2-8");
}

// Follows three decodings in a chain, each working on the Remain of the one before, with two
// "policy" properties placed around "b" to show that a name is hidden wherever it occurs.
TEST(BodyTest, PartialContentHidesWhatItTook) {
  qcf::BodyPtr b = parseBody(R"({"a": 1, "//": "c", "policy": {"x": {}}, "b": 2, "policy": {"y": {}}})");
  auto first = b->PartialContent(qcf::BodySchema{{{"a", true}}, {{"policy", {"name"}}}});
  EXPECT_TRUE(first.Diags.empty()) << describe(first.Diags);
  EXPECT_EQ(first.Content.Attributes.size(), 1u);
  EXPECT_EQ(first.Content.Blocks.size(), 2u);

  // Taken names are hidden from the remaining body, even when asked again.
  auto second = first.Remain->PartialContent(qcf::BodySchema{{{"a", false}, {"b", true}}, {{"policy", {"name"}}}});
  // "a" is asked for as optional here; being hidden, it is simply absent.
  EXPECT_TRUE(second.Diags.empty()) << describe(second.Diags);
  EXPECT_EQ(second.Content.Attributes.count("a"), 0u);
  EXPECT_EQ(second.Content.Attributes.count("b"), 1u);
  EXPECT_TRUE(second.Content.Blocks.empty());

  // An empty schema makes any visible property an error, so the lack of diagnostics proves that a,
  // b and policy are all hidden by now and that "//" needs no schema entry.
  auto [rest, restDiags] = second.Remain->Content(qcf::BodySchema{});
  EXPECT_TRUE(restDiags.empty()) << describe(restDiags);

  // The original body is unchanged and can be decoded again.
  auto [again, againDiags] = b->Content(qcf::BodySchema{{{"a", false}}, {}});
  // Unknown properties are reported once per occurrence in source order, so "policy" appears
  // twice.
  EXPECT_EQ(describe(againDiags),
            "Extraneous JSON object property | No argument or block type is named \"policy\". | f.json:1,21-29\n"
            "Extraneous JSON object property | No argument or block type is named \"b\". | f.json:1,42-45\n"
            "Extraneous JSON object property | No argument or block type is named \"policy\". | f.json:1,50-58\n");
}

// Without a schema every property but "//" counts as an attribute, even one holding an array.
// Duplicates again keep the first value.
TEST(BodyTest, JustAttributes) {
  auto [attrs, diags] = parseBody(R"({"//": "c", "a": 1, "b": [true], "a": 2})")->JustAttributes();
  EXPECT_EQ(describe(diags),
            "Duplicate attribute definition | The argument \"a\" was already set at f.json:1,13-16. | f.json:1,34-37\n");
  ASSERT_EQ(attrs.size(), 2u);
  auto [a, aDiags] = attrs.at("a")->Expr->Value(nullptr);
  EXPECT_EQ(a.AsNumber().ToString(), "1");

  // An array of objects, which Content accepts, is refused here: the result is empty and the error
  // sits on the opening bracket.
  auto [none, arrayDiags] = parseBody(R"([{"a": 1}])")->JustAttributes();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(describe(arrayDiags),
            "Incorrect JSON value type | A JSON object is required here, setting the arguments for this block. | "
            "f.json:1,1-2\n");

  // Names hidden by PartialContent are left out.
  auto partial = parseBody(R"({"a": 1, "b": 2})")->PartialContent(qcf::BodySchema{{{"a", false}}, {}});
  auto [remaining, remainingDiags] = partial.Remain->JustAttributes();
  EXPECT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining.count("b"), 1u);
}

// The line break and the leading space move the expected position away from the start of the file,
// so a range that merely defaulted to 1,1 would fail.
TEST(BodyTest, MissingItemRange) {
  EXPECT_EQ(parseBody("{\n}")->MissingItemRange().String(), "f.json:2,1-2");
  EXPECT_EQ(parseBody(" [{}]")->MissingItemRange().String(), "f.json:1,2-3");
}

}  // namespace
}  // namespace qcfjson
