// The base folder: the host executable's folder followed by the sub-folder name.
#include <cstring>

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

}  // namespace nvx
