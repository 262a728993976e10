/*
 * Finds the module's own path by asking the dynamic loader which mapped file contains a function
 * compiled into it.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "plugin_double_self.h"

namespace plugin_double {

namespace {
// Internal linkage binds this address to its own copy when several are loaded.
void Anchor() {}
}  // namespace

void OwnModulePath(char *path, int size) {
  if (path == nullptr || size < 1) return;
  path[0] = '\0';
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return;
  const size_t n = std::min(std::strlen(info.dli_fname), static_cast<size_t>(size - 1));
  std::memcpy(path, info.dli_fname, n);
  path[n] = '\0';
}

}  // namespace plugin_double
