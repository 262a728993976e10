// Bounded text helpers used everywhere in the engine: every copy or format into a buffer writes at most
// size - 1 bytes and a NUL, and a null source reads as the empty text.
#ifndef NVX_ENGINE_TEXT_H
#define NVX_ENGINE_TEXT_H

#include <cstddef>

namespace nvx {

// Copies at most dstSize - 1 bytes of src into dst and a NUL after them. Writes nothing when dst is null
// or dstSize < 1. Bytes of dst after the NUL are left as they were.
void CopyText(char *dst, int dstSize, const char *src);

// Copies at most dstSize - 1 bytes of src into dst and adds nothing else: a NUL follows only when the
// text ends before that bound (callers clear dst first, so the text always ends in a NUL).
void CopyAtMost(char *dst, int dstSize, const char *src);

// Clears all dstSize bytes of dst, then formats into it: at most dstSize - 1 characters and a NUL.
// Writes nothing when dst is null or dstSize < 1. Returns the length of the text written.
int FormatText(char *dst, int dstSize, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// As FormatText, but all or nothing: true when the whole text fitted (at most dstSize - 1 characters);
// false, with dst left cleared, when it would have been cut (or dst is null or dstSize < 1).
bool FormatWhole(char *dst, int dstSize, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Reads a decimal number: leading blanks skipped, an optional sign, the digits up to the first other
// character; 0 when there are none (or text is null). Values beyond int are clamped.
int ReadDecimal(const char *text);

// Length of a NUL-terminated text of at most size bytes (size when no NUL lies within them).
int BoundedLength(const char *text, int size);

// The byte count before the first zero byte; 0 for a null text.
int TextLength(const char *text);

// True when both texts are equal byte for byte, NULs included (a null text reads as "").
bool SameText(const char *a, const char *b);

// Clears size bytes of buffer (nothing when buffer is null or size < 1).
void ClearBuffer(void *buffer, int size);

template <size_t N>
inline void ClearBuffer(char (&buffer)[N]) {
  ClearBuffer(buffer, static_cast<int>(N));
}

}  // namespace nvx

#endif  // NVX_ENGINE_TEXT_H
