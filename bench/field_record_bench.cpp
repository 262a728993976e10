// Cost of GetField and SetField on a request-sized record: 1 KiB of 40 fields, read and written at the
// first, a middle and the last field, beside a floor that touches the same bytes with memchr, memcpy and
// memset alone (find the field's delimiters, copy the field out and clear the rest of the output, which
// GetField must leave zeroed; for a write, also copy the record out to a work buffer and back, as field
// writing does).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "allocation_counter.h"
#include "field_record.h"

namespace {

constexpr int kRecordSize = 1024;
constexpr int kFields = 40;

// 40 fields of 24 or 25 characters, each followed by '|': 1023 characters in a 1024-byte buffer.
struct Record {
  Record() {
    std::string text;
    for (int i = 0; i < kFields; ++i) {
      const int length = i < 23 ? 25 : 24;
      text += std::string(static_cast<size_t>(length), static_cast<char>('a' + i % 26)) + "|";
    }
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, text.data(), text.size());
  }
  // The field's start and length, found without the functions under test.
  void Locate(int index, int *start, int *length) const {
    int s = 0;
    for (int i = 0; i < index; ++i) s = static_cast<int>(std::strchr(bytes + s, '|') - bytes) + 1;
    *start = s;
    *length = static_cast<int>(std::strchr(bytes + s, '|') - (bytes + s));
  }
  char bytes[kRecordSize];
};

// The delimiters up to the end of field index, found with memchr; returns the field's start.
const char *FindField(const char *text, int textLength, int index, const char **end) {
  const char *p = text;
  const char *limit = text + textLength;
  for (int i = 0; i < index; ++i) {
    p = static_cast<const char *>(std::memchr(p, '|', static_cast<size_t>(limit - p))) + 1;
  }
  *end = static_cast<const char *>(std::memchr(p, '|', static_cast<size_t>(limit - p)));
  return p;
}

void BM_GetField(benchmark::State &state) {
  const Record record;
  const int index = static_cast<int>(state.range(0));
  char out[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvx::GetField(record.bytes, index, out, sizeof out, '|'));
    benchmark::ClobberMemory();
  }
}

void BM_GetFieldFloor(benchmark::State &state) {
  const Record record;
  const int index = static_cast<int>(state.range(0));
  const int textLength = static_cast<int>(std::strlen(record.bytes));
  char out[64];
  for (auto _ : state) {
    const char *end = nullptr;
    const char *field = FindField(record.bytes, textLength, index, &end);
    // What GetField leaves: the field, then zeros to the end of out. Clearing all of out first and then
    // copying is the faster of the two orders here (the copy's stores follow the clear's).
    std::memset(out, 0, sizeof out);
    std::memcpy(out, field, static_cast<size_t>(end - field));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

void BM_SetField(benchmark::State &state) {
  Record record;
  const int index = static_cast<int>(state.range(0));
  int start = 0;
  int length = 0;
  record.Locate(index, &start, &length);
  // A value as long as the field, so the record stays the same from one iteration to the next.
  const std::string value(static_cast<size_t>(length), 'Z');
  const long long before = nvx::bench::AllocationCount();
  for (auto _ : state) {
    nvx::SetField(value.c_str(), length, index, record.bytes, kRecordSize, '|');
    benchmark::ClobberMemory();
  }
  nvx::bench::ReportAllocations(state, before);
}

void BM_SetFieldFloor(benchmark::State &state) {
  Record record;
  const int index = static_cast<int>(state.range(0));
  int start = 0;
  int length = 0;
  record.Locate(index, &start, &length);
  const std::string value(static_cast<size_t>(length), 'Z');
  const int textLength = static_cast<int>(std::strlen(record.bytes));
  char work[kRecordSize * 2];
  for (auto _ : state) {
    const char *end = nullptr;
    const char *field = FindField(record.bytes, textLength, index, &end);
    const size_t head = static_cast<size_t>(field - record.bytes);
    std::memcpy(work, record.bytes, head);
    std::memcpy(work + head, value.data(), value.size());
    std::memcpy(work + head + value.size(), end, static_cast<size_t>(record.bytes + textLength - end));
    std::memcpy(record.bytes, work, static_cast<size_t>(textLength));
    benchmark::ClobberMemory();
  }
}

// Fields 0 (first), 20 (middle) and 39 (last).
BENCHMARK(BM_GetField)->Arg(0)->Arg(20)->Arg(39);
BENCHMARK(BM_GetFieldFloor)->Arg(0)->Arg(20)->Arg(39);
BENCHMARK(BM_SetField)->Arg(0)->Arg(20)->Arg(39);
BENCHMARK(BM_SetFieldFloor)->Arg(0)->Arg(20)->Arg(39);

}  // namespace
