// POSIX side of the platform seam. The INI profile is read by the project's own reader (ini_dialect.h),
// which behaves as the Windows profile API does.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "ini_dialect.h"
#include "platform.h"

namespace nvx::platform {

const char kPathSeparator = '/';
const char kModuleSuffix[] = ".so";

void ExecutablePath(char *path) {
  ssize_t n = readlink("/proc/self/exe", path, kExecutablePathSize - 1);
  if (n < 0) n = 0;
  path[n] = '\0';
}

LocalDate Today() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int AppendLine(const char *path, const char *text) {
  FILE *file = std::fopen(path, "a");
  if (file == nullptr) return 0;
  std::fprintf(file, "%s\n", text);
  std::fflush(file);
  return std::fclose(file) == 0 ? 0 : -1;
}

ModuleHandle LoadModuleForActivation(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

ModuleHandle LoadModulePlain(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void *FindEntryPoint(ModuleHandle module, const char *name) {
  if (module == nullptr) return nullptr;
  return dlsym(module, name);
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file) {
  return ini::ReadProfileString(section, key, def, out, size, file);
}

}  // namespace nvx::platform
