#include "terminal_text.h"

#include <cstdio>

namespace tool {

namespace {

void AppendHex(std::string *out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out->append(hex);
}

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0 when there is none.
size_t SequenceLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeForTerminal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const unsigned char byte = static_cast<unsigned char>(utf8[at]);
    const size_t length = SequenceLength(utf8, at);
    if (length == 0) {
      AppendHex(&out, byte);
      ++at;
    } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
      if (byte == '\r') out.append("\\r");
      else if (byte == '\n') out.append("\\n");
      else if (byte == '\t') out.append("\\t");
      else AppendHex(&out, byte);
      ++at;
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(utf8[at + 1]) <= 0x9F) {
      char code[7];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(utf8[at + 1]));
      out.append(code);
      at += 2;
    } else {
      out.append(utf8.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace tool
