// Cost of GetField and SetField on records of 64 B, 1 KiB and 8 KiB, at the first, a middle and the last
// field, beside the floors of field_floor.h (one pass over 16-byte blocks, then clear and copy; for a
// write of a value as long as the field, find it, compare the lengths, copy). Before it is timed, each
// benchmark checks that the engine and its floor leave the same bytes, and stops with an error if not.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "field_floor.h"
#include "field_record.h"

namespace {

constexpr int kOutSize = 64;

// A record of size bytes: as many fields of about 25 characters as fill size - 1, each followed by '|',
// then the NUL; the fields of 1 KiB are 40, as in a request.
struct Record {
  explicit Record(int size) : bytes(static_cast<size_t>(size), '\0') {
    const int text = size - 1;
    const int fields = text / 25 > 0 ? text / 25 : 1;
    std::string all;
    for (int i = 0; i < fields; ++i) {
      const int length = text / fields - 1 + (i < text % fields ? 1 : 0);
      all += std::string(static_cast<size_t>(length), static_cast<char>('a' + i % 26)) + "|";
    }
    std::memcpy(bytes.data(), all.data(), all.size());
  }
  int FieldLength(int index) const {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = std::strchr(bytes.data() + start, '|') - bytes.data() + 1;
    return static_cast<int>(std::strchr(bytes.data() + start, '|') - (bytes.data() + start));
  }
  std::vector<char> bytes;
};

// The engine's GetField (kFloor false) or its floor, timed in the same frame: the same buffers at the same
// places, so that neither gains from where its output lies.
template <bool kFloor>
void MeasureGetField(benchmark::State &state) {
  const Record record(static_cast<int>(state.range(0)));
  const int index = static_cast<int>(state.range(1));
  char out[kOutSize];
  char floor[kOutSize];
  std::memset(out, 0x55, sizeof out);
  std::memset(floor, 0x55, sizeof floor);
  nvx::GetField(record.bytes.data(), index, out, sizeof out, '|');
  nvx::bench::GetFieldFloor(record.bytes.data(), index, floor, sizeof floor, '|');
  if (std::memcmp(out, floor, sizeof out) != 0 || out[0] == 0x55) {
    state.SkipWithError("GetField and its floor disagree");
    return;
  }
  char *const target = kFloor ? floor : out;
  for (auto _ : state) {
    if (kFloor) {
      nvx::bench::GetFieldFloor(record.bytes.data(), index, target, kOutSize, '|');
    } else {
      benchmark::DoNotOptimize(nvx::GetField(record.bytes.data(), index, target, kOutSize, '|'));
    }
    benchmark::ClobberMemory();
  }
}
void BM_GetField(benchmark::State &state) { MeasureGetField<false>(state); }
void BM_GetFieldFloor(benchmark::State &state) { MeasureGetField<true>(state); }

// A value as long as the field, so the record is the same after every iteration; engine and floor timed
// in the same frame, as above.
template <bool kFloor>
void MeasureSetField(benchmark::State &state) {
  Record record(static_cast<int>(state.range(0)));
  const int index = static_cast<int>(state.range(1));
  const int size = static_cast<int>(record.bytes.size());
  const std::string value(static_cast<size_t>(record.FieldLength(index)), 'Z');
  std::vector<char> floor = record.bytes;
  nvx::SetField(value.c_str(), static_cast<int>(value.size()), index, record.bytes.data(), size, '|');
  if (!nvx::bench::SetFieldInPlaceFloor(value.c_str(), index, floor.data(), size, '|') ||
      floor != record.bytes) {
    state.SkipWithError("SetField and its floor disagree");
    return;
  }
  const long long before = nvx::bench::AllocationCount();
  for (auto _ : state) {
    if (kFloor) {
      benchmark::DoNotOptimize(
          nvx::bench::SetFieldInPlaceFloor(value.c_str(), index, record.bytes.data(), size, '|'));
    } else {
      nvx::SetField(value.c_str(), static_cast<int>(value.size()), index, record.bytes.data(), size, '|');
    }
    benchmark::ClobberMemory();
  }
  nvx::bench::ReportAllocations(state, before);
}
void BM_SetField(benchmark::State &state) { MeasureSetField<false>(state); }
void BM_SetFieldFloor(benchmark::State &state) { MeasureSetField<true>(state); }

// (record bytes, field): the first, a middle and the last field of each size.
void Fields(benchmark::internal::Benchmark *b) {
  b->ArgNames({"bytes", "field"});
  for (const auto &args : std::vector<std::vector<int64_t>>{
           {64, 0}, {64, 1}, {1024, 0}, {1024, 20}, {1024, 39}, {8192, 0}, {8192, 163}, {8192, 326}}) {
    b->Args(args);
  }
}
BENCHMARK(BM_GetField)->Apply(Fields);
BENCHMARK(BM_GetFieldFloor)->Apply(Fields);
BENCHMARK(BM_SetField)->Apply(Fields);
BENCHMARK(BM_SetFieldFloor)->Apply(Fields);

}  // namespace
