/*
 * Pins the byte layout by comparing the writer's output with hex text, then feeds bytes to a
 * reader to check kinds, values and error messages. The tables put sizes and numbers next to the
 * points where the encoding changes form. Malformed input is written by hand, since the writer
 * would not produce it.
 */
#include "valuecodec/msgpack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace std::string_literals;

namespace valuecodec::msgpack {
namespace {

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Iterating as unsigned char keeps c >> 4 within 0 to 15; a negative char would index before the
  // start of digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Every integer boundary lands in the shortest form and reads back as the
// same number, whichever signedness the form has.
TEST(MsgpackTest, IntegersUseShortestFormAndReadBack) {
  struct Case {
    int64_t v;
    std::string bytes;
  };
  // Neighbouring rows straddle the limits: 127 and 128, 255 and 256, -32 and -33, -128 and -129.
  // The row for 300 also exposes a swapped byte order, as 01 2c differs from 2c 01.
  const Case cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "cc 80"},
      {255, "cc ff"},
      {256, "cd 01 00"},
      {300, "cd 01 2c"},
      {65536, "ce 00 01 00 00"},
      {4294967296, "cf 00 00 00 01 00 00 00 00"},
      {-1, "ff"},
      {-32, "e0"},
      {-33, "d0 df"},
      {-128, "d0 80"},
      {-129, "d1 ff 7f"},
      {-32769, "d2 ff ff 7f ff"},
      {INT64_MIN, "d3 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Int(c.v);
    EXPECT_EQ(hex(w.bytes()), c.bytes) << c.v;
    // The reader borrows the writer's buffer, so w must stay alive and unwritten while r and item
    // are in use.
    Reader r(w.bytes());
    Item item;
    ASSERT_TRUE(r.Next(item).ok()) << c.v;
    // Int() hands non-negative numbers to Uint(), so the kind read back follows the sign of the
    // value, not the signed argument type.
    if (c.v >= 0) {
      EXPECT_EQ(item.kind, Kind::kUint);
      EXPECT_EQ(item.u, static_cast<uint64_t>(c.v));
    } else {
      EXPECT_EQ(item.kind, Kind::kInt);
      EXPECT_EQ(item.i, c.v);
    }
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(MsgpackTest, LengthPrefixedFormsSwitchAtTheirLimits) {
  struct Case {
    size_t n;
    std::string strPrefix, binPrefix, arrayPrefix, extPrefix;
  };
  // Each form switches at its own size: arrays at 16, strings at 32, binary data at 256.
  // Extensions have short tags at 1 and 16 but not at 3 or 31. The closing 0c of the extension
  // prefixes is type 12.
  const Case cases[] = {
      {0, "a0", "c4 00", "90", "c7 00 0c"},
      {1, "a1", "c4 01", "91", "d4 0c"},
      {3, "a3", "c4 03", "93", "c7 03 0c"},
      {16, "b0", "c4 10", "dc 00 10", "d8 0c"},
      {31, "bf", "c4 1f", "dc 00 1f", "c7 1f 0c"},
      {32, "d9 20", "c4 20", "dc 00 20", "c7 20 0c"},
      {256, "da 01 00", "c5 01 00", "dc 01 00", "c8 01 00 0c"},
      {65536, "db 00 01 00 00", "c6 00 01 00 00", "dd 00 01 00 00", "c9 00 01 00 00 0c"},
  };
  for (const Case& c : cases) {
    const std::string payload(c.n, 'x');
    auto prefixOf = [&](std::string_view bytes, size_t payloadLen) {
      return hex(bytes.substr(0, bytes.size() - payloadLen));
    };
    Writer s, b, a, e;
    s.Str(payload);
    b.Bin(payload);
    e.Ext(12, payload);
    // Only the header is written, with no elements behind it, so the array is compared as bytes
    // and not read back: for a count above 0 the reader would report too little remaining data.
    a.ArrayHeader(static_cast<uint32_t>(c.n));
    EXPECT_EQ(prefixOf(s.bytes(), c.n), c.strPrefix) << c.n;
    EXPECT_EQ(prefixOf(b.bytes(), c.n), c.binPrefix) << c.n;
    EXPECT_EQ(prefixOf(e.bytes(), c.n), c.extPrefix) << c.n;
    EXPECT_EQ(hex(a.bytes()), c.arrayPrefix) << c.n;

    Reader rs(s.bytes()), rb(b.bytes()), re(e.bytes());
    Item is, ib, ie;
    ASSERT_TRUE(rs.Next(is).ok() && rb.Next(ib).ok() && re.Next(ie).ok()) << c.n;
    EXPECT_EQ(is.kind, Kind::kStr);
    EXPECT_EQ(is.bytes, payload);
    EXPECT_EQ(ib.kind, Kind::kBin);
    EXPECT_EQ(ib.bytes, payload);
    EXPECT_EQ(ie.kind, Kind::kExt);
    EXPECT_EQ(ie.extType, 12);
    EXPECT_EQ(ie.bytes, payload);
  }
}

TEST(MsgpackTest, FloatsAndScalars) {
  Writer w;
  w.Float64(1.5);
  w.Float64(-INFINITY);
  w.Nil();
  w.Bool(true);
  w.Bool(false);
  w.MapHeader(17);
  EXPECT_EQ(hex(w.bytes()),
            "cb 3f f8 00 00 00 00 00 00 cb ff f0 00 00 00 00 00 00 c0 c3 c2 de 00 11");
  // A float 32 from another writer widens exactly.
  const std::string f32 = "\xca\x3f\xc0\x00\x00"s;
  // The reader keeps pointers into f32, which is why the bytes live in a named string and not in a
  // temporary.
  Reader r(f32);
  Item f;
  ASSERT_TRUE(r.Next(f).ok());
  EXPECT_EQ(f.kind, Kind::kFloat);
  EXPECT_EQ(f.f, 1.5);
}

// Truncated and lying headers are errors, and no length is trusted beyond
// the bytes that are actually there.
TEST(MsgpackTest, MalformedInputIsRejected) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The s suffix keeps embedded zero bytes that a plain C string would end at. Among the rows, a3
  // promises three characters and has two, df declares two pairs (at least 4 bytes) with 3 bytes
  // left, and d4 00 has a type byte but no data.
  const Case cases[] = {
      {""s, "unexpected end of msgpack data"},
      {"\xc1"s, "invalid msgpack code 0xc1"},
      {"\xcd\x01"s, "unexpected end of msgpack data"},
      {"\xa3xy"s, "unexpected end of msgpack data"},
      {"\xdb\xff\xff\xff\xff"s, "unexpected end of msgpack data"},
      {"\xdd\xff\xff\xff\xff\x01"s, "msgpack array length exceeds the remaining data"},
      {"\x93\x01\x02"s, "msgpack array length exceeds the remaining data"},
      {"\xdf\x00\x00\x00\x02\x01\x02\x03"s, "msgpack map length exceeds the remaining data"},
      {"\xd4\x00"s, "unexpected end of msgpack data"},
      {"\xc9\x7f\xff\xff\xff\x0c"s, "unexpected end of msgpack data"},
      {"\xcb\x00\x00"s, "unexpected end of msgpack data"},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    Item item;
    common::Status s = r.Next(item);
    ASSERT_FALSE(s.ok()) << hex(c.bytes);
    EXPECT_EQ(s.message(), c.error) << hex(c.bytes);
  }
}

}  // namespace
}  // namespace valuecodec::msgpack
