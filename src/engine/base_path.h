// Paths under the base folder (the configuration file, the daily log file, a plug-in's folder and file).
// Such a path is built whole or not at all: a cut path may name another file, and there is none to
// build when the engine has no base folder (its executable's path could not be had whole).
#ifndef NVX_ENGINE_BASE_PATH_H
#define NVX_ENGINE_BASE_PATH_H

#include "text.h"

namespace nvx {

// Formats a path under base into path (pathSize bytes, cleared first); format's first argument is base.
// Returns true when the whole path fitted (at most pathSize - 1 characters); false, with path left
// empty, when base is empty or the path would not fit.
template <typename... Args>
bool FormatBasePath(char *path, int pathSize, const char *format, const char *base, Args... args) {
  if (base == nullptr || base[0] == '\0') {
    ClearBuffer(path, pathSize);
    return false;
  }
  return FormatWhole(path, pathSize, format, base, args...);
}

}  // namespace nvx

#endif  // NVX_ENGINE_BASE_PATH_H
