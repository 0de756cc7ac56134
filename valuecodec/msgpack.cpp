/*
 * Encodes numbers, strings, binary data and container headers into a growing byte buffer, and
 * decodes such bytes one item at a time. On the writing side a value's size picks the tag, head()
 * stores tag and big-endian number, and put() appends the payload. On the reading side
 * readGeneral() takes what the inline fast path in Read() declines, and compares sizes with the
 * bytes left before be() or a payload moves the cursor.
 */
#include "valuecodec/msgpack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace valuecodec::msgpack {

namespace {

constexpr char byte(unsigned v) { return static_cast<char>(v & 0xff); }

}  // namespace

// Doubling keeps repeated small appends cheap, while the second operand covers one large request:
// an empty writer asked for 9 bytes gets 73. The block may move, so a pointer from room() is stale
// after the next growth.
void Writer::grow(size_t n) {
  const size_t cap = std::max(cap_ * 2, len_ + n + 64);
  char* p = static_cast<char*>(std::realloc(buf_, cap));
  // On failure realloc leaves the old block alive and buf_ still owns it, so buf_ may change only
  // after this check.
  if (p == nullptr) throw std::bad_alloc();
  buf_ = p;
  cap_ = cap;
}

// Bytes of v above width are dropped, so callers must choose a width that fits. For 300 with width
// 2, the shifts 8 and 0 give 01 2c.
void Writer::head(unsigned tag, uint64_t v, int width) {
  char* p = room(static_cast<size_t>(1 + width));
  p[0] = byte(tag);
  for (int k = 0; k < width; ++k) p[1 + k] = byte(static_cast<unsigned>(v >> ((width - 1 - k) * 8)));
}

void Writer::Uint(uint64_t v) {
  if (v < 0x80) {
    *room(1) = byte(static_cast<unsigned>(v));
  } else if (v <= 0xff) {
    head(0xcc, v, 1);
  } else if (v <= 0xffff) {
    head(0xcd, v, 2);
  } else if (v <= 0xffffffffu) {
    head(0xce, v, 4);
  } else {
    head(0xcf, v, 8);
  }
}

// Values from -32 to -1 need no tag, because their low byte (e0 to ff) is itself the code. Wider
// negatives pass their two's complement bits to head(), which keeps the low bytes: -33 becomes d0
// df.
void Writer::Int(int64_t v) {
  if (v >= 0) {
    Uint(static_cast<uint64_t>(v));
  } else if (v >= -32) {
    *room(1) = byte(static_cast<unsigned>(v));
  } else if (v >= INT8_MIN) {
    head(0xd0, static_cast<uint64_t>(v), 1);
  } else if (v >= INT16_MIN) {
    head(0xd1, static_cast<uint64_t>(v), 2);
  } else if (v >= INT32_MIN) {
    head(0xd2, static_cast<uint64_t>(v), 4);
  } else {
    head(0xd3, static_cast<uint64_t>(v), 8);
  }
}

void Writer::Float64(double v) {
  head(0xcb, std::bit_cast<uint64_t>(v), 8);
}

void Writer::longStr(std::string_view s) {
  const size_t n = s.size();
  if (n <= 0xff) {
    head(0xd9, n, 1);
  } else if (n <= 0xffff) {
    head(0xda, n, 2);
  } else {
    head(0xdb, n, 4);
  }
  put(s);
}

// Unlike strings, binary data has no one-byte header, so even an empty payload takes two bytes, c4
// 00.
void Writer::Bin(std::string_view s) {
  const size_t n = s.size();
  if (n <= 0xff) {
    head(0xc4, n, 1);
  } else if (n <= 0xffff) {
    head(0xc5, n, 2);
  } else {
    head(0xc6, n, 4);
  }
  put(s);
}

void Writer::ArrayHeader(uint32_t n) {
  if (n < 16) {
    *room(1) = byte(0x90 | n);
  } else if (n <= 0xffff) {
    head(0xdc, n, 2);
  } else {
    head(0xdd, n, 4);
  }
}

void Writer::MapHeader(uint32_t n) {
  if (n < 16) {
    *room(1) = byte(0x80 | n);
  } else if (n <= 0xffff) {
    head(0xde, n, 2);
  } else {
    head(0xdf, n, 4);
  }
}

// Payloads of exactly 1, 2, 4, 8 or 16 bytes have tags that imply the length. Others, including
// empty ones, store it: 3 bytes of type 12 start c7 03 0c. The type byte comes after the length
// and before the data.
void Writer::Ext(int8_t type, std::string_view data) {
  const size_t n = data.size();
  switch (n) {
    case 1: *room(1) = byte(0xd4); break;
    case 2: *room(1) = byte(0xd5); break;
    case 4: *room(1) = byte(0xd6); break;
    case 8: *room(1) = byte(0xd7); break;
    case 16: *room(1) = byte(0xd8); break;
    default:
      if (n <= 0xff) {
        head(0xc7, n, 1);
      } else if (n <= 0xffff) {
        head(0xc8, n, 2);
      } else {
        head(0xc9, n, 4);
      }
  }
  *room(1) = byte(static_cast<unsigned>(type));
  put(data);
}

namespace {

constexpr const char* kErrEnd = "unexpected end of msgpack data";
constexpr const char* kErrArrayLength = "msgpack array length exceeds the remaining data";
constexpr const char* kErrMapLength = "msgpack map length exceeds the remaining data";
constexpr const char* kErrC1 = "invalid msgpack code 0xc1";

}  // namespace

uint64_t Reader::be(int width) {
  uint64_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte such as 0x80 would otherwise
  // sign-extend and overwrite the higher bits of v.
  for (int k = 0; k < width; ++k) v = (v << 8) | static_cast<uint8_t>(*p_++);
  return v;
}

// A failure does not rewind the cursor, which may already be past the tag and length, so reading
// cannot resume at the failed item.
bool Reader::readGeneral(Item& item) {
  if (p_ == end_) return fail(kErrEnd);
  const uint8_t tag = static_cast<uint8_t>(*p_++);
  // Comparing counts instead of computing p_ + n keeps a huge declared length from overflowing the
  // pointer.
  auto need = [&](uint64_t n) { return n <= remaining(); };

  // A payload of n bytes (str, bin, ext data).
  auto payload = [&](Kind kind, uint64_t n) {
    if (!need(n)) return fail(kErrEnd);
    item.kind = kind;
    item.bytes = std::string_view(p_, n);
    p_ += n;
    return true;
  };
  // A header of n elements, each at least one byte long.
  auto elements = [&](Kind kind, uint64_t n) {
    // The doubling is done in 64 bits, so a pair count of 0xffffffff cannot wrap to a small
    // number.
    const uint64_t minBytes = kind == Kind::kMap ? 2 * n : n;
    if (!need(minBytes)) return fail(kind == Kind::kMap ? kErrMapLength : kErrArrayLength);
    item.kind = kind;
    item.length = static_cast<uint32_t>(n);
    return true;
  };
  // Fixed-size forms pass lenWidth 0 and their size in n; the others pass a width, and n is
  // replaced by the length read from the input.
  auto ext = [&](int lenWidth, uint64_t n) {
    if (lenWidth > 0) {
      if (!need(lenWidth)) return fail(kErrEnd);
      n = be(lenWidth);
    }
    if (!need(1)) return fail(kErrEnd);
    item.extType = static_cast<int8_t>(static_cast<uint8_t>(*p_++));
    return payload(Kind::kExt, n);
  };
  auto sized = [&](Kind kind, int lenWidth) {
    if (!need(lenWidth)) return fail(kErrEnd);
    const uint64_t n = be(lenWidth);
    if (kind == Kind::kArray || kind == Kind::kMap) return elements(kind, n);
    return payload(kind, n);
  };

  // The one-byte forms get here only when their contents are cut short.
  if ((tag & 0xf0) == 0x80) return elements(Kind::kMap, tag & 0x0f);
  if ((tag & 0xf0) == 0x90) return elements(Kind::kArray, tag & 0x0f);
  if ((tag & 0xe0) == 0xa0) return payload(Kind::kStr, tag & 0x1f);

  switch (tag) {
    case 0xc4: return sized(Kind::kBin, 1);
    case 0xc5: return sized(Kind::kBin, 2);
    case 0xc6: return sized(Kind::kBin, 4);
    case 0xc7: return ext(1, 0);
    case 0xc8: return ext(2, 0);
    case 0xc9: return ext(4, 0);
    case 0xca:
      if (!need(4)) return fail(kErrEnd);
      item.kind = Kind::kFloat;
      item.f = std::bit_cast<float>(static_cast<uint32_t>(be(4)));
      return true;
    case 0xcb:
      if (!need(8)) return fail(kErrEnd);
      item.kind = Kind::kFloat;
      item.f = std::bit_cast<double>(be(8));
      return true;
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      const int width = 1 << (tag - 0xcc);
      if (!need(width)) return fail(kErrEnd);
      item.kind = Kind::kUint;
      item.u = be(width);
      return true;
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      const int width = 1 << (tag - 0xd0);
      if (!need(width)) return fail(kErrEnd);
      const uint64_t raw = be(width);
      item.kind = Kind::kInt;
      // Sign-extend from the form's width.
      const int unused = 64 - 8 * width;
      // Moves the sign bit to bit 63, then shifts back arithmetically. For d0 df, unused is 56 and
      // the result is -33; for width 8 both shifts are 0.
      item.i = static_cast<int64_t>(raw << unused) >> unused;
      return true;
    }
    case 0xd4: return ext(0, 1);
    case 0xd5: return ext(0, 2);
    case 0xd6: return ext(0, 4);
    case 0xd7: return ext(0, 8);
    case 0xd8: return ext(0, 16);
    case 0xd9: return sized(Kind::kStr, 1);
    case 0xda: return sized(Kind::kStr, 2);
    case 0xdb: return sized(Kind::kStr, 4);
    case 0xdc: return sized(Kind::kArray, 2);
    case 0xdd: return sized(Kind::kArray, 4);
    case 0xde: return sized(Kind::kMap, 2);
    case 0xdf: return sized(Kind::kMap, 4);
    default:
      break;
  }
  // Read() has consumed the remaining one-byte codes and the switch covers c4 to df, so c1 alone
  // arrives here.
  return fail(kErrC1);
}

}  // namespace valuecodec::msgpack
