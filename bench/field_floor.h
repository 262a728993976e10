// The floors of the field-record benchmarks: the least work GetField and SetField can do, written here
// apart from src/engine/field_record.cpp and sharing none of its code, so that a benchmark can set the
// engine's time beside them. Each benchmark first checks, byte for byte, that its floor leaves the
// same bytes as the engine.
#ifndef NVX_BENCH_FIELD_FLOOR_H
#define NVX_BENCH_FIELD_FLOOR_H

#include <cstddef>

namespace nvx::bench {

// Field index of the NUL-terminated text into out: one pass over aligned 16-byte blocks counting the
// delimiters (a block whose delimiters cannot reach the field is skipped by its count), then out
// cleared and the field copied. Leaves out as it was when there is no such field.
void GetFieldFloor(const char *text, int index, char *out, int outSize, char delimiter);

// Field index of the record (recordSize bytes, its text NUL-terminated) replaced in place by value,
// which is as long as the field: the field found as above, the lengths compared, value copied over it.
// Returns false (nothing written) when the lengths differ or the field is absent.
bool SetFieldInPlaceFloor(const char *value, int index, char *record, int recordSize, char delimiter);

}  // namespace nvx::bench

#endif  // NVX_BENCH_FIELD_FLOOR_H
