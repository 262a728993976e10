// The field-record floors of field_floor.h: SSE2 blocks, aligned so that a load never crosses a page
// (a block may hold bytes after the text's NUL, which are looked at and ignored).
#include "field_floor.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace nvx::bench {
namespace {

struct Span {
  const char *start;
  const char *end;
  bool found;
};

// Field index as reading sees it: ended by a delimiter, or by the NUL when the text's last byte is no
// delimiter. With terminatedOnly, only a field that a delimiter ends counts (the rule for writing).
// (The floor may use the POPCNT instruction, which the engine's baseline x86-64 build does not: a floor
// may only be lower.)
#define NVX_FLOOR_TARGET __attribute__((target("popcnt")))

NVX_FLOOR_TARGET __attribute__((no_sanitize_address)) Span Locate(const char *text, int index, char delimiter,
                                                                  bool terminatedOnly) {
  const __m128i wanted = _mm_set1_epi8(delimiter);
  const __m128i zero = _mm_setzero_si128();
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const char *block = reinterpret_cast<const char *>(address & ~uintptr_t{15});
  unsigned valid = 0xFFFFu << (address & 15);
  const char *start = text;
  int passed = 0;  // delimiters met
  for (;; block += 16, valid = 0xFFFFu) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
    unsigned delimiters = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) & valid;
    const unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & valid;
    if (nuls != 0) delimiters &= (nuls & (0u - nuls)) - 1;
    const int count = __builtin_popcount(delimiters);
    if (passed + count > index) {
      for (; passed < index; ++passed) {
        start = block + __builtin_ctz(delimiters) + 1;
        delimiters &= delimiters - 1;
      }
      return Span{start, block + __builtin_ctz(delimiters), true};
    }
    if (delimiters != 0) start = block + (31 - __builtin_clz(delimiters)) + 1;
    passed += count;
    if (nuls != 0) {
      const char *end = block + __builtin_ctz(nuls);
      return Span{start, end, !terminatedOnly && passed == index && start < end};
    }
    // From a 64-byte boundary (a group never crosses a page), 64 bytes at a time while they hold no
    // NUL and end before the field: the matches summed per byte, then added up by the sums of absolute
    // differences.
    const char *lastWithDelimiters = nullptr;
    while ((reinterpret_cast<uintptr_t>(block + 16) & 63) == 0) {
      const __m128i *group = reinterpret_cast<const __m128i *>(block + 16);
      __m128i sum = _mm_setzero_si128();
      __m128i ends = _mm_setzero_si128();
      for (int b = 0; b < 4; ++b) {
        const __m128i v = _mm_load_si128(group + b);
        sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(v, wanted));
        ends = _mm_or_si128(ends, _mm_cmpeq_epi8(v, zero));
      }
      const __m128i halves = _mm_sad_epu8(sum, zero);
      const int groupCount = _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
      if (_mm_movemask_epi8(ends) != 0 || passed + groupCount > index) break;
      if (groupCount != 0) lastWithDelimiters = block + 16;
      passed += groupCount;
      block += 64;
    }
    // The start after the groups skipped: one past the last delimiter of the last of them that held one.
    if (lastWithDelimiters != nullptr && lastWithDelimiters + 64 > start) {
      for (int b = 3; b >= 0; --b) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(lastWithDelimiters + 16 * b));
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
        if (found != 0) {
          start = lastWithDelimiters + 16 * b + (31 - __builtin_clz(found)) + 1;
          break;
        }
      }
      lastWithDelimiters = nullptr;
    }
  }
}

}  // namespace

NVX_FLOOR_TARGET void GetFieldFloor(const char *text, int index, char *out, int outSize, char delimiter) {
  const Span field = Locate(text, index, delimiter, false);
  if (!field.found) return;
  size_t length = static_cast<size_t>(field.end - field.start);
  if (length > static_cast<size_t>(outSize - 1)) length = static_cast<size_t>(outSize - 1);
  // Cleared with two overlapping stores of 32 (or 16) bytes where out is 16 to 64 bytes, else by memset.
  static const char zeros[32] = {};
  const size_t size = static_cast<size_t>(outSize);
  if (size >= 32 && size <= 64) {
    std::memcpy(out, zeros, 32);
    std::memcpy(out + size - 32, zeros, 32);
  } else if (size >= 16 && size < 32) {
    std::memcpy(out, zeros, 16);
    std::memcpy(out + size - 16, zeros, 16);
  } else {
    std::memset(out, 0, size);
  }
  std::memcpy(out, field.start, length);
}

NVX_FLOOR_TARGET bool SetFieldInPlaceFloor(const char *value, int index, char *record, int recordSize,
                                           char delimiter) {
  (void)recordSize;  // a field that a delimiter ends lies inside the text
  const Span field = Locate(record, index, delimiter, true);
  const size_t length = std::strlen(value);
  if (!field.found || static_cast<size_t>(field.end - field.start) != length) return false;
  std::memcpy(const_cast<char *>(field.start), value, length);
  return true;
}

}  // namespace nvx::bench
