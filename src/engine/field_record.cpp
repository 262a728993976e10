// Field records read and written in one forward pass: the delimiters are found with the C library's
// vectorised searches (strchr over a NUL-terminated text, memchr inside a buffer of known size), the
// destination is written once, and SetField moves only the bytes from the field it replaces on.
#include "field_record.h"

#include <cstring>
#include <memory>

namespace nvx {
namespace {

// Sets the size bytes at out to zero. Buffers of 16 to 64 bytes, the usual size of a field's buffer, are
// cleared inline with two overlapping stores of a fixed width; others by memset.
void ClearBytes(char *out, size_t size) {
  static constexpr char kZeros[32] = {};
  if (size >= 32 && size <= 64) {
    std::memcpy(out, kZeros, 32);
    std::memcpy(out + size - 32, kZeros, 32);
  } else if (size >= 16 && size < 32) {
    std::memcpy(out, kZeros, 16);
    std::memcpy(out + size - 16, kZeros, 16);
  } else {
    std::memset(out, 0, size);
  }
}

// Clears all outSize bytes of out, then copies the length bytes of field into it, at most outSize - 1.
// (Clearing the whole buffer first, rather than only the bytes after the field, keeps the stores in an
// order the processor forwards well when out lies close to the record.)
void PutField(const char *field, size_t length, char *out, int outSize) {
  const size_t room = static_cast<size_t>(outSize - 1);
  if (length > room) length = room;
  ClearBytes(out, static_cast<size_t>(outSize));
  std::memcpy(out, field, length);
}

}  // namespace

int GetField(const char *text, int index, char *out, int outSize, char delimiter) {
  if (out == nullptr) return 0;
  if (text == nullptr || text[0] == '\0') return 0;
  if (index < 0) return 1;  // no field has a negative number
  // A NUL delimiter never matches inside a text: the whole text is field 0.
  const char *start = text;
  if (delimiter != '\0') {
    for (int k = 0; k < index; ++k) {
      const char *next = std::strchr(start, delimiter);
      if (next == nullptr) return 1;  // fewer fields than index + 1
      start = next + 1;
    }
  } else if (index > 0) {
    return 1;
  }
  if (start[0] == '\0') return 1;  // the empty run after a final delimiter is no field
  if (outSize < 1) return 1;
  const char *end = delimiter != '\0' ? std::strchr(start, delimiter) : nullptr;
  const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  PutField(start, length, out, outSize);
  return 1;
}

int GetFieldOf(const char *text, int textLength, int index, char *out, int outSize, char delimiter) {
  if (out == nullptr) return 0;
  if (text == nullptr || textLength <= 0) return 0;
  if (index < 0) return 1;
  const char *start = text;
  const char *limit = text + textLength;
  for (int k = 0; k < index; ++k) {
    const void *next = std::memchr(start, delimiter, static_cast<size_t>(limit - start));
    if (next == nullptr) return 1;
    start = static_cast<const char *>(next) + 1;
  }
  if (start == limit) return 1;
  if (outSize < 1) return 1;
  const void *end = std::memchr(start, delimiter, static_cast<size_t>(limit - start));
  const char *stop = end != nullptr ? static_cast<const char *>(end) : limit;
  PutField(start, static_cast<size_t>(stop - start), out, outSize);
  return 1;
}

void SetField(const char *value, int valueLength, int index, char *record, int recordSize, char delimiter) {
  (void)valueLength;  // the work buffer is sized by what changes, which is bounded by the record
  if (record == nullptr || recordSize < 1) return;
  if (value == nullptr) value = "";
  const size_t limit = static_cast<size_t>(recordSize - 1);  // bytes the text may hold

  // The delimiters, counted from the start. By the record's invariant the bytes after its text are zero,
  // so a search bounded by the buffer meets none beyond the text. A NUL delimiter is never met.
  size_t q = 0;     // one past the last delimiter before field index ends (the field's start)
  size_t e = 0;     // the delimiter that ends field index
  bool present = false;
  int d = 0;        // delimiters met before the stop
  if (delimiter != '\0') {
    while (q < limit) {
      const void *hit = std::memchr(record + q, delimiter, limit - q);
      if (hit == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char *>(hit) - record);
      if (d == index) {
        e = at;
        present = true;
        break;
      }
      ++d;
      q = at + 1;
    }
  }

  // Where the old text ends, searched from the first byte that can change.
  const size_t from = present ? e : q;
  const void *nul = std::memchr(record + from, '\0', limit - from);
  const size_t oldEnd = nul == nullptr ? limit : static_cast<size_t>(static_cast<const char *>(nul) - record);

  // The new text from q on, staged in the work buffer (value may lie inside record), cut at the limit.
  const size_t room = limit - q;
  std::unique_ptr<char[]> work(new char[room + 1]);
  size_t staged = 0;
  auto stage = [&](const char *bytes, size_t count) {
    if (count > room - staged) count = room - staged;
    std::memcpy(work.get() + staged, bytes, count);
    staged += count;
  };
  const size_t valueBytes = strnlen(value, room);
  if (present) {
    const size_t fieldBytes = e - q;
    if (valueBytes == fieldBytes) {
      // The tail stays where it is: only the field's own bytes change.
      stage(value, valueBytes);
      std::memcpy(record + q, work.get(), staged);
      return;
    }
    stage(value, valueBytes);
    stage(record + e, oldEnd - e);
  } else {
    for (int k = d; k < index && staged < room; ++k) stage(&delimiter, 1);
    stage(value, valueBytes);
    stage(&delimiter, 1);
  }
  std::memcpy(record + q, work.get(), staged);
  const size_t newEnd = q + staged;
  if (newEnd < oldEnd) std::memset(record + newEnd, 0, oldEnd - newEnd);
}

}  // namespace nvx
