#include "qcf/qcfjson/scanner.h"

#include "qcf/textseg.h"

namespace qcfjson {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNumberByte(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// Advances over ASCII bytes that never end a line.
qcf::Pos advanceASCII(qcf::Pos p, size_t n) {
  p.Byte += static_cast<int>(n);
  p.Column += static_cast<int>(n);
  return p;
}

// The length of a string token starting at buf[0] == '"': up to and
// including the next unescaped quote, or up to (not including) the first
// control byte or the end of input.
size_t stringTokenLength(std::string_view buf) {
  bool escaping = false;
  for (size_t i = 1; i < buf.size(); ++i) {
    if (!escaping) {
      i += QuietStringRun(buf, i, false);
      if (i == buf.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c < 0x20) return i;
    if (escaping) {
      escaping = false;
    } else if (c == '\\') {
      escaping = true;
    } else if (c == '"') {
      return i + 1;
    }
  }
  return buf.size();
}

}  // namespace

std::string String(tokenType t) {
  if (t == tokenType::tokenEOF) return "\u2404";
  return std::string(1, static_cast<char>(t));
}

std::vector<token> scan(std::string_view buf, qcf::Pos start) {
  std::vector<token> tokens;
  tokens.reserve(buf.size() / 8 + 2);  // a typical file has a token every 8 bytes or more
  qcf::Pos pos = start;
  size_t i = 0;
  auto emit = [&](tokenType type, size_t len, qcf::Pos end) {
    tokens.push_back(token{type, buf.substr(i, len), pos, end});
    i += len;
    pos = end;
  };
  while (true) {
    // White space: a tab counts two columns, a carriage return none.
    while (i < buf.size()) {
      char c = buf[i];
      if (c == ' ') {
        pos.Column += 1;
      } else if (c == '\t') {
        pos.Column += 2;
      } else if (c == '\n') {
        pos.Line += 1;
        pos.Column = 1;
      } else if (c == '\r') {
        // no column
      } else {
        break;
      }
      pos.Byte += 1;
      ++i;
    }
    if (i >= buf.size()) {
      tokens.push_back(token{tokenType::tokenEOF, buf.substr(buf.size()), pos, pos});
      return tokens;
    }
    char c = buf[i];
    switch (c) {
      case '{':
      case '}':
      case '[':
      case ']':
      case ',':
      case ':':
      case '=':
        emit(static_cast<tokenType>(c), 1, advanceASCII(pos, 1));
        continue;
      case '"': {
        size_t len = stringTokenLength(buf.substr(i));
        emit(tokenType::tokenString, len, qcf::AdvancePos(pos, buf.substr(i, len)));
        continue;
      }
      default:
        break;
    }
    if (isNumberByte(c) && c != 'e' && c != 'E') {
      size_t len = 1;
      while (i + len < buf.size() && isNumberByte(buf[i + len])) ++len;
      emit(tokenType::tokenNumber, len, advanceASCII(pos, len));
      continue;
    }
    if (isLetter(c)) {
      size_t len = 1;
      while (i + len < buf.size() && (isLetter(buf[i + len]) || buf[i + len] == '_')) ++len;
      emit(tokenType::tokenKeyword, len, advanceASCII(pos, len));
      continue;
    }
    // Anything else ends the token stream, so that one stray byte gives one error.
    emit(tokenType::tokenInvalid, 1, advanceASCII(pos, 1));
    tokens.push_back(token{tokenType::tokenEOF, buf.substr(i, 0), pos, pos});
    return tokens;
  }
}

}  // namespace qcfjson
