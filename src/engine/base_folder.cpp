// The base folder: the host executable's folder followed by the sub-folder name.
#include <cstring>

#include "gbk.h"
#include "login_engine.h"
#include "platform.h"
#include "text.h"

namespace nvx {

void ComputeBaseFolder(const char *executablePath, char separator, const char *subFolder, char *destination,
                       int destinationSize) {
  constexpr int kPathSize = platform::kExecutablePathSize;
  ClearBuffer(destination, destinationSize);
  const char *path = executablePath == nullptr ? "" : executablePath;
  const int length = TextLength(path);
  // Read as GBK, as the Windows path functions read it: the trail byte 0x5C of a character such as
  // 誠 (D5 5C) is no backslash. ('/' is never a trail byte, so on Linux this is the last '/'.)
  const int last = gbk::LastIndexOf(path, separator);
  char base[kPathSize] = {};
  if (last < 0) {
    if (length > kPathSize - 1) return;
    CopyText(base, kPathSize, path);
  } else {
    // The folder part as a 260-byte buffer holds it: a separator past its 259 characters is not seen
    // there, and the folder found in the cut path would be another one.
    if (last > kPathSize - 2) return;
    std::memcpy(base, path, static_cast<size_t>(last + 1));
    // Room after the separator: bytes last + 1 to 258, so the text stays within 259 characters.
    const int room = (kPathSize - 2) - last;
    const int nameLength = TextLength(subFolder);
    if (room > 0)
      std::memcpy(base + last + 1, subFolder, static_cast<size_t>(nameLength < room ? nameLength : room));
  }
  CopyText(destination, destinationSize, base);
}

}  // namespace nvx
