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

NVX_FLOOR_TARGET __attribute__((no_sanitize_address)) Span Locate(const char *text, int index, char delimiter, bool terminatedOnly) {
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
  }
}

}  // namespace

NVX_FLOOR_TARGET void GetFieldFloor(const char *text, int index, char *out, int outSize, char delimiter) {
  const Span field = Locate(text, index, delimiter, false);
  if (!field.found) return;
  size_t length = static_cast<size_t>(field.end - field.start);
  if (length > static_cast<size_t>(outSize - 1)) length = static_cast<size_t>(outSize - 1);
  // Cleared in 16-byte stores, the rest byte by byte.
  int cleared = 0;
  for (; cleared + 16 <= outSize; cleared += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + cleared), _mm_setzero_si128());
  for (; cleared < outSize; ++cleared) out[cleared] = '\0';
  std::memcpy(out, field.start, length);
}

NVX_FLOOR_TARGET bool SetFieldInPlaceFloor(const char *value, int index, char *record, int recordSize, char delimiter) {
  (void)recordSize;  // a field that a delimiter ends lies inside the text
  const Span field = Locate(record, index, delimiter, true);
  const size_t length = std::strlen(value);
  if (!field.found || static_cast<size_t>(field.end - field.start) != length) return false;
  std::memcpy(const_cast<char *>(field.start), value, length);
  return true;
}

}  // namespace nvx::bench
