// Paths under the base folder (the configuration file, the daily log file, a plug-in's folder and file).
// Such a path is built whole or not at all: a cut path may name another file, and there is none to
// build when the engine has no base folder (its executable's path could not be had whole).
#ifndef NVX_ENGINE_BASE_PATH_H
#define NVX_ENGINE_BASE_PATH_H

namespace nvx {

// Clears path (pathSize bytes) and formats into it; the format's first argument is the base folder (a
// text). Returns true when the whole text fitted (at most pathSize - 1 characters); false, with path left
// empty, when the base folder is empty or the text would not fit.
bool FormatBasePath(char *path, int pathSize, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace nvx

#endif  // NVX_ENGINE_BASE_PATH_H
