// Frame: the 12-byte header of the stream multiplexer's wire format and the
// frame reader every multiplexer runs over its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"

namespace plugin {

//  0       1       2               4                               8                              12
//  +-------+-------+---------------+-------------------------------+-------------------------------+
//  |version| type  |     flags     |           stream id           |            length             |
//  +-------+-------+---------------+-------------------------------+-------------------------------+
//  all integers big-endian; version is always 0.
//
//  type          stream id   length
//  0 Data        the stream  number of payload bytes that follow the header
//  1 WindowUpd.  the stream  window increment in bytes
//  2 Ping        0           opaque ping id
//  3 GoAway      0           reason code (0 normal, 1 protocol error, 2 internal error)
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint8_t kProtoVersion = 0;

enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
inline constexpr uint8_t kMaxFrameType = 3;

enum FrameFlag : uint16_t { kFlagSYN = 0x1, kFlagACK = 0x2, kFlagFIN = 0x4, kFlagRST = 0x8 };

enum GoAwayReason : uint32_t { kGoAwayNormal = 0, kGoAwayProtoErr = 1, kGoAwayInternalErr = 2 };

struct Header {
  uint8_t Version = kProtoVersion;
  uint8_t Type = 0;
  uint16_t Flags = 0;
  uint32_t StreamID = 0;
  uint32_t Length = 0;

  // "Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d", as the log shows a header.
  std::string String() const;
};

Header MakeHeader(FrameType type, uint16_t flags, uint32_t streamID, uint32_t length);
void EncodeHeader(const Header& header, uint8_t out[kHeaderSize]);
Header DecodeHeader(const uint8_t in[kHeaderSize]);

// Reads a connection through a 4096-byte buffer. Errors carry the system's
// text (or "EOF" at the end of input, "unexpected EOF" inside a frame).
class FrameReader {
 public:
  // `fd` is borrowed; it outlives the reader.
  explicit FrameReader(int fd) : fd_(fd) {}

  common::Result<Header> ReadHeader();
  // Reads exactly `n` bytes into `out`.
  common::Status ReadFull(char* out, size_t n);
  // Reads and drops `n` bytes without holding more than the buffer.
  common::Status Discard(size_t n);

 private:
  // Refills the buffer; "EOF" at the end of input.
  common::Status fill();

  static constexpr size_t kBufferSize = 4096;
  int fd_;
  char buf_[kBufferSize];
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace plugin
