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
  if (n < dstSize - 1) dst[n] = '\0';
}

int FormatText(char *dst, int dstSize, const char *format, ...) {
  if (dst == nullptr || dstSize < 1) return 0;
  std::memset(dst, 0, static_cast<size_t>(dstSize));
  va_list args;
  va_start(args, format);
  std::vsnprintf(dst, static_cast<size_t>(dstSize), format, args);
  va_end(args);
  dst[dstSize - 1] = '\0';
  return static_cast<int>(std::strlen(dst));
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
