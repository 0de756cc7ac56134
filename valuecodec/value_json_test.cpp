/*
 * Checks the JSON value encoding through its four public functions: exact output text, round
 * trips, implied types, lenient reading and error messages. Several tests run a table of cases
 * through one loop. Error cases compare message text, so a change to an error constant or to the
 * wording of paths shows up here.
 */
#include "valuecodec/value_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace valuecodec {
namespace {

using value::Number;
using value::Type;
using value::Value;

// Builds numbers from decimal text, so long or fractional ones do not pass through a double. The
// text has to be a valid number, as the parse result is dereferenced at once.
Value num(std::string_view text) { return value::NumberVal(*Number::Parse(text)); }
Value str(std::string_view s) { return value::StringVal(s); }
Value obj(std::map<std::string, Value> attrs) { return value::ObjectVal(std::move(attrs)); }

// Order is by byte, so B (0x42) comes before a (0x61). 1e20 is written out as 21 digits and
// -2.5e-3 as -0.0025, and a set built from b, a comes out as a, b.
TEST(ValueJsonTest, EncodesWithSortedKeysAndExactNumbers) {
  struct Case {
    std::string name;
    Value v;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"string escapes", str("a\"b\\c\n\u00e9<"), R"("a\"b\\c\né<")"},
      {"numbers", value::TupleVal({value::NumberIntVal(1), num("1.5"), num("0.1"), num("1e20"), num("-2.5e-3")}),
       "[1,1.5,0.1,100000000000000000000,-0.0025]"},
      {"precise decimal", num("3.141592653589793238462643383279"), "3.141592653589793238462643383279"},
      {"object keys sorted", obj({{"b", value::True()}, {"a", value::NullVal(Type::String())}, {"B", str("x")}}),
       R"({"B":"x","a":null,"b":true})"},
      {"map keys sorted", value::MapVal(std::map<std::string, Value>{{"z", num("1")}, {"y", num("2")}}),
       R"({"y":2,"z":1})"},
      {"set in set order", value::SetVal({str("b"), str("a")}), R"(["a","b"])"},
      {"empty collections", value::TupleVal({value::EmptyObjectVal(), value::ListValEmpty(Type::String()),
                                             value::MapValEmpty(Type::Bool())}),
       "[{},[],{}]"},
      {"null of any", value::NullVal(Type::DynamicPseudoType()), "null"},
  };
  for (const Case& c : cases) {
    auto json = MarshalJSON(c.v, c.v.Type());
    // ASSERT ends the test here, because the line after it dereferences the result.
    ASSERT_TRUE(json.ok()) << c.name << ": " << json.status().message();
    EXPECT_EQ(*json, c.json) << c.name;
  }
}

TEST(ValueJsonTest, IndentsLikeMarshalIndent) {
  // The list is at level 1, so its elements at level 2 get four spaces, while the empty object
  // takes no line break. The string "(unknown)" is ordinary text and must not be mistaken for an
  // unknown value.
  const Value v = obj({{"a", str("(unknown)")}, {"b", value::ListVal({num("1"), num("2")})}, {"c", value::EmptyObjectVal()}});
  auto json = MarshalJSON(v, v.Type(), 2);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "{\n  \"a\": \"(unknown)\",\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}");
}

TEST(ValueJsonTest, DynamicValuesCarryTheirType) {
  const Value v = value::ListVal({num("7")});
  // Declaring dynamic for a concrete list adds the wrapper once. The 7 inside stays bare, because
  // the list's own element type is number.
  auto json = MarshalJSON(v, Type::DynamicPseudoType());
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, R"({"type":["list","number"],"value":[7]})");
  auto back = UnmarshalJSON(*json, Type::DynamicPseudoType());
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(back->RawEquals(v));
}

// Every known type survives encode + type-directed decode.
TEST(ValueJsonTest, RoundTripsAgainstTheType) {
  // The null bool and the empty list of bool leave no trace of their type in plain JSON, so they
  // come back right through the declared type alone.
  const Value nested = obj({
      {"str", str("héllo")},
      {"num", num("-123456789012345678901234567890.000001")},
      {"bool", value::False()},
      {"list", value::ListVal({num("1"), num("2")})},
      {"set", value::SetVal({str("b"), str("a")})},
      {"map", value::MapVal(std::map<std::string, Value>{{"k", value::NullVal(Type::Bool())}})},
      {"tuple", value::TupleVal({value::EmptyObjectVal(), value::EmptyTupleVal(), value::ListValEmpty(Type::Bool())})},
      {"null_any", value::NullVal(Type::DynamicPseudoType())},
  });
  // The first pair writes plain JSON, the second wraps the whole value, and the third wraps the
  // map entry under a, one level down.
  const std::vector<std::pair<Value, Type>> cases = {
      {nested, nested.Type()},
      {nested, Type::DynamicPseudoType()},
      {value::MapVal(std::map<std::string, Value>{{"a", nested}}), Type::Map(Type::DynamicPseudoType())},
  };
  for (const auto& [v, ty] : cases) {
    auto json = MarshalJSON(v, ty);
    ASSERT_TRUE(json.ok()) << json.status().message();
    auto back = UnmarshalJSON(*json, ty);
    ASSERT_TRUE(back.ok()) << *json << ": " << back.status().message();
    EXPECT_TRUE(back->RawEquals(v)) << *json << "\n" << back->GoString();
  }
}

TEST(ValueJsonTest, EncodingErrorsNameThePath) {
  struct Case {
    std::string name;
    Value v;
    std::string error;
  };
  // The unknown is element 1 of the list under a. The encoder stores the index step first and the
  // attribute step second, and the message shows them outermost first.
  const std::vector<Case> cases = {
      {"unknown", obj({{"a", value::ListVal({str("x"), value::UnknownVal(Type::String())})}}),
       "attribute \"a\": element 1: value is not known"},
      {"marked", str("x").Mark(value::Mark::Sensitive()), "value has marks, so it cannot be serialized as JSON"},
      {"infinity", value::NumberVal(Number::Infinity()), "cannot serialize infinity as JSON"},
      {"capsule", value::TypeVal(Type::String()), "capsule types not supported for JSON encoding"},
  };
  for (const Case& c : cases) {
    auto json = MarshalJSON(c.v, c.v.Type());
    ASSERT_FALSE(json.ok()) << c.name;
    EXPECT_EQ(json.status().message(), c.error) << c.name;
  }
}

TEST(ValueJsonTest, ImpliedTypeAndDecode) {
  // The array mixes kinds, which a tuple type allows with one type per item; its null gives
  // dynamic.
  auto t = ImpliedType(R"({"name":"x","tags":["a",1,null],"ok":true,"nested":{"z":{}}})");
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_TRUE(t->Equals(Type::Object({
      {"name", Type::String()},
      {"tags", Type::Tuple({Type::String(), Type::Number(), Type::DynamicPseudoType()})},
      {"ok", Type::Bool()},
      {"nested", Type::Object({{"z", Type::EmptyObject()}})},
  })));

  // A 30-digit integer has more digits than a double can hold, so equality here shows that the
  // number text was kept in full.
  auto v = DecodeJSON(R"({"big":123456789012345678901234567890,"small":0.1,"list":[1,"a"]})");
  ASSERT_TRUE(v.ok()) << v.status().message();
  EXPECT_TRUE(v->RawEquals(obj({
      {"big", num("123456789012345678901234567890")},
      {"small", num("0.1")},
      {"list", value::TupleVal({num("1"), str("a")})},
  }))) << v->GoString();
  // The decoded numbers are exact: 0.1 is not the double nearest to it.
  EXPECT_FALSE(v->GetAttr("small").AsNumber().IsExactDouble());
}

TEST(ValueJsonTest, PrimitivesDecodeLeniently) {
  // The text below gives each attribute a JSON kind other than its declared one: "true" becomes a
  // bool, "12.50" the number 12.5, 1.50 the string "1.5" and false the string "false".
  const Type t = Type::Object({{"b", Type::Bool()}, {"n", Type::Number()}, {"s", Type::String()}, {"m", Type::String()}});
  auto v = UnmarshalJSON(R"({"b":"true","n":"12.50","s":1.50,"m":false})", t);
  ASSERT_TRUE(v.ok()) << v.status().message();
  EXPECT_TRUE(v->RawEquals(obj({{"b", value::True()}, {"n", num("12.5")}, {"s", str("1.5")}, {"m", str("false")}})));
  // Missing attributes are null.
  v = UnmarshalJSON("{}", t);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->GetAttr("s").IsNull());
}

TEST(ValueJsonTest, MalformedInputIsRejected) {
  // Shared by the cases that need a list of numbers under a.
  const Type t = Type::Object({{"a", Type::List(Type::Number())}});
  struct Case {
    std::string name;
    std::string text;
    Type declared;  // nil: DecodeJSON
    std::string error;
  };
  // The first cases fail in the parser, before a type matters: 1000 open brackets exceed the depth
  // limit of 256. The mixed list has no path in its error, because its elements decode well and
  // the comparison fails for the list itself, which is the root.
  const std::vector<Case> cases = {
      {"syntax", "{\"a\":", Type(), "invalid JSON: parse error"},
      {"trailing", "{} {}", Type(), "invalid JSON: parse error"},
      {"empty", "", Type(), "invalid JSON: parse error"},
      {"invalid utf-8", "\"\xff\"", Type(), "invalid JSON: parse error"},
      {"too deep", std::string(1000, '[') + std::string(1000, ']'), Type(), "invalid JSON: JSON nested more than 256"},
      {"out of range", "1e400", Type(), "invalid JSON: number overflow"},
      // A long token is quoted by its start only.
      {"long token", std::string(100000, '7'), Type(),
       "invalid JSON: number overflow parsing '7777777777777777777777777777777777777777...'"},
      {"duplicate key", R"({"a":1,"a":2})", Type(), "attribute \"a\": duplicate key in JSON object"},
      {"element type", R"({"a":[1,"x"]})", t, "attribute \"a\": element 1: number is required"},
      {"unsupported attribute", R"({"b":[]})", t, "attribute \"b\": unsupported attribute"},
      {"array required", R"({"a":{}})", t, "attribute \"a\": array is required"},
      {"object required", "[]", t, "object is required"},
      {"bool", "1", Type::Bool(), "bool is required"},
      {"tuple length", "[1]", Type::Tuple({Type::Number(), Type::Number()}), "a tuple of length 2 is required"},
      {"dynamic shape", R"({"value":1})", Type::DynamicPseudoType(),
       "dynamic value must be an object with \"type\" and \"value\""},
      {"dynamic bad type", R"({"type":"str","value":1})", Type::DynamicPseudoType(), "invalid primitive type name \"str\""},
      {"mixed list", R"([{"type":"number","value":1},{"type":"string","value":"x"}])",
       Type::List(Type::DynamicPseudoType()), "elements of a collection must all have the same type"},
  };
  for (const Case& c : cases) {
    auto v = c.declared.IsNil() ? DecodeJSON(c.text) : UnmarshalJSON(c.text, c.declared);
    ASSERT_FALSE(v.ok()) << c.name << " gave " << v->GoString();
    // Just the start of the message is compared, because parser errors go on with further details.
    EXPECT_EQ(v.status().message().substr(0, c.error.size()), c.error) << c.name << ": " << v.status().message();
  }
}

}  // namespace
}  // namespace valuecodec
