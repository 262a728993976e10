/*
 * Copies, formats, measures, compares and reads C strings within the bounds the caller gives. The
 * copying and formatting functions check the destination before they touch it. Both formatters go
 * through FormatInto, which reports the length the whole text would have had: FormatText ignores
 * that and measures what was kept, while FormatWhole uses it to detect a cut. No state is held
 * between calls.
 */
#include "text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nvx {

void CopyText(char *dst, int dstSize, const char *src) {
  if (dst == nullptr || dstSize < 1) return;
  if (src == nullptr) src = "";
  int n = 0;
  while (n < dstSize - 1 && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

void CopyAtMost(char *dst, int dstSize, const char *src) {
  if (dst == nullptr || dstSize < 1) return;
  if (src == nullptr) src = "";
  int n = 0;
  while (n < dstSize - 1 && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  // With dstSize 4, "ab" gets its NUL at index 2, while "abc" fills indexes 0 to 2 and leaves
  // index 3 as the caller had it.
  if (n < dstSize - 1) dst[n] = '\0';
}

namespace {
// Clears dst and formats into it, at most dstSize - 1 characters and a NUL; returns the length of the
// whole text (beyond dstSize - 1 when it was cut), or a negative value on a formatting error.
int FormatInto(char *dst, int dstSize, const char *format, va_list args) {
  std::memset(dst, 0, static_cast<size_t>(dstSize));
  const int length = std::vsnprintf(dst, static_cast<size_t>(dstSize), format, args);
  dst[dstSize - 1] = '\0';
  return length;
}
}  // namespace

int FormatText(char *dst, int dstSize, const char *format, ...) {
  if (dst == nullptr || dstSize < 1) return 0;
  va_list args;
  va_start(args, format);
  FormatInto(dst, dstSize, format, args);
  va_end(args);
  return static_cast<int>(std::strlen(dst));
}

bool FormatWhole(char *dst, int dstSize, const char *format, ...) {
  if (dst == nullptr || dstSize < 1) return false;
  va_list args;
  va_start(args, format);
  const int length = FormatInto(dst, dstSize, format, args);
  va_end(args);
  // The length excludes the NUL, so with dstSize 8 a length of 7 fits and 8 means one character
  // was lost.
  if (length >= 0 && length < dstSize) return true;
  std::memset(dst, 0, static_cast<size_t>(dstSize));
  return false;
}

int ReadDecimal(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits stop being added once value passes 2147483648, so it never exceeds 21474836489
    // however long the number is; the loop still consumes the rest. Allowing one more than INT_MAX
    // lets "-2147483648" come out exactly.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int BoundedLength(const char *text, int size) {
  if (text == nullptr || size < 1) return 0;
  const void *nul = std::memchr(text, '\0', static_cast<size_t>(size));
  return nul == nullptr ? size : static_cast<int>(static_cast<const char *>(nul) - text);
}

int TextLength(const char *text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

bool SameText(const char *a, const char *b) {
  return std::strcmp(a == nullptr ? "" : a, b == nullptr ? "" : b) == 0;
}

void ClearBuffer(void *buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  std::memset(buffer, 0, static_cast<size_t>(size));
}

}  // namespace nvx
