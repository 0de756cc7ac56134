/*
 * Converts frame headers between the struct and their 12 wire bytes, and reads frames from a
 * descriptor through a small buffer. ReadHeader and ReadFull draw on the same buffer, so a payload
 * that arrived together with its header is not lost. Callers must read or discard exactly the
 * payload length after each header, or the next header would be decoded from payload bytes.
 */
#include "plugin/mux/frame.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/textfmt.h"

namespace plugin {
namespace {

// Each byte is widened before the shift, since a plain uint8_t would become a signed int and 0x80
// << 24 would reach its sign bit. Bytes 0, 0, 1, 2 give 258.
uint32_t load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

std::string Header::String() const {
  return common::Sprintf("Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d", Version, Type, Flags, StreamID, Length);
}

Header MakeHeader(FrameType type, uint16_t flags, uint32_t streamID, uint32_t length) {
  return Header{kProtoVersion, static_cast<uint8_t>(type), flags, streamID, length};
}

void EncodeHeader(const Header& header, uint8_t out[kHeaderSize]) {
  out[0] = header.Version;
  out[1] = header.Type;
  out[2] = static_cast<uint8_t>(header.Flags >> 8);
  out[3] = static_cast<uint8_t>(header.Flags);
  store32(out + 4, header.StreamID);
  store32(out + 8, header.Length);
}

Header DecodeHeader(const uint8_t in[kHeaderSize]) {
  return Header{in[0], in[1], static_cast<uint16_t>((in[2] << 8) | in[3]), load32(in + 4), load32(in + 8)};
}

// Overwrites the buffer from the start, so it may be called only when pos_ == end_. One successful
// read is enough, even if it brings fewer bytes than the buffer holds.
common::Status FrameReader::fill() {
  while (true) {
    const ssize_t n = read(fd_, buf_, kBufferSize);
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<size_t>(n);
      return common::OkStatus();
    }
    if (n == 0) return common::Status::Error("EOF");
    if (errno == EINTR) continue;
    return common::Status::Error(std::strerror(errno));
  }
}

common::Status FrameReader::ReadFull(char* out, size_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      // Large payloads skip the buffer.
      if (n >= kBufferSize) {
        // Reading straight into `out` is right only because the buffer is empty here. For n = 5000
        // with 100 bytes buffered, those 100 are copied first and the other 4900 are asked for
        // directly.
        const ssize_t got = read(fd_, out, n);
        if (got > 0) {
          out += got;
          n -= static_cast<size_t>(got);
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return common::Status::Error(got == 0 ? "EOF" : std::strerror(errno));
      }
      RETURN_IF_ERROR(fill());
    }
    const size_t take = std::min(n, end_ - pos_);
    std::memcpy(out, buf_ + pos_, take);
    pos_ += take;
    out += take;
    n -= take;
  }
  return common::OkStatus();
}

// Takes the skipped bytes in steps of at most one buffer, so a large length from the peer costs no
// memory.
common::Status FrameReader::Discard(size_t n) {
  while (n > 0) {
    if (pos_ == end_) RETURN_IF_ERROR(fill());
    const size_t take = std::min(n, end_ - pos_);
    pos_ += take;
    n -= take;
  }
  return common::OkStatus();
}

common::Result<Header> FrameReader::ReadHeader() {
  uint8_t raw[kHeaderSize];
  RETURN_IF_ERROR(ReadFull(reinterpret_cast<char*>(raw), kHeaderSize));
  return DecodeHeader(raw);
}

}  // namespace plugin
