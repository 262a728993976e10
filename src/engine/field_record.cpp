#include "field_record.h"

#include <cstring>
#include <memory>

namespace nvx {

int GetField(const char *text, int index, char *out, int outSize, char delimiter) {
  return GetFieldOf(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)), index, out, outSize,
                    delimiter);
}

int GetFieldOf(const char *text, int textLength, int index, char *out, int outSize, char delimiter) {
  if (out == nullptr) return 0;
  if (text == nullptr) return 0;
  const int n = textLength;
  if (n <= 0) return 0;
  int prev = -1;
  int count = -1;
  for (int i = 0; i < n; ++i) {
    const bool atDelimiter = text[i] == delimiter;
    if (!atDelimiter && i != n - 1) continue;
    const int end = atDelimiter ? i : i + 1;
    if (++count == index) {
      if (outSize < 1) return 1;
      std::memset(out, 0, static_cast<size_t>(outSize));
      int length = end - (prev + 1);
      if (length > outSize - 1) length = outSize - 1;
      std::memcpy(out, text + prev + 1, static_cast<size_t>(length));
      return 1;
    }
    prev = end;
  }
  return n;
}

namespace {

// Appends bytes to the work text without passing the buffer's last byte, which stays the terminator.
class WorkText {
 public:
  WorkText(char *buffer, size_t size) : buffer_(buffer), size_(size) {}
  void Append(const char *bytes, size_t count) {
    const size_t room = size_ - 1 - length_;
    if (count > room) count = room;
    std::memcpy(buffer_ + length_, bytes, count);
    length_ += count;
  }
  void Append(char c) { Append(&c, 1); }
  size_t length() const { return length_; }

 private:
  char *buffer_;
  size_t size_;
  size_t length_ = 0;
};

}  // namespace

void SetField(const char *value, int valueLength, int index, char *record, int recordSize, char delimiter) {
  if (record == nullptr || recordSize < 1) return;
  if (value == nullptr) value = "";
  if (valueLength < 0) valueLength = 0;
  const size_t workSize = static_cast<size_t>(valueLength) + static_cast<size_t>(recordSize) + 1;
  std::unique_ptr<char[]> work(new char[workSize]());

  // Scan the record's first recordSize - 1 bytes (and no further than its text) for delimiters.
  const int scanLimit = recordSize - 1;
  int q = -1;  // the last delimiter before field index ends
  int e = -1;  // the delimiter that ends field index
  int d = 0;   // delimiters met
  for (int i = 0; i < scanLimit && record[i] != '\0'; ++i) {
    if (record[i] != delimiter) continue;
    ++d;
    if (d == index + 1) {
      e = i;
      break;
    }
    q = i;
  }

  WorkText text(work.get(), workSize);
  text.Append(record, static_cast<size_t>(q + 1));
  const size_t valueBytes = std::strlen(value);
  if (e >= 0) {
    text.Append(value, valueBytes);
    const void *nul = std::memchr(record + e, '\0', static_cast<size_t>(scanLimit - e));
    const size_t tail = nul == nullptr ? static_cast<size_t>(scanLimit - e)
                                       : static_cast<size_t>(static_cast<const char *>(nul) - (record + e));
    text.Append(record + e, tail);
  } else {
    for (int k = d; k < index; ++k) text.Append(delimiter);
    text.Append(value, valueBytes);
    text.Append(delimiter);
  }

  size_t keep = text.length();
  if (keep > static_cast<size_t>(recordSize - 1)) keep = static_cast<size_t>(recordSize - 1);
  std::memcpy(record, work.get(), keep);
  if (recordSize >= 2 && keep < static_cast<size_t>(recordSize - 1)) {
    std::memset(record + keep, 0, static_cast<size_t>(recordSize - 1) - keep);
  }
}

}  // namespace nvx

