// What every fuzz target shares: a check that stops the run with a message (libFuzzer then keeps the
// input as a crash), a deterministic PRNG seeded from the input, and a reader of the input that turns
// its bytes into the shapes the boundaries carry (numbers from a table of hostile values, texts of
// chosen lengths, '|' records with fields chosen from a pool).
#ifndef NVX_TESTS_FUZZ_FUZZ_SUPPORT_H
#define NVX_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

// Stops the run: an invariant of the boundary does not hold for this input.
[[noreturn]] inline void Fail(const char *what, const char *file, int line) {
  std::fprintf(stderr, "fuzz invariant broken at %s:%d: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (0)

// splitmix64: the same input always gives the same sequence, so every finding replays.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1 (bound > 0).
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

// Numbers that break naive readers, as the text a server or plug-in would send.
inline const std::vector<std::string> &HostileNumbers() {
  static const std::vector<std::string> numbers = {
      "2147483647", "0",   "1",  "2",   "-1",  "9",          "128",         "2047",        "2048",
      "2147483648", "-2147483648", "-2147483649", "99999999999", "+7", " 3", "  -0", "0x10", "1e3", "",
      "00000000000000000002", "-",  "4294967296", "65536", "65537", "100000"};
  return numbers;
}

// A reader of the input with the shapes above. Everything it returns is bounded by the input's size.
// Once the input is used up every read gives 0: harnesses map 0 to the ordinary case (a template kept, a
// send that succeeds), so that a short input still drives a flow to its end and loops show.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : provider_(data, size) {}

  FuzzedDataProvider &provider() { return provider_; }
  bool Empty() { return provider_.remaining_bytes() == 0; }
  uint8_t Byte() { return provider_.ConsumeIntegral<uint8_t>(); }
  bool Bool() { return provider_.ConsumeBool(); }
  int IntIn(int low, int high) { return provider_.ConsumeIntegralInRange<int>(low, high); }
  template <typename T>
  const T &Pick(const std::vector<T> &items) {
    return items[provider_.ConsumeIntegralInRange<size_t>(0, items.size() - 1)];
  }
  // Raw bytes of the input, at most maxLength (NUL bytes included as they come).
  std::string Bytes(size_t maxLength) { return provider_.ConsumeRandomLengthString(maxLength); }
  // A size chosen the way boundaries break: 0, 1, 2, small, around powers of two, or anything to limit.
  int Size(int limit) {
    if (limit < 1) return 0;
    int size;
    switch (Byte() % 6) {
      case 0: size = 0; break;
      case 1: size = 1; break;
      case 2: size = IntIn(0, 16); break;
      case 3: {
        static const int kEdges[] = {15, 16, 31, 32, 63, 64, 127, 128, 129, 255, 256, 511, 512, 1023, 1024,
                                     2047, 2048, 4095, 4096};
        size = kEdges[Byte() % (sizeof kEdges / sizeof kEdges[0])];
        break;
      }
      default: size = IntIn(0, limit); break;
    }
    return size < limit ? size : limit;
  }
  // A text: from the pool, a hostile number, raw bytes, a run of one byte, or a pool text repeated.
  std::string Text(const std::vector<std::string> &pool, size_t maxLength = 3000) {
    std::string text;
    switch (Byte() % 8) {
      case 0: case 1: case 2: text = pool.empty() ? std::string() : Pick(pool); break;
      case 3: text = Pick(HostileNumbers()); break;
      case 4: text = Bytes(maxLength); break;
      case 5: {
        static const char kRunBytes[] = {'|', '#', ',', 'A', '\0', '\r', '\n', '\x81', '\xFE', '\\', '9'};
        text.assign(static_cast<size_t>(Size(static_cast<int>(maxLength))),
                    kRunBytes[Byte() % sizeof kRunBytes]);
        break;
      }
      case 6: {
        const std::string unit = pool.empty() ? std::string("X") : Pick(pool);
        const int times = IntIn(1, 64);
        for (int i = 0; i < times && text.size() < maxLength; ++i) text += unit;
        break;
      }
      default: text = std::string(); break;
    }
    if (text.size() > maxLength) text.resize(maxLength);
    return text;
  }

 private:
  FuzzedDataProvider provider_;
};

// A '|' record built from a template of fields: each field kept, replaced by a text of the input's
// choosing, emptied, or the record cut there (optionally without its last '|'). NUL bytes the input
// puts inside a field stay in the returned bytes; the receiver sees the text up to the first of them.
inline std::string Record(Input &in, std::vector<std::string> fields, const std::vector<std::string> &pool) {
  const int edits = in.IntIn(0, 8);
  for (int i = 0; i < edits && !in.Empty(); ++i) {
    const int index = in.IntIn(0, static_cast<int>(fields.size()) + 4);
    if (index >= static_cast<int>(fields.size())) fields.resize(static_cast<size_t>(index) + 1);
    fields[static_cast<size_t>(index)] = in.Text(pool);
  }
  size_t keep = fields.size();
  if (in.Byte() % 8 == 7) keep = static_cast<size_t>(in.IntIn(0, static_cast<int>(fields.size())));
  std::string record;
  for (size_t i = 0; i < keep; ++i) record += fields[i] + "|";
  if (!record.empty() && in.Byte() % 8 == 7) record.pop_back();
  return record;
}

// A caller's buffer of exactly size bytes (cleared, as the engine and hosts clear theirs) followed by
// guard bytes. The guard is poisoned for AddressSanitizer, so that a read or a write beyond the size is
// reported where it happens, and its bytes are compared when the buffer is checked.
class GuardedBuffer {
 public:
  static constexpr size_t kGuardSize = 32;
  static constexpr unsigned char kGuard = 0xA5;
  explicit GuardedBuffer(int size, char fill = '\0')
      : size_(size < 0 ? 0 : static_cast<size_t>(size)), bytes_(new char[size_ + kGuardSize]) {
    std::memset(bytes_.get(), fill, size_);
    std::memset(bytes_.get() + size_, kGuard, kGuardSize);
    ASAN_POISON_MEMORY_REGION(bytes_.get() + size_, kGuardSize);
  }
  ~GuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(bytes_.get() + size_, kGuardSize); }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  char *data() { return bytes_.get(); }
  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(bytes_.get()); }
  int size() const { return static_cast<int>(size_); }
  // The guard bytes are untouched.
  void CheckGuard() const {
    ASAN_UNPOISON_MEMORY_REGION(bytes_.get() + size_, kGuardSize);
    for (size_t i = 0; i < kGuardSize; ++i) {
      FUZZ_CHECK(static_cast<unsigned char>(bytes_[size_ + i]) == kGuard);
    }
    ASAN_POISON_MEMORY_REGION(bytes_.get() + size_, kGuardSize);
  }
  // The guard is untouched and a buffer of one byte or more holds a NUL.
  void CheckText() const {
    CheckGuard();
    if (size_ > 0) FUZZ_CHECK(std::memchr(bytes_.get(), '\0', size_) != nullptr);
  }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// The text a C caller sees of bytes that may hold a NUL.
inline std::string AsText(const std::string &bytes) { return std::string(bytes.c_str()); }

}  // namespace fuzz

#endif  // NVX_TESTS_FUZZ_FUZZ_SUPPORT_H
