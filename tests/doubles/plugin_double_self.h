// The plug-in double's view of itself: the path of the module file it was loaded from. One source per
// platform (plugin_double_self_posix.cpp, plugin_double_self_win32.cpp).
#ifndef NVX_TESTS_PLUGIN_DOUBLE_SELF_H
#define NVX_TESTS_PLUGIN_DOUBLE_SELF_H

namespace plugin_double {

// Writes the module's own file path into path (at most size - 1 bytes and a NUL); "" when unknown.
void OwnModulePath(char *path, int size);

}  // namespace plugin_double

#endif  // NVX_TESTS_PLUGIN_DOUBLE_SELF_H
