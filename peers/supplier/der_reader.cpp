/*
 * Walks DER elements as views into the caller's bytes, which must outlive each reader and view.
 * Read alone decodes headers and consumes input; ReadOptional and Enter build on it, and
 * WellFormed uses it to recurse through constructed elements. The integer helpers work on content
 * that Read has already delimited.
 */
#include "der_reader.h"

namespace nvx::refca::der {

bool Reader::Read(unsigned char tag, std::string_view *content, std::string_view *whole) {
  // Five set low bits announce a tag of several bytes, which is refused.
  if (rest_.size() < 2 || static_cast<unsigned char>(rest_[0]) != tag || (tag & 0x1F) == 0x1F) return false;
  size_t length = static_cast<unsigned char>(rest_[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // Long form only where the short one cannot serve, without leading zeros, and within 4 bytes.
    if (count == 0 || count > 4 || rest_.size() < 2 + count || rest_[2] == 0) return false;
    length = 0;
    // For 82 01 2C, count is 2, the length becomes 0x012C = 300 and the header 4 bytes.
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(rest_[2 + i]);
    if (length < 0x80) return false;
    header += count;
  }
  // Subtracting cannot wrap, since the header is known to fit; header + length could.
  if (length > rest_.size() - header) return false;
  *content = rest_.substr(header, length);
  if (whole != nullptr) *whole = rest_.substr(0, header + length);
  rest_.remove_prefix(header + length);
  return true;
}

bool Reader::ReadOptional(unsigned char tag, std::string_view *content, bool *present) {
  const bool there = PeekTag() == tag;
  if (present != nullptr) *present = there;
  if (!there) {
    *content = std::string_view();
    return true;
  }
  return Read(tag, content);
}

bool Reader::Enter(unsigned char tag, Reader *inner, std::string_view *whole) {
  std::string_view content;
  if ((tag & 0x20) == 0 || !Read(tag, &content, whole)) return false;
  *inner = Reader(content);
  return true;
}

namespace {

bool ElementsWellFormed(std::string_view bytes, int depth) {
  if (depth > kMaxDepth) return false;
  Reader reader(bytes);
  while (!reader.AtEnd()) {
    const unsigned char tag = reader.PeekTag();
    std::string_view content;
    if (!reader.Read(tag, &content)) return false;
    if ((tag & 0x20) != 0 && !ElementsWellFormed(content, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool WellFormed(std::string_view bytes) {
  Reader reader(bytes);
  std::string_view content;
  // The first read proves there is exactly one element; the walk then starts again from the top.
  return reader.Read(reader.PeekTag(), &content) && reader.AtEnd() && ElementsWellFormed(bytes, 0);
}

bool PositiveInteger(std::string_view content, std::string_view *magnitude) {
  if (content.empty() || (static_cast<unsigned char>(content[0]) & 0x80) != 0) return false;
  // 00 80 gives the magnitude 80, 00 7F is refused, and a lone 00 stands for zero.
  if (content.size() > 1 && content[0] == 0) {
    if ((static_cast<unsigned char>(content[1]) & 0x80) == 0) return false;  // not the shortest form
    content.remove_prefix(1);
  }
  *magnitude = content;
  return true;
}

bool SmallInteger(std::string_view content, long *value) {
  std::string_view magnitude;
  // Four bytes with the top bit set would not fit a 32-bit long; 7F FF FF FF is the largest value
  // taken.
  if (!PositiveInteger(content, &magnitude) || magnitude.size() > 4 ||
      (magnitude.size() == 4 && (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0)) {
    return false;
  }
  long v = 0;
  for (char c : magnitude) v = (v << 8) | static_cast<unsigned char>(c);
  *value = v;
  return true;
}

}  // namespace nvx::refca::der
