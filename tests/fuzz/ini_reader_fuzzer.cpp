// Fuzzes the portable INI reader over any bytes: the first two input bytes choose the buffer size and the
// section asked for, the rest is the file. Reads the key list and then every listed key, as the engine
// does, into buffers of exactly the size given (so that any write past them is caught), and checks that
// every answer ends within its buffer where the result says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ini_dialect.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int Read(const char *text, int textSize, const char *section, const char *key, const char *def, int size) {
  std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1));
  const int result = nvx::ini::ReadProfileText(text, textSize, section, key, def, size > 0 ? out.data() : nullptr,
                                               size);
  if (size < 1) {
    Check(result == 0);
  } else {
    Check(result >= 0 && result <= size - 1);
    Check(out[static_cast<size_t>(result)] == '\0');
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const char *const kSections[] = {"SafePolicy", "SafeSupplier", "SupplierPolicy", "S", "", " s "};
  static const int kSizes[] = {2046, 255, 1, 2, 3, 17, 128, 0};
  const int bufferSize = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
  const char *section = kSections[data[1] % (sizeof kSections / sizeof kSections[0])];
  const char *text = reinterpret_cast<const char *>(data + 2);
  const int textSize = static_cast<int>(size - 2);

  Read(text, textSize, section, nullptr, "", bufferSize);
  Read(text, textSize, section, nullptr, "\"d\" ", bufferSize);
  Read(text, textSize, section, "1", " 'x' ", bufferSize);

  // The engine's walk: the key list, then each name's value.
  char list[2047] = {};
  nvx::ini::ReadProfileText(text, textSize, section, nullptr, "", list, 2046);
  for (int position = 0; position < 2046 && list[position] != '\0';) {
    const char *name = list + position;
    Read(text, textSize, section, name, "", 255);
    Read(text, textSize, section, name, "", 1 + data[0] % 16);
    position += static_cast<int>(std::strlen(name)) + 1;
  }
  return 0;
}
