// The engine's one seam to the operating system: executable path, local date, appending a log line,
// loading plug-in modules, and reading the INI profile. Implemented by platform_win32.cpp and
// platform_posix.cpp; nothing else in the engine includes a system header of its own platform.
#ifndef NVX_PLATFORM_PLATFORM_H
#define NVX_PLATFORM_PLATFORM_H

namespace nvx::platform {

// The separator of path components ('\' on Windows, '/' elsewhere).
extern const char kPathSeparator;
// The file name ending of a plug-in module (".dll" on Windows, ".so" elsewhere).
extern const char kModuleSuffix[];

// Size of the executable path buffer that the base folder is measured against: the folder part of the
// path must lie within its first kExecutablePathSize - 1 characters (see ComputeBaseFolder).
constexpr int kExecutablePathSize = 260;
// Size of a buffer that holds any executable path whole: Windows' longest path (32767 characters) in
// GBK bytes, and Linux's PATH_MAX many times over.
constexpr int kLongestExecutablePathSize = 65536;

// Fills path (size bytes, cleared by the caller) with the full path of the process's executable, at most
// size - 1 bytes, and returns true. When the path cannot be had, or does not fit and the system gave it
// cut, returns false and leaves path empty: a cut path may name another folder, so nothing must be found
// through it.
bool ExecutablePath(char *path, int size);
// The same into a buffer of kExecutablePathSize bytes.
inline bool ExecutablePath(char *path) { return ExecutablePath(path, kExecutablePathSize); }

struct LocalDate {
  int year;
  int month;
  int day;
};
LocalDate Today();

// Appends text and a line break to the file at path, creating it; text mode (CR LF on Windows).
// Returns 0 when written and closed, -1 when closing failed, and 0 without writing when the file cannot
// be opened (the line is lost).
int AppendLine(const char *path, const char *text);

using ModuleHandle = void *;

// Loads a plug-in by full path so that its own dependencies are found in its folder first.
ModuleHandle LoadModuleForActivation(const char *path);
// Loads a library by path with the platform's plain search order.
ModuleHandle LoadModulePlain(const char *path);
// The address of an exported entry point, or null.
void *FindEntryPoint(ModuleHandle module, const char *name);
void UnloadModule(ModuleHandle module);

// Reads a profile string as the Windows profile API does. With key null: the section's key names, each
// ended by a NUL and the list by a second NUL, cut to fit size. Otherwise the key's value, or def when
// the key is absent. Returns the number of bytes written before the final NUL.
int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file);

// Between these two calls, ReadProfileString may answer from one reading of a file that has not changed
// since (same path, size and modification time); EndProfileReading forgets it. They nest. Without them
// every call reads the file anew. A key list (key null) pins its reading: the values read after it from
// the same file answer from that reading without looking at the file again (the list and its values
// agree); the next key list, another file or the end looks at it again. (Windows' own profile API keeps
// its own cache: nothing to do there.)
void BeginProfileReading();
void EndProfileReading();

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_PLATFORM_H
