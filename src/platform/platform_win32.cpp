// Win32 side of the platform seam.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform.h"

namespace nvx::platform {

const char kPathSeparator = '\\';
const char kModuleSuffix[] = ".dll";

bool ExecutablePath(char *path, int size) {
  if (path == nullptr || size < 1) return false;
  // A path that does not fit is cut to the buffer: the result is then the buffer's size (with
  // ERROR_INSUFFICIENT_BUFFER; on Windows XP without a NUL and without that error). 0 is a failure.
  const DWORD n = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(size));
  if (n == 0 || n >= static_cast<DWORD>(size)) {
    std::memset(path, 0, static_cast<size_t>(size));
    return false;
  }
  return true;
}

LocalDate Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalDate{now.wYear, now.wMonth, now.wDay};
}

int AppendLine(const char *path, const char *text) {
  FILE *file = std::fopen(path, "a");
  if (file == nullptr) return 0;
  std::fprintf(file, "%s\n", text);
  std::fflush(file);
  return std::fclose(file) == 0 ? 0 : -1;
}

ModuleHandle LoadModuleForActivation(const char *path) {
  return reinterpret_cast<ModuleHandle>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

ModuleHandle LoadModulePlain(const char *path) { return reinterpret_cast<ModuleHandle>(LoadLibraryA(path)); }

void *FindEntryPoint(ModuleHandle module, const char *name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file) {
  return static_cast<int>(GetPrivateProfileStringA(section, key, def, out, static_cast<DWORD>(size), file));
}

// The system caches profile files itself.
void BeginProfileReading() {}
void EndProfileReading() {}

}  // namespace nvx::platform
