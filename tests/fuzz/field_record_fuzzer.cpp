// Differential fuzzer of the field records: GetField, GetFieldOf and SetField against a model written
// from the definition of a record (a field is a run ending at a delimiter, or at the end of a text whose
// last byte is no delimiter; a field is present for writing only when a delimiter follows it). Every
// delimiter, buffer sizes 1 to 2048, records up to 2048 bytes. Buffers are allocated at their exact
// size, so a byte read or written beyond them is a sanitizer report; the bytes the functions must leave
// alone are compared too.
#include <cstring>
#include <string>
#include <vector>

#include "field_record.h"
#include "fuzz_support.h"

namespace {

constexpr char kDelimiters[] = {'|', '#', ','};
constexpr int kMaxSize = 2048;

// The fields of bytes as reading sees them.
std::vector<std::string> ReadFields(const std::string &bytes, char delimiter) {
  std::vector<std::string> fields;
  std::string current;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == delimiter) {
      fields.push_back(current);
      current.clear();
    } else {
      current += bytes[i];
      if (i + 1 == bytes.size()) fields.push_back(current);
    }
  }
  return fields;
}

void CheckGet(fuzz::Input &in, const std::string &bytes, char delimiter, bool bounded) {
  const int outSize = 1 + in.Size(kMaxSize - 1);
  const int index = in.Byte() % 4 == 0 ? in.IntIn(0, 3000) : in.IntIn(0, 40);
  std::vector<char> out(static_cast<size_t>(outSize));
  for (auto &c : out) c = static_cast<char>(in.Byte() | 1);  // never zero: a write shows
  const std::vector<char> before = out;

  // The model reads the bytes a C caller hands over: the text up to its NUL, or exactly the length given.
  const std::string seen = bounded ? bytes : fuzz::AsText(bytes);
  std::vector<char> text(bytes.begin(), bytes.end());
  text.push_back('\0');
  const int result = bounded ? nvx::GetFieldOf(text.data(), static_cast<int>(bytes.size()), index, out.data(),
                                               outSize, delimiter)
                             : nvx::GetField(text.data(), index, out.data(), outSize, delimiter);
  if (seen.empty()) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(out == before);
    return;
  }
  FUZZ_CHECK(result > 0);
  const std::vector<std::string> fields = ReadFields(seen, delimiter);
  if (index >= static_cast<int>(fields.size())) {
    FUZZ_CHECK(out == before);
    return;
  }
  std::string expected = fields[static_cast<size_t>(index)];
  if (expected.size() > static_cast<size_t>(outSize - 1)) expected.resize(static_cast<size_t>(outSize - 1));
  FUZZ_CHECK(std::memcmp(out.data(), expected.data(), expected.size()) == 0);
  for (size_t i = expected.size(); i < out.size(); ++i) FUZZ_CHECK(out[i] == '\0');
}

// What SetField must leave in the record's first recordSize - 1 bytes.
std::string ModelSet(const std::string &record, const std::string &value, int index, int recordSize,
                     char delimiter) {
  std::vector<size_t> ends;  // positions of the delimiters
  for (size_t i = 0; i < record.size(); ++i) {
    if (record[i] == delimiter) ends.push_back(i);
  }
  std::string result;
  if (index < static_cast<int>(ends.size())) {
    const size_t start = index == 0 ? 0 : ends[static_cast<size_t>(index) - 1] + 1;
    result = record.substr(0, start) + value + record.substr(ends[static_cast<size_t>(index)]);
  } else {
    const size_t keep = ends.empty() ? 0 : ends.back() + 1;
    result = record.substr(0, keep) + std::string(static_cast<size_t>(index) - ends.size(), delimiter) + value +
             delimiter;
  }
  if (result.size() > static_cast<size_t>(recordSize - 1)) result.resize(static_cast<size_t>(recordSize - 1));
  return result;
}

void CheckSet(fuzz::Input &in, char delimiter, const std::vector<std::string> &pool) {
  const int recordSize = 1 + in.Size(kMaxSize - 1);
  // A record as the engine holds one: its text within the first recordSize - 1 bytes, zeros after it.
  std::string record = fuzz::AsText(in.Text(pool, static_cast<size_t>(recordSize - 1)));
  const std::string value = fuzz::AsText(in.Text(pool, kMaxSize));
  const int index = in.Byte() % 4 == 0 ? in.IntIn(0, 3000) : in.IntIn(0, 40);
  const int valueLength = static_cast<int>(value.size()) + (in.Byte() % 4 == 0 ? in.IntIn(0, 64) : 0);
  const char lastByte = in.Bool() ? '\0' : static_cast<char>(in.Byte() | 1);

  std::vector<char> buffer(static_cast<size_t>(recordSize), '\0');
  std::memcpy(buffer.data(), record.data(), record.size());
  buffer.back() = lastByte;
  if (recordSize == 1) record.clear();
  nvx::SetField(value.c_str(), valueLength, index, buffer.data(), recordSize, delimiter);

  const std::string expected = ModelSet(record, value, index, recordSize, delimiter);
  FUZZ_CHECK(buffer.back() == lastByte);
  FUZZ_CHECK(std::memcmp(buffer.data(), expected.data(), expected.size()) == 0);
  for (size_t i = expected.size(); i + 1 < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == '\0');
  // What was written reads back: the field holds value (as far as it fit and holds no delimiter).
  if (recordSize >= 2 && value.find(delimiter) == std::string::npos &&
      expected.size() < static_cast<size_t>(recordSize - 1)) {
    const std::vector<std::string> fields = ReadFields(expected, delimiter);
    FUZZ_CHECK(index < static_cast<int>(fields.size()));
    FUZZ_CHECK(fields[static_cast<size_t>(index)] == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<std::string> pool = {"a",  "a|b|c|", "a|b|c", "|",     "||",    "#",  "5#1#6#",
                                                ",",  "1,2,3",  "abc",   "Y",     "-1000", "",   "\x81|",
                                                "\xD5\x5C", "******", "C1#77", "SRV,1"};
  fuzz::Input in(data, size);
  const int rounds = in.IntIn(1, 8);
  for (int i = 0; i < rounds && !in.Empty(); ++i) {
    const char delimiter = kDelimiters[in.Byte() % sizeof kDelimiters];
    switch (in.Byte() % 3) {
      case 0: CheckGet(in, in.Text(pool, kMaxSize), delimiter, false); break;
      case 1: CheckGet(in, in.Text(pool, kMaxSize), delimiter, true); break;
      default: CheckSet(in, delimiter, pool); break;
    }
  }
  return 0;
}
