/*
 * Checks the JSON form of types in both directions: fixed pairs of type and text, input looser
 * than what the encoder writes, types that have no encoding, malformed text and deep nesting.
 * Expected texts are spelled out, so a change in the encoded form fails here even if encoder and
 * decoder still agree with each other.
 */
#include "valuecodec/type_json.h"

#include <gtest/gtest.h>

#include <string>

namespace valuecodec {
namespace {

using value::Type;

TEST(TypeJsonTest, EncodesAndDecodesEveryKind) {
  struct Case {
    Type type;
    std::string json;
  };
  // Some rows declare members out of order on purpose: size before name, and optional c before a.
  // The expected text is sorted, which shows that output does not depend on declaration order. The
  // last row has a quote, a backslash and a newline in an attribute name to exercise escaping.
  const Case cases[] = {
      {Type::Bool(), R"("bool")"},
      {Type::Number(), R"("number")"},
      {Type::String(), R"("string")"},
      {Type::DynamicPseudoType(), R"("dynamic")"},
      {Type::List(Type::String()), R"(["list","string"])"},
      {Type::Set(Type::Number()), R"(["set","number"])"},
      {Type::Map(Type::List(Type::DynamicPseudoType())), R"(["map",["list","dynamic"]])"},
      {Type::EmptyTuple(), R"(["tuple",[]])"},
      {Type::Tuple({Type::String(), Type::Bool()}), R"(["tuple",["string","bool"]])"},
      {Type::EmptyObject(), R"(["object",{}])"},
      {Type::List(Type::Object({{"size", Type::Number()}, {"name", Type::String()}})),
       R"(["list",["object",{"name":"string","size":"number"}]])"},
      {Type::Object({{"b", Type::String()}, {"a", Type::Number()}, {"c", Type::Bool()}}, {"c", "a"}),
       R"(["object",{"a":"number","b":"string","c":"bool"},["a","c"]])"},
      {Type::Object({{"q\"\\\n", Type::String()}}), R"(["object",{"q\"\\\n":"string"}])"},
  };
  for (const Case& c : cases) {
    auto json = MarshalType(c.type);
    ASSERT_TRUE(json.ok()) << c.json << ": " << json.status().message();
    EXPECT_EQ(*json, c.json);
    // Decodes the literal text and not the encoder's output, so the decoder is tested against a
    // fixed form.
    auto back = UnmarshalType(c.json);
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.status().message();
    EXPECT_TRUE(back->Equals(c.type)) << c.json << " gave " << back->GoString();
    // Counts the optional attributes in addition to Equals(); types other than objects are
    // expected to report none.
    EXPECT_EQ(back->OptionalAttributes().size(),
              c.type.IsObjectType() ? c.type.OptionalAttributes().size() : 0u);
  }
}

TEST(TypeJsonTest, AcceptsAttributesInAnyOrderAndWhiteSpace) {
  // MarshalType() writes neither spaces nor z before a, so the round-trip table cannot cover this
  // input.
  auto t = UnmarshalType(" [ \"object\" , { \"z\" : \"bool\" , \"a\" : \"string\" } ] ");
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_TRUE(t->Equals(Type::Object({{"a", Type::String()}, {"z", Type::Bool()}})));
}

TEST(TypeJsonTest, CapsuleTypesCannotBeEncoded) {
  // The capsule sits inside a list so that the error has to travel up through a nested call. The
  // expected message names the capsule and not the list.
  auto json = MarshalType(Type::List(Type::TypeCapsule()));
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.status().message(), "type not allowed: " + Type::TypeCapsule().FriendlyName());
}

TEST(TypeJsonTest, MalformedDescriptionsAreRejected) {
  struct Case {
    std::string json;
    std::string error;  // a prefix of the message
  };
  // The rows follow the decoder's checks. A bad inner type reports its own error, as with
  // ["list","float"]. ["b"] names an attribute that does not exist, and one bracket too many
  // counts as trailing data. The 300 nested arrays exceed the JSON parser's limit of 256, so they
  // fail before being looked at as a type.
  const Case cases[] = {
      {R"(42)", "invalid type description"},
      {R"({"list":"string"})", "invalid type description"},
      {R"(null)", "invalid type description"},
      {R"(["list",5])", "invalid type description"},
      {R"("str")", "invalid primitive type name \"str\""},
      {R"(["list","float"])", "invalid primitive type name \"float\""},
      {R"([])", "invalid complex type description"},
      {R"([1,"string"])", "invalid complex type description"},
      {R"(["list"])", "invalid complex type description"},
      {R"(["tuple","string"])", "invalid complex type description"},
      {R"(["object",["string"]])", "invalid complex type description"},
      {R"(["object",{"a":"string","a":"bool"}])", "invalid complex type description"},
      {R"(["object",{"a":"string"},"a"])", "invalid complex type description"},
      {R"(["object",{"a":"string"},["b"]])", "invalid complex type description"},
      {R"(["vector","string"])", "invalid complex type kind name"},
      {R"(["list","string","number"])", "unexpected extra data in type description"},
      {R"(["object",{},[],[]])", "unexpected extra data in type description"},
      {R"("string" "number")", "extraneous data after type description"},
      {R"(["list","string"]])", "extraneous data after type description"},
      {R"(["list","string")", "invalid type description: "},
      {"", "invalid type description: "},
      {"\"\xff\"", "invalid type description: "},
      {std::string(300, '[') + std::string(300, ']'), "invalid type description: JSON nested more than 256"},
  };
  for (const Case& c : cases) {
    auto t = UnmarshalType(c.json);
    ASSERT_FALSE(t.ok()) << c.json;
    // Comparing just the prefix leaves the parser's own wording after the colon free to change. A
    // message shorter than the prefix still fails, since substr() then returns all of it.
    EXPECT_EQ(t.status().message().substr(0, c.error.size()), c.error) << c.json << " -> " << t.status().message();
  }
}

// Nesting close to the limit still works: the limit is about hostile input,
// not about the deepest type a real schema has.
TEST(TypeJsonTest, DeepButBoundedNestingDecodes) {
  std::string json;
  // Each pass opens one array, so the text nests 200 deep, below the limit of 256. The second loop
  // must close the same number.
  for (int i = 0; i < 200; ++i) json += "[\"list\",";
  json += "\"string\"";
  for (int i = 0; i < 200; ++i) json += "]";
  auto t = UnmarshalType(json);
  ASSERT_TRUE(t.ok()) << t.status().message();
  auto again = MarshalType(*t);
  ASSERT_TRUE(again.ok());
  // The input is already compact, so encoding the decoded type must reproduce it byte for byte; a
  // lost or added level would show here.
  EXPECT_EQ(*again, json);
}

}  // namespace
}  // namespace valuecodec
