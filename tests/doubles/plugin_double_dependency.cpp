// A library the "with_dependency" build of the plug-in double needs: installed only in the plug-in's
// own folder, it is found there only when the plug-in is loaded so that its folder is searched first.
#include "plugin_double_dependency.h"

extern "C" int PluginDoubleDependency_Present(void) { return 1; }
