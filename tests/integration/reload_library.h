// What the engine-reload test needs of the system beyond a host's loading (tools/nvx/host_platform.h):
// unloading a library again, and asking whether a library is in the process. Implemented by
// reload_library_posix.cpp and reload_library_win32.cpp.
#ifndef NVX_TESTS_RELOAD_LIBRARY_H
#define NVX_TESTS_RELOAD_LIBRARY_H

#include <string>

namespace reload {

// Drops one reference to a library that host::OpenLibrary loaded; false when the system refuses.
bool UnloadLibrary(void *library);

// Whether the library at path is mapped in the process now (it is not loaded by asking).
bool IsLibraryLoaded(const std::string &path);

}  // namespace reload

#endif  // NVX_TESTS_RELOAD_LIBRARY_H
