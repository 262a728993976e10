#include "answer_record.h"

namespace vuv {

std::string ReplaceField(const std::string &record, int index, const std::string &value) {
  // Find where field index starts, counting delimiters.
  size_t start = 0;
  int field = 0;
  while (field < index) {
    const size_t bar = record.find('|', start);
    if (bar == std::string::npos) break;
    start = bar + 1;
    ++field;
  }
  if (field < index) {
    // Too few fields: keep an unterminated last field as a field, then add empty ones.
    std::string out = record;
    if (start < record.size()) {
      out += '|';
      ++field;
    }
    while (field < index) {
      out += '|';
      ++field;
    }
    return out + value + '|';
  }
  const size_t end = record.find('|', start);
  if (end == std::string::npos) {
    // A field with no '|' after it stays so; a field that does not exist yet gets one.
    return record.substr(0, start) + value + (start < record.size() ? "" : "|");
  }
  return record.substr(0, start) + value + record.substr(end);
}

}  // namespace vuv
