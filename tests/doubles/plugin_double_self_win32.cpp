/*
 * Asks Windows which module holds a function compiled into this one, then reads that module's file
 * path.
 */
#include <windows.h>

#include "plugin_double_self.h"

namespace plugin_double {

namespace {
void Anchor() {}
}  // namespace

void OwnModulePath(char *path, int size) {
  if (path == nullptr || size < 1) return;
  path[0] = '\0';
  HMODULE self = nullptr;
  // The lookup takes no reference, so it cannot keep the module from unloading.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&Anchor), &self)) {
    return;
  }
  const DWORD n = GetModuleFileNameA(self, path, static_cast<DWORD>(size));
  if (n >= static_cast<DWORD>(size)) path[size - 1] = '\0';
}

}  // namespace plugin_double
