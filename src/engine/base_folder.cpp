// The base folder: the host executable's folder followed by the sub-folder name; and the paths under it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base_path.h"
#include "login_engine.h"
#include "platform.h"
#include "text.h"

namespace nvx {

void ComputeBaseFolder(const char *executablePath, char separator, const char *subFolder, char *destination,
                       int destinationSize) {
  constexpr int kPathSize = platform::kExecutablePathSize;
  char path[kPathSize] = {};
  CopyText(path, kPathSize, executablePath);
  for (int p = static_cast<int>(std::strlen(path)); p >= 0; --p) {
    if (path[p] != separator) continue;
    // Room after the separator: bytes p + 1 to 258, so the text stays within 259 characters.
    const int room = (kPathSize - 2) - p;
    std::memset(path + p + 1, 0, static_cast<size_t>(room));
    const int nameLength = TextLength(subFolder);
    std::memcpy(path + p + 1, subFolder, static_cast<size_t>(nameLength < room ? nameLength : room));
    break;
  }
  CopyText(destination, destinationSize, path);
}

bool FormatBasePath(char *path, int pathSize, const char *format, ...) {
  if (path == nullptr || pathSize < 1) return false;
  std::memset(path, 0, static_cast<size_t>(pathSize));
  va_list args;
  va_start(args, format);
  va_list first;
  va_copy(first, args);
  const char *base = va_arg(first, const char *);
  va_end(first);
  int length = -1;
  if (base != nullptr && base[0] != '\0') length = std::vsnprintf(path, static_cast<size_t>(pathSize), format, args);
  va_end(args);
  if (length < 0 || length >= pathSize) {
    std::memset(path, 0, static_cast<size_t>(pathSize));
    return false;
  }
  return true;
}

}  // namespace nvx
