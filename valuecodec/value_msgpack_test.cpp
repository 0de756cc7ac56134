/*
 * Pins down the MessagePack form of values in both directions: what MarshalValue writes for a
 * value under a declared type, and what UnmarshalValue makes of given bytes under that type. The
 * larger tests are tables of named cases run by one loop, with bytes spelled through h() and
 * compared as text through hex(). The declared type matters as much as the value: a value of
 * concrete type declared as the dynamic type travels as a pair of type and value, otherwise it
 * travels bare. Error tables compare the complete message, path included, so rewording a codec
 * error means editing them too.
 */
#include "valuecodec/value_msgpack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "value/refinement.h"

namespace valuecodec {
namespace {

using value::Number;
using value::Type;
using value::Value;

// "92 c4 08" -> bytes.
std::string h(std::string_view hex) {
  // Spaces may stand anywhere between pairs, but a byte must be two adjacent digits. std::stoi
  // throws on text that does not start with a hex digit, so a typing slip such as "zz" ends the
  // test with an exception.
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Gives the same spelling that h() reads, so a failed comparison prints as readable bytes. The
// loop variable is unsigned so that c >> 4 stays within 0 to 15: 0xc4 picks digits 12 and 4 and
// gives "c4", where a negative char would index before the table.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The parse result is dereferenced unchecked, so the text must be a valid number. It serves for
// numbers that a C++ literal cannot hold exactly, such as 0.1 or 2^64.
Value num(std::string_view text) { return value::NumberVal(*Number::Parse(text)); }

// Carries two refinements at once, so its wire form has a map of two entries: not null, and the
// prefix.
Value unknownString(std::string_view prefix) {
  return value::UnknownVal(Type::String()).Refine().NotNull().StringPrefix(prefix).NewValue();
}

// The declared type is kept apart from the value because one value has several encodings: "x" is
// a1 78 when declared as a string, but gains a type in front when declared as the dynamic type.
struct ByteCase {
  std::string name;
  Value v;
  Type declared;
  std::string bytes;
};

// The exact wire bytes, and that decoding them gives the value back.
TEST(ValueMsgpackTest, EncodesExactBytes) {
  // Declared with b ahead of a, while the expected bytes have a (61) ahead of b (62): neither the
  // order of declaration nor that of the value decides the order on the wire.
  const Type object =
      Type::Object({{"b", Type::String()}, {"a", Type::Number()}});
  // In "string as any", 92 opens an array of two, c4 08 announces 8 binary bytes holding the JSON
  // text "string" with its quotes, and a1 78 is the value. In "refined string", c7 07 0c is an
  // extension of 7 bytes with type 0c; its body 82 is a map of two, where 01 c2 says that null is
  // false and 02 a2 61 62 gives the prefix "ab". Keys 03 and 04 hold number bounds as pairs of
  // bound and inclusive flag, and 05 and 06 hold length bounds. A body of exactly 4 bytes takes
  // the shorter header d6.
  const std::vector<ByteCase> cases = {
      {"string", value::StringVal("x"), Type::String(), h("a1 78")},
      {"string as any", value::StringVal("x"), Type::DynamicPseudoType(), h("92 c4 08") + "\"string\"" + h("a1 78")},
      {"one", value::NumberIntVal(1), Type::Number(), h("01")},
      {"minus one", value::NumberIntVal(-1), Type::Number(), h("ff")},
      {"300", value::NumberIntVal(300), Type::Number(), h("cd 01 2c")},
      {"int64 min", value::NumberIntVal(INT64_MIN), Type::Number(), h("d3 80 00 00 00 00 00 00 00")},
      {"1.5", value::NumberFloatVal(1.5), Type::Number(), h("cb 3f f8 00 00 00 00 00 00")},
      {"0.1", num("0.1"), Type::Number(), h("a3") + "0.1"},
      {"2^64", num("18446744073709551616"), Type::Number(), h("b4") + "18446744073709551616"},
      {"uint64 max is beyond int64", num("18446744073709551615"), Type::Number(), h("b4") + "18446744073709551615"},
      {"+inf", value::NumberVal(Number::Infinity()), Type::Number(), h("cb 7f f0 00 00 00 00 00 00")},
      {"-inf", value::NumberVal(Number::Infinity(true)), Type::Number(), h("cb ff f0 00 00 00 00 00 00")},
      {"true", value::True(), Type::Bool(), h("c3")},
      {"null string", value::NullVal(Type::String()), Type::String(), h("c0")},
      {"null of any", value::NullVal(Type::DynamicPseudoType()), Type::DynamicPseudoType(), h("c0")},
      {"null string as any", value::NullVal(Type::String()), Type::DynamicPseudoType(),
       h("92 c4 08") + "\"string\"" + h("c0")},
      {"unknown string", value::UnknownVal(Type::String()), Type::String(), h("d4 00 00")},
      {"unknown of any", value::DynamicVal(), Type::DynamicPseudoType(), h("d4 00 00")},
      {"refined string", unknownString("ab"), Type::String(), h("c7 07 0c 82 01 c2 02 a2 61 62")},
      {"refined string as any", unknownString("ab"), Type::DynamicPseudoType(),
       h("92 c4 08") + "\"string\"" + h("c7 07 0c 82 01 c2 02 a2 61 62")},
      {"not null only", value::UnknownVal(Type::Bool()).RefineNotNull(), Type::Bool(), h("c7 03 0c 81 01 c2")},
      {"prefix only: fixext 4", value::UnknownVal(Type::String()).Refine().StringPrefix("a").NewValue(),
       Type::String(), h("d6 0c 81 02 a1 61")},
      {"number bounds",
       value::UnknownVal(Type::Number())
           .Refine()
           .NumberRangeLowerBound(Number::FromInt(0), true)
           .NumberRangeUpperBound(Number::FromDouble(2.5), false)
           .NewValue(),
       Type::Number(), h("c7 11 0c 82 03 92 00 c3 04 92 cb 40 04 00 00 00 00 00 00 c2")},
      {"length bounds",
       value::UnknownVal(Type::List(Type::String()))
           .Refine()
           .CollectionLengthLowerBound(1)
           .CollectionLengthUpperBound(3)
           .NewValue(),
       Type::List(Type::String()), h("c7 05 0c 82 05 01 06 03")},
      {"object keys in byte order", value::ObjectVal(std::map<std::string, Value>{
                                        {"b", value::StringVal("x")}, {"a", value::NumberIntVal(2)}}),
       object, h("82 a1 61 02 a1 62 a1 78")},
      {"list", value::ListVal({value::StringVal("a"), value::StringVal("b")}), Type::List(Type::String()),
       h("92 a1 61 a1 62")},
      {"empty set", value::SetValEmpty(Type::String()), Type::Set(Type::String()), h("90")},
      {"map", value::MapVal(std::map<std::string, Value>{{"z", value::True()}, {"k", value::False()}}),
       Type::Map(Type::Bool()), h("82 a1 6b c2 a1 7a c3")},
      {"tuple", value::TupleVal({value::StringVal("a"), value::NumberIntVal(1)}),
       Type::Tuple({Type::String(), Type::Number()}), h("92 a1 61 01")},
      {"list of any", value::ListVal({value::NumberIntVal(7)}), Type::List(Type::DynamicPseudoType()),
       h("91 92 c4 08") + "\"number\"" + h("07")},
  };
  // The ASSERT checks leave the whole test at the first failed result, since the lines after them
  // dereference it; the EXPECT checks let the remaining cases run.
  for (const ByteCase& c : cases) {
    auto bytes = MarshalValue(c.v, c.declared);
    ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.status().message();
    // Both sides go through hex() because raw bytes such as c0 or 00 would be hard to read in a
    // failure message.
    EXPECT_EQ(hex(*bytes), hex(c.bytes)) << c.name;
    // Decoding starts from the literal bytes of the table, not from the encoder's output, so a
    // mistake shared by encoder and decoder cannot hide itself.
    auto back = UnmarshalValue(c.bytes, c.declared);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.status().message();
    EXPECT_TRUE(back->RawEquals(c.v)) << c.name << ": " << back->GoString() << " vs " << c.v.GoString();
  }
}

TEST(ValueMsgpackTest, UnknownOfAnyDropsItsRefinements) {
  // The expected bytes equal those of a plain unknown of the dynamic type, so the not-null
  // refinement leaves no trace on the wire.
  auto bytes = MarshalValue(value::DynamicVal().RefineNotNull(), Type::DynamicPseudoType());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(hex(*bytes), "d4 00 00");
}

TEST(ValueMsgpackTest, LongPrefixIsCutOnTheWire) {
  // The text is 300 letters long and 255 of them come back. A shorter prefix is still true of the
  // final string, so the cut loses detail without claiming something false.
  const std::string text(300, 'a');
  auto bytes = MarshalValue(unknownString(text), Type::String());
  ASSERT_TRUE(bytes.ok());
  auto back = UnmarshalValue(*bytes, Type::String());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->GetRefinements().stringPrefix, std::string(255, 'a'));
  // Cutting the prefix must not cost the other refinement sent in the same body.
  EXPECT_TRUE(back->GetRefinements().notNull);
}

// Values of every type survive the trip: the dynamic parts carry their own
// types, and what was unknown comes back with the same refinements.
TEST(ValueMsgpackTest, RoundTripsEveryType) {
  // The second argument names the attributes that may be left out, here size. The case that uses
  // this type fills in both attributes.
  const Type optionalObject = Type::Object({{"name", Type::String()}, {"size", Type::Number()}}, {"size"});
  // Both long numbers are picked to break a lossy path: the 36 digits of num do not fit a double,
  // and the 30 digits of big fit neither a double nor an int64. The remaining attributes mix empty
  // collections, a null inside a map and unknowns with length, range and prefix refinements, so
  // one value exercises nested type handling as well.
  const Value nested = value::ObjectVal(std::map<std::string, Value>{
      {"str", value::StringVal("héllo")},
      {"num", num("3.14159265358979323846264338327950288")},
      {"big", num("-123456789012345678901234567890")},
      {"bool", value::False()},
      {"list", value::ListVal({value::NumberIntVal(1), value::UnknownVal(Type::Number())})},
      {"set", value::SetVal({value::StringVal("b"), value::StringVal("a")})},
      {"map", value::MapVal(std::map<std::string, Value>{{"k", value::NullVal(Type::Bool())}})},
      {"tuple", value::TupleVal({value::EmptyObjectVal(), value::EmptyTupleVal(), value::ListValEmpty(Type::Bool())})},
      {"unknown_list", value::UnknownVal(Type::List(Type::String())).Refine().CollectionLength(2).NewValue()},
      {"unknown_num",
       value::UnknownVal(Type::Number()).Refine().NumberRangeInclusive(Number::FromInt(-5), Number::FromInt(5)).NewValue()},
      {"unknown_str", unknownString("pre")},
      {"unknown_any", value::DynamicVal()},
      {"null_any", value::NullVal(Type::DynamicPseudoType())},
  });
  struct Case {
    std::string name;
    Value v;
    Type declared;
  };
  // Even under its own type, nested has two attributes of the dynamic type, unknown_any and
  // null_any. Declared as the dynamic type, the complete object type has to travel with the value,
  // since the reader is told nothing about it.
  const std::vector<Case> cases = {
      {"nested as its own type", nested, nested.Type()},
      {"nested as any", nested, Type::DynamicPseudoType()},
      {"list of nested as any", value::ListVal({nested}), Type::DynamicPseudoType()},
      {"map of any", value::MapVal(std::map<std::string, Value>{{"a", nested}, {"b", nested}}),
       Type::Map(Type::DynamicPseudoType())},
      {"optional attribute present",
       value::ObjectVal(std::map<std::string, Value>{{"name", value::StringVal("n")}, {"size", value::NumberIntVal(3)}}),
       optionalObject},
  };
  for (const Case& c : cases) {
    auto bytes = MarshalValue(c.v, c.declared);
    ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.status().message();
    // Here the encoder's own output is read back, so this checks that the two directions agree;
    // the exact form of the bytes is left to EncodesExactBytes.
    auto back = UnmarshalValue(*bytes, c.declared);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.status().message();
    EXPECT_TRUE(back->RawEquals(c.v)) << c.name << ":\n" << back->GoString() << "\nvs\n" << c.v.GoString();
  }
}

// Optional attributes shape the declared type only: decoded values, known or
// not, never carry the markers, so they can share one collection.
TEST(ValueMsgpackTest, OptionalAttributesInsideCollections) {
  // Attribute b is optional. The type is then used in three places below: as the element of a
  // filled list, as a plain attribute and as the element of an empty list.
  const Type item = Type::Object({{"a", Type::String()}, {"b", Type::Number()}}, {"b"});
  const Type declared = Type::Object({{"items", Type::List(item)}, {"one", item}, {"none", Type::List(item)}});
  // items: [{a: "x", b: nil}, unknown, nil]; one: {b: 1, a: "y"}; none: []
  const std::string bytes = h("83 a5") + "items" + h("93 82 a1 61 a1 78 a1 62 c0 d4 00 00 c0") + h("a3") + "one" +
                            h("82 a1 62 01 a1 61 a1 79") + h("a4") + "none" + h("90");
  auto v = UnmarshalValue(bytes, declared);
  ASSERT_TRUE(v.ok()) << v.status().message();
  // The same attributes as item without the optional marker, which is the type that decoded values
  // are expected to have.
  const Type concrete = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  const Value items = v->GetAttr("items");
  // The three elements are an object, an unknown and a null. A list needs one element type, so an
  // unknown or null that kept the marker would not fit beside the object.
  EXPECT_TRUE(items.Type().Equals(Type::List(concrete))) << items.Type().GoString();
  EXPECT_FALSE(items.Elements()[1].IsKnown());
  EXPECT_TRUE(items.Elements()[2].IsNull());
  EXPECT_TRUE(v->GetAttr("one").Type().Equals(concrete));
  // An empty list has no element to take a type from, so its element type must come from the
  // declared type with the marker removed.
  EXPECT_TRUE(v->GetAttr("none").Type().Equals(Type::List(concrete)));
  // And the value goes back out as it came in.
  auto again = MarshalValue(*v, declared);
  ASSERT_TRUE(again.ok()) << again.status().message();
  auto back = UnmarshalValue(*again, declared);
  ASSERT_TRUE(back.ok());
  // Values are compared instead of bytes because the two encodings may differ: the input put one
  // before none, while the encoder sorts names.
  EXPECT_TRUE(back->RawEquals(*v));
}

TEST(ValueMsgpackTest, ConvertsToTheDeclaredTypeFirst) {
  // A tuple of strings sent as list(string); a number sent as string.
  auto bytes = MarshalValue(value::TupleVal({value::StringVal("a"), value::NumberIntVal(5)}), Type::List(Type::String()));
  ASSERT_TRUE(bytes.ok()) << bytes.status().message();
  // 35 is the character "5": the number was turned into a string before encoding, and the tuple
  // and the list share the array form.
  EXPECT_EQ(hex(*bytes), "92 a1 61 a1 35");
  // An absent optional attribute is sent as nil.
  const Type withOptional = Type::Object({{"a", Type::String()}, {"b", Type::Number()}}, {"b"});
  bytes = MarshalValue(value::ObjectVal(std::map<std::string, Value>{{"a", value::StringVal("x")}}), withOptional);
  ASSERT_TRUE(bytes.ok()) << bytes.status().message();
  // The map has two entries (82) although the value had one attribute: b is filled in with c0, so
  // the reader finds the full set of names.
  EXPECT_EQ(hex(*bytes), "82 a1 61 a1 78 a1 62 c0");
}

TEST(ValueMsgpackTest, EncodingErrorsNameThePath) {
  // One marked string is used both at the top and one list deep, to show that the check reaches
  // nested values and that the message then gains a path.
  const Value secret = value::StringVal("hunter2").Mark(value::Mark::Sensitive());
  struct Case {
    std::string name;
    Value v;
    Type declared;
    std::string error;
  };
  // Path steps read from the outside in, so the marked string at index 1 of tags gives attribute
  // "tags", then element 1; a problem at the top has no path. A capsule fails in two ways:
  // declared as itself it is refused as a value, declared as the dynamic type it is refused for
  // its type.
  const std::vector<Case> cases = {
      {"marked", secret, Type::String(), "value has marks, so it cannot be serialized"},
      {"marked deep",
       value::ObjectVal(std::map<std::string, Value>{{"tags", value::ListVal({value::StringVal("a"), secret})}}),
       Type::DynamicPseudoType(), "attribute \"tags\": element 1: value has marks, so it cannot be serialized"},
      {"capsule", value::TypeVal(Type::String()), Type::TypeCapsule(), "capsule types not supported for msgpack encoding"},
      {"capsule as any", value::TypeVal(Type::String()), Type::DynamicPseudoType(),
       "type not allowed: " + Type::TypeCapsule().FriendlyName()},
      {"conversion", value::StringVal("abc"), Type::Number(), "a number is required"},
      {"empty value", Value(), Type::String(), "cannot msgpack-serialize the empty value"},
  };
  for (const Case& c : cases) {
    auto bytes = MarshalValue(c.v, c.declared);
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.status().message(), c.error) << c.name;
  }
}

TEST(ValueMsgpackTest, DecodesForeignButValidForms) {
  const Type obj = Type::Object({{"a", Type::Number()}, {"b", Type::String()}});
  struct Case {
    std::string name;
    std::string bytes;
    Type declared;
    Value want;
  };
  // These bytes differ from what the encoder writes but must still decode. The number ca 3f c0 00
  // 00 is 1.5 as a 32-bit float, and cf spends eight bytes on 5. The string 65 cc 81 is "e" plus a
  // combining accent and becomes the single character c3 a9. An extension with no data or one byte
  // of data means unknown whatever its type. In the last case key 09 is not understood, so its
  // value 01 must be skipped along with it.
  const std::vector<Case> cases = {
      {"attributes in any order", h("82 a1 62 c4 01 78 a1 61 ca 3f c0 00 00"), obj,
       value::ObjectVal(std::map<std::string, Value>{{"a", value::NumberFloatVal(1.5)}, {"b", value::StringVal("x")}})},
      {"non-shortest int", h("cf 00 00 00 00 00 00 00 05"), Type::Number(), value::NumberIntVal(5)},
      {"uint64 beyond int64", h("cf ff ff ff ff ff ff ff ff"), Type::Number(), num("18446744073709551615")},
      {"number as exponent text", h("a3") + "1e3", Type::Number(), value::NumberIntVal(1000)},
      {"string is NFC-normalised", h("a3 65 cc 81"), Type::String(), value::StringVal("\xc3\xa9")},
      {"fixext 1 of any type and data", h("d4 07 01"), Type::Bool(), value::UnknownVal(Type::Bool())},
      {"ext 8 of length 0", h("c7 00 05"), Type::String(), value::UnknownVal(Type::String())},
      {"refinements ignored for any", h("c7 07 0c 82 01 c2 02 a2 61 62"), Type::DynamicPseudoType(), value::DynamicVal()},
      {"dynamic type as str", h("92 a8") + "\"string\"" + h("a1 78"), Type::DynamicPseudoType(), value::StringVal("x")},
      {"nil as any", h("c0"), Type::DynamicPseudoType(), value::NullVal(Type::DynamicPseudoType())},
      {"unknown refinement key skipped", h("c7 05 0c 82 01 c2 09 01"), Type::Bool(),
       value::UnknownVal(Type::Bool()).RefineNotNull()},
  };
  for (const Case& c : cases) {
    auto v = UnmarshalValue(c.bytes, c.declared);
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.status().message();
    // RawEquals also has to hold for unknown and null results, which is why the wanted values
    // carry their type and refinements.
    EXPECT_TRUE(v->RawEquals(c.want)) << c.name << ": " << v->GoString();
  }
}

TEST(ValueMsgpackTest, MalformedInputIsRejected) {
  const Type obj = Type::Object({{"a", Type::Number()}, {"b", Type::String()}});
  const Type objOfList = Type::Object({{"tags", Type::List(Type::Number())}});
  // Holds 300 nested arrays of one element each around the number 1, so the bytes are well formed
  // and nothing but the depth is wrong.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += h("91");
  deep += h("01");
  Type deepType = Type::Number();
  // The type is wrapped as many times as the bytes; with fewer levels the case would fail on a
  // type mismatch instead of on depth.
  for (int i = 0; i < 300; ++i) deepType = Type::List(deepType);
  struct Case {
    std::string name;
    std::string bytes;
    Type declared;
    std::string error;
  };
  // Sizes are chosen to hit one check each. "oversize refinement" has length 04 01, which is 1025
  // bytes. "huge array header" claims 2147483647 elements with one byte left, so it must fail on
  // the header. "truncated" claims two elements with two bytes left, which passes that header
  // check and fails while reading element 1. "truncated refinements" claims two pairs, at least
  // four bytes, with two left.
  const std::vector<Case> cases = {
      {"three elements as any", h("93 c4 08") + "\"string\"" + h("a1 78 c0"), Type::DynamicPseudoType(),
       "dynamic value array must have exactly two elements"},
      {"scalar as any", h("01"), Type::DynamicPseudoType(), "dynamic value array must have exactly two elements"},
      {"bad type in dynamic", h("92 c4 05") + "\"str\"" + h("a1 78"), Type::DynamicPseudoType(),
       "invalid primitive type name \"str\""},
      {"dynamic type not bytes", h("92 01 01"), Type::DynamicPseudoType(), "dynamic value type must be a binary or string"},
      {"bool", h("01"), Type::Bool(), "bool is required"},
      {"number", h("c3"), Type::Number(), "number is required"},
      {"number text", h("a3") + "abc", Type::Number(), "number is required"},
      {"NaN", h("cb 7f f8 00 00 00 00 00 00"), Type::Number(), "NaN is not a valid number"},
      {"string", h("01"), Type::String(), "string is required"},
      {"list", h("80"), Type::List(Type::String()), "a list is required"},
      {"set", h("01"), Type::Set(Type::String()), "a set is required"},
      {"map", h("90"), Type::Map(Type::String()), "a map is required"},
      {"map key", h("81 01 a1 78"), Type::Map(Type::String()), "non-string key in map"},
      {"tuple", h("80"), Type::Tuple({Type::String()}), "a tuple is required"},
      {"tuple length", h("92 a1 61 a1 62"), Type::Tuple({Type::String()}), "a tuple of length 1 is required"},
      {"object", h("90"), obj, "an object is required"},
      {"object size", h("81 a1 61 01"), obj, "an object with 2 attributes is required (1 given)"},
      {"object key", h("82 01 01 a1 62 a1 78"), obj, "all keys must be strings"},
      {"object attribute", h("82 a1 61 01 a1 63 a1 78"), obj, "attribute \"c\": unsupported attribute"},
      {"object duplicate", h("82 a1 61 01 a1 61 02"), obj, "attribute \"a\": duplicate attribute"},
      {"nested path", h("81 a4") + "tags" + h("92 01 a1 78"), objOfList, "attribute \"tags\": element 1: number is required"},
      {"mixed list of any", h("92 92 c4 08") + "\"number\"" + h("01 92 c4 08") + "\"string\"" + h("a1 78"),
       Type::List(Type::DynamicPseudoType()), "elements of a collection must all have the same type"},
      {"unsupported extension", h("d5 05 00 00"), Type::String(), "unsupported extension type 0x05 with len 2"},
      {"negative extension type", h("d5 ff 00 00"), Type::String(), "unsupported extension type 0xff with len 2"},
      {"oversize refinement", h("c8 04 01 0c") + std::string(1025, '\x00'), Type::String(), "oversize unknown value refinement"},
      {"refinements not a map", h("d5 0c 91 01"), Type::String(), "failed to decode msgpack extension body: not a map"},
      {"prefix on number", h("d6 0c 81 02 a1 61"), Type::Number(),
       "failed to decode msgpack extension body: string prefix refinement for non-string type"},
      {"bound on string", h("c7 05 0c 81 03 92 00 c3"), Type::String(),
       "failed to decode msgpack extension body: numeric bound refinement for non-number type"},
      {"length on string", h("c7 03 0c 81 05 01"), Type::String(),
       "failed to decode msgpack extension body: length lower bound refinement for non-collection type"},
      {"truncated refinements", h("c7 03 0c 82 01 c2"), Type::Bool(),
       "failed to decode msgpack extension body: msgpack map length exceeds the remaining data"},
      {"too deep", deep, deepType, "value nested too deeply"},
      {"truncated", h("92 a1 61"), Type::List(Type::String()), "element 1: unexpected end of msgpack data"},
      {"truncated element", h("91 a3 61"), Type::List(Type::String()), "element 0: unexpected end of msgpack data"},
      {"huge array header", h("dd 7f ff ff ff 01"), Type::List(Type::Number()),
       "msgpack array length exceeds the remaining data"},
      {"trailing bytes", h("01 02"), Type::Number(), "extra data after msgpack value"},
      {"empty input", "", Type::Number(), "unexpected end of msgpack data"},
  };
  for (const Case& c : cases) {
    auto v = UnmarshalValue(c.bytes, c.declared);
    // If a bad input is accepted, the decoded value is printed, which shows how the bytes were
    // misread.
    ASSERT_FALSE(v.ok()) << c.name << " gave " << v->GoString();
    EXPECT_EQ(v.status().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace valuecodec
