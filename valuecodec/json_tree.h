// A parsed JSON document that keeps what the value codecs need and a generic
// DOM loses: exact number text, object members in document order, duplicates.
// Used by the type encoding and the JSON value codec of this folder only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace valuecodec::detail {

// Deepest nesting of arrays and objects any JSON decoder here accepts.
inline constexpr int kMaxJsonDepth = 256;
// Largest JSON text any decoder here accepts (64 MiB).
inline constexpr size_t kMaxJsonBytes = size_t{64} << 20;

enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

struct JsonNode {
  JsonKind kind = JsonKind::kNull;
  bool boolean = false;
  // The string's decoded text, or the number exactly as written.
  std::string text;
  // Array elements, or object member values (keys[i] names items[i]).
  std::vector<JsonNode> items;
  std::vector<std::string> keys;
};

// Why parsing failed: the text after the first complete value is reported
// apart from other syntax errors, because the type encoding names it.
enum class JsonFailure { kNone, kSyntax, kTrailingData, kTooDeep, kTooLarge };

struct JsonParse {
  JsonNode root;
  JsonFailure failure = JsonFailure::kNone;
  std::string error;  // reason text when failure != kNone
};

// Appends `s` as a JSON string literal (UTF-8 kept, invalid bytes replaced).
void AppendJsonString(std::string_view s, std::string& out);

// Parses one JSON value that must fill the whole text (white space around it
// is allowed). Numbers beyond the range of a 64-bit float are a syntax error
// (the underlying scanner cannot hold them).
JsonParse ParseJsonTree(std::string_view text);

}  // namespace valuecodec::detail
