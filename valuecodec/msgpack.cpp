#include "valuecodec/msgpack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace valuecodec::msgpack {

namespace {

constexpr char byte(unsigned v) { return static_cast<char>(v & 0xff); }

}  // namespace

void Writer::grow(size_t n) {
  const size_t cap = std::max(cap_ * 2, len_ + n + 64);
  char* p = static_cast<char*>(std::realloc(buf_, cap));
  if (p == nullptr) throw std::bad_alloc();
  buf_ = p;
  cap_ = cap;
}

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

common::Status Reader::need(size_t n) const {
  if (data_.size() - pos_ < n) {
    return common::Status::Error("unexpected end of msgpack data");
  }
  return common::OkStatus();
}

uint64_t Reader::be(int width) {
  uint64_t v = 0;
  for (int k = 0; k < width; ++k) {
    v = (v << 8) | static_cast<uint8_t>(data_[pos_++]);
  }
  return v;
}

common::Status Reader::nextGeneral(Item& item) {
  RETURN_IF_ERROR(need(1));
  const uint8_t tag = static_cast<uint8_t>(data_[pos_++]);
  item = Item();

  // Reads a payload of n bytes (str, bin, ext data).
  auto payload = [&](uint64_t n) -> common::Status {
    RETURN_IF_ERROR(need(n));
    item.bytes = data_.substr(pos_, n);
    pos_ += n;
    return common::OkStatus();
  };
  // A header of n elements, each at least one byte long.
  auto elements = [&](Kind kind, uint64_t n) -> common::Status {
    item.kind = kind;
    item.length = static_cast<uint32_t>(n);
    const uint64_t minBytes = kind == Kind::kMap ? 2 * n : n;
    if (minBytes > remaining()) {
      return common::Status::Error(kind == Kind::kMap
                                       ? "msgpack map length exceeds the remaining data"
                                       : "msgpack array length exceeds the remaining data");
    }
    return common::OkStatus();
  };
  auto ext = [&](int lenWidth, uint64_t fixedLen) -> common::Status {
    uint64_t n = fixedLen;
    if (lenWidth > 0) {
      RETURN_IF_ERROR(need(lenWidth));
      n = be(lenWidth);
    }
    RETURN_IF_ERROR(need(1));
    item.kind = Kind::kExt;
    item.extType = static_cast<int8_t>(static_cast<uint8_t>(data_[pos_++]));
    return payload(n);
  };
  auto sized = [&](Kind kind, int lenWidth) -> common::Status {
    RETURN_IF_ERROR(need(lenWidth));
    const uint64_t n = be(lenWidth);
    if (kind == Kind::kArray || kind == Kind::kMap) return elements(kind, n);
    item.kind = kind;
    return payload(n);
  };

  if (tag <= 0x7f) {
    item.kind = Kind::kUint;
    item.u = tag;
    return common::OkStatus();
  }
  if (tag >= 0xe0) {
    item.kind = Kind::kInt;
    item.i = static_cast<int8_t>(tag);
    return common::OkStatus();
  }
  if ((tag & 0xf0) == 0x80) {
    RETURN_IF_ERROR(elements(Kind::kMap, tag & 0x0f));
    return common::OkStatus();
  }
  if ((tag & 0xf0) == 0x90) {
    RETURN_IF_ERROR(elements(Kind::kArray, tag & 0x0f));
    return common::OkStatus();
  }
  if ((tag & 0xe0) == 0xa0) {
    item.kind = Kind::kStr;
    RETURN_IF_ERROR(payload(tag & 0x1f));
    return common::OkStatus();
  }

  switch (tag) {
    case 0xc0:
      item.kind = Kind::kNil;
      return common::OkStatus();
    case 0xc2:
    case 0xc3:
      item.kind = Kind::kBool;
      item.boolean = tag == 0xc3;
      return common::OkStatus();
    case 0xc4: RETURN_IF_ERROR(sized(Kind::kBin, 1)); return common::OkStatus();
    case 0xc5: RETURN_IF_ERROR(sized(Kind::kBin, 2)); return common::OkStatus();
    case 0xc6: RETURN_IF_ERROR(sized(Kind::kBin, 4)); return common::OkStatus();
    case 0xc7: RETURN_IF_ERROR(ext(1, 0)); return common::OkStatus();
    case 0xc8: RETURN_IF_ERROR(ext(2, 0)); return common::OkStatus();
    case 0xc9: RETURN_IF_ERROR(ext(4, 0)); return common::OkStatus();
    case 0xca: {
      RETURN_IF_ERROR(need(4));
      item.kind = Kind::kFloat;
      item.f = std::bit_cast<float>(static_cast<uint32_t>(be(4)));
      return common::OkStatus();
    }
    case 0xcb: {
      RETURN_IF_ERROR(need(8));
      item.kind = Kind::kFloat;
      item.f = std::bit_cast<double>(be(8));
      return common::OkStatus();
    }
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      const int width = 1 << (tag - 0xcc);
      RETURN_IF_ERROR(need(width));
      item.kind = Kind::kUint;
      item.u = be(width);
      return common::OkStatus();
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      const int width = 1 << (tag - 0xd0);
      RETURN_IF_ERROR(need(width));
      const uint64_t raw = be(width);
      item.kind = Kind::kInt;
      // Sign-extend from the form's width.
      const int unused = 64 - 8 * width;
      item.i = static_cast<int64_t>(raw << unused) >> unused;
      return common::OkStatus();
    }
    case 0xd4: RETURN_IF_ERROR(ext(0, 1)); return common::OkStatus();
    case 0xd5: RETURN_IF_ERROR(ext(0, 2)); return common::OkStatus();
    case 0xd6: RETURN_IF_ERROR(ext(0, 4)); return common::OkStatus();
    case 0xd7: RETURN_IF_ERROR(ext(0, 8)); return common::OkStatus();
    case 0xd8: RETURN_IF_ERROR(ext(0, 16)); return common::OkStatus();
    case 0xd9: RETURN_IF_ERROR(sized(Kind::kStr, 1)); return common::OkStatus();
    case 0xda: RETURN_IF_ERROR(sized(Kind::kStr, 2)); return common::OkStatus();
    case 0xdb: RETURN_IF_ERROR(sized(Kind::kStr, 4)); return common::OkStatus();
    case 0xdc: RETURN_IF_ERROR(sized(Kind::kArray, 2)); return common::OkStatus();
    case 0xdd: RETURN_IF_ERROR(sized(Kind::kArray, 4)); return common::OkStatus();
    case 0xde: RETURN_IF_ERROR(sized(Kind::kMap, 2)); return common::OkStatus();
    case 0xdf: RETURN_IF_ERROR(sized(Kind::kMap, 4)); return common::OkStatus();
    default:
      break;
  }
  return common::Status::Error("invalid msgpack code 0xc1");
}

}  // namespace valuecodec::msgpack
