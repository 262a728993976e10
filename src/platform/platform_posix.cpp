// POSIX side of the platform seam. The INI profile is read by the project's own reader (ini_dialect.h),
// which behaves as the Windows profile API does.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ini_dialect.h"
#include "platform.h"

namespace nvx::platform {

const char kPathSeparator = '/';
const char kModuleSuffix[] = ".so";

bool ExecutablePath(char *path, int size) {
  if (path == nullptr || size < 1) return false;
  // readlink cuts silently at the size it is given: a result that fills the whole buffer may be cut.
  const ssize_t n = readlink("/proc/self/exe", path, static_cast<size_t>(size));
  if (n <= 0 || n >= size) {
    std::memset(path, 0, static_cast<size_t>(size));
    return false;
  }
  path[n] = '\0';
  return true;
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

namespace {

// The one file kept between BeginProfileReading and EndProfileReading, with what identifies its version.
// A key list pins the reading it came from: the values read after it, from the same file, answer from
// that reading without looking at the file again, so a section's names and values always agree.
struct ProfileCache {
  int depth = 0;
  bool pinned = false;
  std::string path;
  off_t size = 0;
  struct timespec modified {};
  std::shared_ptr<const ini::Profile> profile;
};

ProfileCache &TheProfileCache() {
  static ProfileCache cache;
  return cache;
}

bool SameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void BeginProfileReading() { ++TheProfileCache().depth; }

void EndProfileReading() {
  ProfileCache &cache = TheProfileCache();
  if (cache.depth > 0 && --cache.depth == 0) cache = ProfileCache();
}

int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file) {
  ProfileCache &cache = TheProfileCache();
  if (cache.depth == 0 || file == nullptr || file[0] == '\0') {
    return ini::ReadProfileString(section, key, def, out, size, file);
  }
  const bool samePath = cache.path == file;
  if (key != nullptr && cache.pinned && samePath) {
    return ini::ReadProfile(cache.profile.get(), section, key, def, out, size);
  }
  cache.pinned = false;
  struct stat info {};
  if (stat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ini::ReadProfileString(section, key, def, out, size, file);
  }
  if (cache.profile == nullptr || !samePath || cache.size != info.st_size ||
      !SameTime(cache.modified, info.st_mtim)) {
    cache.profile = ini::ReadProfileFile(file);
    cache.path = file;
    cache.size = info.st_size;
    cache.modified = info.st_mtim;
    if (cache.profile == nullptr) return ini::ReadProfile(nullptr, section, key, def, out, size);
  }
  cache.pinned = key == nullptr;
  return ini::ReadProfile(cache.profile.get(), section, key, def, out, size);
}

}  // namespace nvx::platform
