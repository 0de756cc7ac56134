/*
 * Checks the YAML decoder and encoder against values built by hand. The decoding tests go from
 * single scalars to collections with anchors and merges, then to input that must be refused, where
 * the wording of most errors is compared too. The encoding tests compare the emitted text exactly,
 * feed it back through the decoder, and check how errors name the place of a value that cannot be
 * written. Four small helpers build the expected values; the tests share no other state and can
 * run in any order.
 */
#include "valuecodec/value_yaml.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace valuecodec {
namespace {

using value::Number;
using value::Type;
using value::Value;

// The parse result is dereferenced unchecked, so pass only text that Number::Parse accepts.
Value num(std::string_view text) { return value::NumberVal(*Number::Parse(text)); }
Value str(std::string_view s) { return value::StringVal(s); }
// Attributes pass through a std::map, so the order in which a test lists them does not matter.
Value obj(std::map<std::string, Value> attrs) { return value::ObjectVal(std::move(attrs)); }
Value nullAny() { return value::NullVal(Type::DynamicPseudoType()); }

TEST(ValueYamlTest, ResolvesScalarsByTheCoreSchema) {
  struct Case {
    std::string src;
    Value want;
  };
  // Expected numbers are written in decimal whatever the source notation: 0o17 is 1*8+7 = 15, and
  // eighteen hex F digits are 2^72-1, too wide for a 64-bit integer, so that case fails if
  // decoding goes through a machine word.
  const std::vector<Case> cases = {
      {"~", nullAny()},
      {"null", nullAny()},
      {"NULL", nullAny()},
      {"", nullAny()},
      {"# only a comment\n", nullAny()},
      {"true", value::True()},
      {"False", value::False()},
      {"yes", str("yes")},  // YAML 1.1 booleans are strings in 1.2
      {"on", str("on")},
      {"42", num("42")},
      {"-17", num("-17")},
      {"+5", num("5")},
      {"0o17", num("15")},
      {"0x1F", num("31")},
      {"0xFFFFFFFFFFFFFFFFFF", num("4722366482869645213695")},
      {"12345678901234567890123", num("12345678901234567890123")},
      {"1.5", num("1.5")},
      {"0.1", num("0.1")},
      {".5", num("0.5")},
      {"1.", num("1")},
      {"-2.5e-3", num("-0.0025")},
      {".inf", value::NumberVal(Number::Infinity())},
      {"-.Inf", value::NumberVal(Number::Infinity(true))},
      {"1_000", str("1_000")},
      {"0b101", str("0b101")},
      {"'42'", str("42")},
      {"\"true\"", str("true")},
      {"!!str 42", str("42")},
      {"!!int \"42\"", num("42")},
      {"!!float 3", num("3")},
      {"!!bool \"true\"", value::True()},
      {"|\n  line\n", str("line\n")},
      {"e\xcc\x81", str("\xc3\xa9")},  // normalised to NFC
  };
  for (const Case& c : cases) {
    auto v = DecodeYAML(c.src);
    // Must be an ASSERT: the next line dereferences v, which holds a value only on success.
    ASSERT_TRUE(v.ok()) << c.src << ": " << v.status().message();
    EXPECT_TRUE(v->RawEquals(c.want)) << c.src << " gave " << v->GoString();
  }
}

TEST(ValueYamlTest, DecodesCollectionsAnchorsAndMerges) {
  const std::string src = R"(
base: &base
  size: 1
  name: base
list: [a, 1, null]
child:
  <<: *base
  name: child
multi:
  <<: [{a: 1}, {a: 2, b: 2}]
empty_map: {}
empty_seq: []
)";
  auto v = DecodeYAML(src);
  ASSERT_TRUE(v.ok()) << v.status().message();
  const Value base = obj({{"size", num("1")}, {"name", str("base")}});
  // In "child" the merge supplies size, while its own name wins over the merged "base". In "multi"
  // both merged mappings set a; the earlier one wins, giving 1, and the second still contributes
  // b.
  EXPECT_TRUE(v->RawEquals(obj({
      {"base", base},
      {"list", value::TupleVal({str("a"), num("1"), nullAny()})},
      {"child", obj({{"size", num("1")}, {"name", str("child")}})},
      {"multi", obj({{"a", num("1")}, {"b", num("2")}})},
      {"empty_map", value::EmptyObjectVal()},
      {"empty_seq", value::EmptyTupleVal()},
  }))) << v->GoString();
}

TEST(ValueYamlTest, MalformedOrHostileInputIsRejected) {
  // Nine levels of ten aliases each: 10^9 values if expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each round adds one short line that refers ten times to the line before, such as "a1: &a1
  // [*a0, *a0, ...]", so the text grows linearly while its expansion grows tenfold.
  for (int i = 1; i < 10; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", " : "") + prev;
    bomb += "]\n";
  }
  struct Case {
    std::string name;
    std::string src;
    std::string error;  // prefix
  };
  // Expected positions are 1-based. In the custom tag case column 4 is where the tag starts, after
  // "a: "; in both deep cases column 257 is the first bracket beyond kMaxYamlDepth (256).
  const std::vector<Case> cases = {
      {"syntax", "a: [1, 2", "on line "},
      {"two documents", "a\n---\nb\n", "only one YAML document is allowed"},
      {"duplicate key", "a: 1\na: 2\n", "on line 2, column 1: duplicate key \"a\""},
      {"complex key", "? [a]\n: 1\n", "on line 1, column 3: mapping keys must be scalars"},
      {"custom tag", "a: !thing x\n", "attribute \"a\": on line 1, column 4: unsupported tag \"!thing\""},
      {"bad int", "!!int x", "on line 1, column 1: not an integer: \"x\""},
      {"nan", ".nan", "on line 1, column 1: NaN cannot be represented as a number"},
      {"bad merge", "<<: 1\n", "on line 1, column 1: the value of a merge key must be"},
      {"self alias", "&a [ *a ]", ""},
      {"deep", std::string(1000, '[') + std::string(1000, ']'), "on line 1, column 257: YAML nested too deeply"},
      // Deeper than the YAML parser's own guard: still named for the nesting.
      {"deeper", std::string(5000, '[') + std::string(5000, ']'), "on line 1, column 257: YAML nested too deeply"},
      {"alias bomb", bomb, ""},
  };
  for (const Case& c : cases) {
    auto v = DecodeYAML(c.src);
    ASSERT_FALSE(v.ok()) << c.name;
    // Only the first c.error.size() characters are compared, so a case may leave out the tail of a
    // message.
    EXPECT_EQ(v.status().message().substr(0, c.error.size()), c.error) << c.name << ": " << v.status().message();
  }
  // The reason is searched for anywhere in the message, so this check does not depend on what
  // precedes it.
  auto bombResult = DecodeYAML(bomb);
  EXPECT_NE(bombResult.status().message().find("too many values"), std::string::npos);
}

TEST(ValueYamlTest, EncodesQuotedStringsInKeyOrder) {
  // Attributes are listed out of key order to exercise sorting, and the string "true" sits in a
  // list to show that quoting keeps it from turning into a bool.
  const Value v = obj({
      {"name", str("web")},
      {"count", num("3")},
      {"ratio", num("0.1")},
      {"on", value::True()},
      {"nothing", value::NullVal(Type::String())},
      {"tags", value::ListVal({str("a"), str("true")})},
      {"empty", value::EmptyObjectVal()},
      {"none", value::EmptyTupleVal()},
      {"nested", value::MapVal(std::map<std::string, Value>{{"k", str("line\nbreak")}})},
  });
  auto yaml = EncodeYAML(v);
  ASSERT_TRUE(yaml.ok()) << yaml.status().message();
  EXPECT_EQ(*yaml,
            "\"count\": 3\n"
            "\"empty\": {}\n"
            "\"name\": \"web\"\n"
            "\"nested\":\n"
            "  \"k\": \"line\\nbreak\"\n"
            "\"none\": []\n"
            "\"nothing\": null\n"
            "\"on\": true\n"
            "\"ratio\": 0.1\n"
            "\"tags\":\n"
            "  - \"a\"\n"
            "  - \"true\"\n");
  // What yamlencode writes, yamldecode reads back (lists come back as tuples).
  auto back = DecodeYAML(*yaml);
  ASSERT_TRUE(back.ok()) << back.status().message();
  // Collection kinds change on the way back: the list returns as a tuple and the map as an object,
  // so these attributes are compared with the decoded kinds, not with v.
  EXPECT_TRUE(back->GetAttr("tags").RawEquals(value::TupleVal({str("a"), str("true")})));
  EXPECT_TRUE(back->GetAttr("nested").RawEquals(obj({{"k", str("line\nbreak")}})));
  EXPECT_TRUE(back->GetAttr("ratio").RawEquals(num("0.1")));
}

TEST(ValueYamlTest, EncodingErrorsNameThePath) {
  auto yaml = EncodeYAML(obj({{"a", value::UnknownVal(Type::String())}}));
  ASSERT_FALSE(yaml.ok());
  EXPECT_EQ(yaml.status().message(), "attribute \"a\": value is not known");
  // Here the marked value is the root, so the message has no attribute prefix, unlike the unknown
  // value under "a" above.
  yaml = EncodeYAML(str("x").Mark(value::Mark::Sensitive()));
  ASSERT_FALSE(yaml.ok());
  EXPECT_EQ(yaml.status().message(), "value has marks, so it cannot be serialized as YAML");
}

}  // namespace
}  // namespace valuecodec
