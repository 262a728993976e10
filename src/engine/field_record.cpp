// Field records read and written with one scanner: FindField walks a text in aligned 16-byte blocks (a
// load never crosses a page; bytes of a block after the text are looked at and ignored), skips groups of
// four blocks by their count of delimiters while the wanted field lies beyond them, and walks the
// delimiters of the block that holds it one by one. GetField, GetFieldOf, SetField and the log's masks
// all take a field's start and end from it. SetField writes in place: a value as long as the field is
// copied over it, and only a changed length moves the tail.
#include "field_record.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The scanner reads whole aligned blocks, also beyond a text's end, which AddressSanitizer would report
// although no such load can fault: its loads are left out of the sanitizer's checks (NVX_BLOCK_LOADS).
// Elsewhere it is inlined into its four callers (NVX_BLOCK_SCAN).
#if defined(__SANITIZE_ADDRESS__)
#define NVX_BLOCK_LOADS __attribute__((no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NVX_BLOCK_LOADS __attribute__((no_sanitize_address))
#endif
#endif
#ifdef NVX_BLOCK_LOADS
#define NVX_BLOCK_SCAN NVX_BLOCK_LOADS
#else
#define NVX_BLOCK_LOADS
#define NVX_BLOCK_SCAN inline __attribute__((always_inline))
#endif

namespace nvx {
namespace {

// One 16-byte block's delimiters and NULs, bit i for byte i.
struct BlockMasks {
  unsigned delimiters;
  unsigned nuls;
};

#if defined(__SSE2__)
NVX_BLOCK_LOADS BlockMasks Classify(const char *block, char delimiter) {
  const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
  return BlockMasks{
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(delimiter)))),
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))};
}
#else
// A build without SSE2 (the 32-bit Windows build targets i686): the same masks byte by byte, and no groups.
NVX_BLOCK_LOADS BlockMasks Classify(const char *block, char delimiter) {
  BlockMasks masks{0, 0};
  for (unsigned i = 0; i < 16; ++i) {
    if (block[i] == delimiter) masks.delimiters |= 1u << i;
    if (block[i] == '\0') masks.nuls |= 1u << i;
  }
  return masks;
}
#endif

int LowestBit(unsigned x) { return __builtin_ctz(x); }

// Where field index lies in text: the first limit bytes, or fewer when atNul and a NUL ends the text
// sooner. A delimiter that ends field index makes it delimited; otherwise start is one past the last
// delimiter, end the text's end, and delimiters the number met.
struct FieldSpan {
  size_t start;
  size_t end;
  bool delimited;
  int delimiters;
};

#if defined(__SSE2__)
int HighestBit(unsigned x) { return 31 - __builtin_clz(x); }

// The delimiters in the 64 bytes at group (aligned): their count when no NUL is among them (or kAtNul is
// false), otherwise -1.
template <bool kAtNul>
NVX_BLOCK_LOADS int CountGroup(const char *group, char delimiter) {
  const __m128i wanted = _mm_set1_epi8(delimiter);
  const __m128i *blocks = reinterpret_cast<const __m128i *>(group);
  const __m128i b0 = _mm_load_si128(blocks), b1 = _mm_load_si128(blocks + 1);
  const __m128i b2 = _mm_load_si128(blocks + 2), b3 = _mm_load_si128(blocks + 3);
  if (kAtNul) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i nuls = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, zero), _mm_cmpeq_epi8(b1, zero)),
                                      _mm_or_si128(_mm_cmpeq_epi8(b2, zero), _mm_cmpeq_epi8(b3, zero)));
    if (_mm_movemask_epi8(nuls) != 0) return -1;
  }
  // Each match is -1 in its byte: subtracted four times, a byte holds 0 to 4; the sums of absolute
  // differences add up the bytes of each half.
  __m128i sum = _mm_sub_epi8(_mm_setzero_si128(), _mm_cmpeq_epi8(b0, wanted));
  sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(b1, wanted));
  sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(b2, wanted));
  sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(b3, wanted));
  const __m128i halves = _mm_sad_epu8(sum, _mm_setzero_si128());
  return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
}
constexpr size_t kGroupBytes = 64;
#endif

// Reads whole aligned blocks (see NVX_BLOCK_LOADS). From each 64-byte boundary on, groups of four blocks
// that end before the field are skipped by their count.
template <bool kAtNul>
NVX_BLOCK_SCAN FieldSpan FindField(const char *text, size_t limit, int index, char delimiter) {
  const size_t head = static_cast<size_t>(reinterpret_cast<uintptr_t>(text) & 15);
  const char *base = text - head;  // positions below count from base
  const size_t stop = limit > SIZE_MAX - head ? SIZE_MAX : limit + head;
  size_t start = head;
  int passed = 0;
  unsigned valid = 0xFFFFu << head;
  for (size_t block = 0;; block += 16, valid = 0xFFFFu) {
    const size_t left = stop - block;
    if (left < 16) valid &= (1u << left) - 1;
    const BlockMasks masks = Classify(base + block, delimiter);
    unsigned delimiters = masks.delimiters & valid;
    const unsigned ends = kAtNul ? masks.nuls & valid : 0;
    if (ends != 0) delimiters &= (ends & (0u - ends)) - 1;  // only those before the NUL
    for (; delimiters != 0; delimiters &= delimiters - 1, ++passed) {
      const size_t at = block + static_cast<size_t>(LowestBit(delimiters));
      if (passed == index) return FieldSpan{start - head, at - head, true, passed};
      start = at + 1;
    }
    if (ends != 0) {
      return FieldSpan{start - head, block + static_cast<size_t>(LowestBit(ends)) - head, false, passed};
    }
    if (left <= 16) return FieldSpan{start - head, limit, false, passed};
#if defined(__SSE2__)
    // On a 64-byte boundary (so that no group crosses a page), whole groups while they end before the
    // field and within the limit.
    const size_t next = block + 16;
    if (((reinterpret_cast<uintptr_t>(base) + next) & (kGroupBytes - 1)) == 0 && stop - next > kGroupBytes) {
      size_t skipped = SIZE_MAX;  // the last group skipped that held a delimiter
      size_t group = next;
      for (; stop - group > kGroupBytes; group += kGroupBytes) {
        const int n = CountGroup<kAtNul>(base + group, delimiter);
        if (n < 0 || passed + n > index) break;
        if (n > 0) skipped = group;
        passed += n;
      }
      if (skipped != SIZE_MAX) {
        for (size_t b = skipped; b < skipped + kGroupBytes; b += 16) {
          const unsigned found = Classify(base + b, delimiter).delimiters;
          if (found != 0) start = b + static_cast<size_t>(HighestBit(found)) + 1;
        }
      }
      block = group - 16;  // the loop's step goes on from group
    }
#endif
  }
}

// The reading rule: a field ends at a delimiter, or at the end of a text whose last byte is no delimiter
// (so the empty run after a final delimiter is no field).
bool Readable(const FieldSpan &span, int index) {
  return span.delimited || (span.delimiters == index && span.start < span.end);
}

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
inline __attribute__((always_inline)) void PutField(const char *field, size_t length, char *out,
                                                    int outSize) {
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
  const FieldSpan span = FindField<true>(text, SIZE_MAX, index, delimiter);
  if (!Readable(span, index) || outSize < 1) return 1;
  PutField(text + span.start, span.end - span.start, out, outSize);
  return 1;
}

int GetFieldOf(const char *text, int textLength, int index, char *out, int outSize, char delimiter) {
  if (out == nullptr) return 0;
  if (text == nullptr || textLength <= 0) return 0;
  if (index < 0) return 1;
  const FieldSpan span = FindField<false>(text, static_cast<size_t>(textLength), index, delimiter);
  if (!Readable(span, index) || outSize < 1) return 1;
  PutField(text + span.start, span.end - span.start, out, outSize);
  return 1;
}

bool FindReadableField(const char *record, int recordSize, int index, char delimiter, int *start, int *end) {
  if (record == nullptr || recordSize < 1 || index < 0) return false;
  const FieldSpan span = FindField<true>(record, static_cast<size_t>(recordSize), index, delimiter);
  if (!Readable(span, index)) return false;
  *start = static_cast<int>(span.start);
  *end = static_cast<int>(span.end);
  return true;
}

void SetField(const char *value, int valueLength, int index, char *record, int recordSize, char delimiter) {
  (void)valueLength;  // see the header: the result is value's bytes up to its NUL
  if (record == nullptr || recordSize < 1) return;
  if (value == nullptr) value = "";
  const size_t limit = static_cast<size_t>(recordSize - 1);  // bytes the text may hold
  const FieldSpan span = FindField<true>(record, limit, index, delimiter);
  const size_t q = span.start;

  if (span.delimited) {
    const size_t fieldBytes = span.end - q;
    if (strnlen(value, fieldBytes + 1) == fieldBytes) {
      // The tail stays where it is: only the field's own bytes change (value may lie inside record).
      std::memmove(record + q, value, fieldBytes);
      return;
    }
  }
  const size_t valueBytes = strnlen(value, limit - q);
  // A value inside record is read before the record changes.
  std::string staged;
  const uintptr_t at = reinterpret_cast<uintptr_t>(value);
  const uintptr_t first = reinterpret_cast<uintptr_t>(record);
  if (at >= first && at - first < static_cast<uintptr_t>(recordSize)) {
    staged.assign(value, valueBytes);
    value = staged.data();
  }

  size_t oldEnd = span.end;
  size_t newEnd = q;
  if (span.delimited) {
    // The old fields from the delimiter that ended field index on move to just after the value.
    const size_t e = span.end;
    const void *nul = std::memchr(record + e, '\0', limit - e);
    oldEnd = nul == nullptr ? limit : static_cast<size_t>(static_cast<const char *>(nul) - record);
    const size_t kept = valueBytes;  // strnlen above kept it within limit - q
    const size_t tailAt = q + kept;
    const size_t tail = oldEnd - e < limit - tailAt ? oldEnd - e : limit - tailAt;
    std::memmove(record + tailAt, record + e, tail);
    std::memcpy(record + q, value, kept);
    newEnd = tailAt + tail;
  } else {
    // Empty fields up to index, the value, its delimiter; what followed the last delimiter is dropped.
    const size_t missing = index > span.delimiters ? static_cast<size_t>(index - span.delimiters) : 0;
    const size_t gap = missing < limit - newEnd ? missing : limit - newEnd;
    std::memset(record + newEnd, delimiter, gap);
    newEnd += gap;
    const size_t kept = valueBytes < limit - newEnd ? valueBytes : limit - newEnd;
    std::memcpy(record + newEnd, value, kept);
    newEnd += kept;
    if (newEnd < limit) record[newEnd++] = delimiter;
  }
  if (newEnd < oldEnd) std::memset(record + newEnd, 0, oldEnd - newEnd);
}

}  // namespace nvx
