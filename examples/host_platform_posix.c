/* Example host seam on Linux: the executable's folder from /proc/self/exe, dlopen and dlsym. */
#define _XOPEN_SOURCE 500 /* readlink */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host_platform.h"

const char *const kEngineFile = "libqvNorvessa.so";
const char *const kTransportFile = "libVUVuravE.so";
const char *const kCryptoFile = "libxSafeEngine.so";

void *LoadBesideExecutable(const char *file) {
  char path[4096];
  char *slash;
  void *library;
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return NULL;
  path[n] = '\0';
  slash = strrchr(path, '/');
  if (slash == NULL || (size_t)(slash + 1 - path) + strlen(file) >= sizeof path) return NULL;
  strcpy(slash + 1, file);
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
  return library;
}

ExportFn FindExport(void *library, const char *name) {
  ExportFn fn;
  void *address = dlsym(library, name);
  /* POSIX's way to turn dlsym's object pointer into a function pointer. */
  memcpy(&fn, &address, sizeof fn);
  return fn;
}
