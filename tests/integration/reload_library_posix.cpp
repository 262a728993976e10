// Unloading and looking up libraries on POSIX systems: dlclose, dlopen with RTLD_NOLOAD.
#include <dlfcn.h>

#include "reload_library.h"

namespace reload {

bool UnloadLibrary(void *library) { return library != nullptr && dlclose(library) == 0; }

bool IsLibraryLoaded(const std::string &path) {
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);  // the reference that the look-up took
  return true;
}

}  // namespace reload
