// MessagePack byte layer: a writer that always picks the shortest form and a
// bounds-checked reader. Used by the value encoding (value_msgpack.h) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/status.h"

namespace valuecodec::msgpack {

// The forms this layer writes and reads (big-endian lengths and numbers):
//
//   nil            c0
//   false / true   c2 / c3
//   positive int   0xxxxxxx                 (0..127)
//                  cc XX | cd XXXX | ce XXXXXXXX | cf XXXXXXXXXXXXXXXX
//   negative int   111xxxxx                 (-32..-1)
//                  d0 XX | d1 XXXX | d2 XXXXXXXX | d3 XXXXXXXXXXXXXXXX
//   float          ca FFFFFFFF (read only)  | cb FFFFFFFFFFFFFFFF (IEEE 754)
//   str            101xxxxx <n bytes>       (n < 32)
//                  d9 N <n> | da NNNN <n> | db NNNNNNNN <n>
//   bin            c4 N <n> | c5 NNNN <n> | c6 NNNNNNNN <n>
//   array          1001xxxx <n items>       (n < 16)
//                  dc NNNN <n items> | dd NNNNNNNN <n items>
//   map            1000xxxx <n key,value pairs>
//                  de NNNN <2n items> | df NNNNNNNN <2n items>
//   ext            d4 T <1> | d5 T <2> | d6 T <4> | d7 T <8> | d8 T <16>
//                  c7 N T <n> | c8 NNNN T <n> | c9 NNNNNNNN T <n>
//                  (T is the signed extension type byte)
//
// c1 is never used and is rejected by the reader.

enum class Kind : uint8_t {
  kNil,
  kBool,
  kInt,    // a signed form (negative fixint, int 8..64); value in Item::i
  kUint,   // an unsigned form (positive fixint, uint 8..64); value in Item::u
  kFloat,  // float 32 or 64, widened to double in Item::f
  kStr,
  kBin,
  kArray,  // Item::length elements follow
  kMap,    // Item::length key/value pairs follow
  kExt,
};

// One decoded item header. Payload bytes of str, bin and ext point into the
// reader's input and live as long as it does.
struct Item {
  Kind kind = Kind::kNil;
  bool boolean = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  uint32_t length = 0;
  int8_t extType = 0;
  std::string_view bytes;
};

// The largest length any form can carry.
inline constexpr uint64_t kMaxLength = 0xffffffffu;

// Appends items to an owned byte buffer.
class Writer {
 public:
  Writer() = default;
  explicit Writer(size_t reserve) { grow(reserve); }
  ~Writer() { std::free(buf_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Nil() { *room(1) = static_cast<char>(0xc0); }
  void Bool(bool b) { *room(1) = static_cast<char>(b ? 0xc3 : 0xc2); }
  // Non-negative values use the unsigned forms, negative ones the signed forms.
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Float64(double v);
  // The length of str, bin and ext payloads and the counts of headers must
  // not exceed kMaxLength; callers check (the reader could not read it back).
  void Str(std::string_view s) {
    if (s.size() >= 32) return longStr(s);
    char* p = room(1 + s.size());
    p[0] = static_cast<char>(0xa0 | s.size());
    if (!s.empty()) __builtin_memcpy(p + 1, s.data(), s.size());
  }
  void Bin(std::string_view s);
  void ArrayHeader(uint32_t n);
  void MapHeader(uint32_t n);
  void Ext(int8_t type, std::string_view data);
  // Bytes already encoded elsewhere, inserted verbatim.
  void Raw(std::string_view bytes) { put(bytes); }

  std::string_view bytes() const { return std::string_view(buf_, len_); }
  // The bytes written so far; the writer starts over empty.
  std::string Take() {
    std::string out(buf_ == nullptr ? "" : buf_, len_);
    len_ = 0;
    return out;
  }

 private:
  // The next n bytes of the buffer, to be written by the caller. Writing
  // through a cursor instead of push_back per byte halves encoding time.
  char* room(size_t n) {
    if (cap_ - len_ < n) grow(n);
    char* p = buf_ + len_;
    len_ += n;
    return p;
  }
  void put(std::string_view s) {
    if (!s.empty()) __builtin_memcpy(room(s.size()), s.data(), s.size());
  }
  void grow(size_t n);
  void longStr(std::string_view s);
  // The tag byte followed by the low `width` bytes of v, big-endian.
  void head(unsigned tag, uint64_t v, int width);

  // A plain malloc buffer: growing a std::string would zero every new byte
  // and copy the old ones, where realloc often extends in place.
  char* buf_ = nullptr;
  size_t cap_ = 0;
  size_t len_ = 0;
};

// Reads items one header at a time. Every length is checked against the bytes
// that remain before anyone can allocate from it: an array of n items needs at
// least n more bytes, a map at least 2n.
class Reader {
 public:
  explicit Reader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}

  // Reads the next item header (and its str, bin or ext payload) into `out`.
  // False for malformed data; Error() then says why. Only the fields that
  // belong to out.kind are set.
  bool Read(Item& out) {
    // The one-byte forms (small ints, short strings, small arrays and maps,
    // nil and bools) are most items of a value; they skip the general reader.
    if (p_ != end_) {
      const uint8_t tag = static_cast<uint8_t>(*p_);
      const size_t left = static_cast<size_t>(end_ - p_) - 1;
      if (tag <= 0x7f) {
        out.kind = Kind::kUint;
        out.u = tag;
        ++p_;
        return true;
      }
      if ((tag & 0xe0) == 0xa0) {
        const size_t n = tag & 0x1f;
        if (n <= left) {
          out.kind = Kind::kStr;
          out.bytes = std::string_view(p_ + 1, n);
          p_ += 1 + n;
          return true;
        }
      } else if ((tag & 0xe0) == 0x80) {
        const uint32_t n = tag & 0x0f;
        const bool isMap = tag < 0x90;
        if ((isMap ? 2 * n : n) <= left) {
          out.kind = isMap ? Kind::kMap : Kind::kArray;
          out.length = n;
          ++p_;
          return true;
        }
      } else if (tag >= 0xe0) {
        out.kind = Kind::kInt;
        out.i = static_cast<int8_t>(tag);
        ++p_;
        return true;
      } else if (tag == 0xc0) {
        out.kind = Kind::kNil;
        ++p_;
        return true;
      } else if (tag == 0xc2 || tag == 0xc3) {
        out.kind = Kind::kBool;
        out.boolean = tag == 0xc3;
        ++p_;
        return true;
      }
    }
    return readGeneral(out);
  }
  // Why the last Read failed.
  std::string_view Error() const { return error_; }
  // Read as a status; every field of `out` not set is reset.
  common::Status Next(Item& out) {
    out = Item();
    if (Read(out)) return common::OkStatus();
    return common::Status::Error(std::string(error_));
  }
  bool AtEnd() const { return p_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  bool readGeneral(Item& out);
  bool fail(const char* why) {
    error_ = why;
    return false;
  }
  // The next width bytes as a big-endian number (the caller checked they exist).
  uint64_t be(int width);

  const char* p_;
  const char* end_;
  const char* error_ = "";
};

}  // namespace valuecodec::msgpack
