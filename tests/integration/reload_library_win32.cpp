// Unloading and looking up libraries on Windows: FreeLibrary, GetModuleHandleA.
#include <windows.h>

#include "reload_library.h"

namespace reload {

bool UnloadLibrary(void *library) {
  return library != nullptr && FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0;
}

bool IsLibraryLoaded(const std::string &path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace reload
