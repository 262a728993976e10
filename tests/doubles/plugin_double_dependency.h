// The one function of the plug-in double's own dependency (see plugin_double_dependency.cpp).
#ifndef NVX_TESTS_PLUGIN_DOUBLE_DEPENDENCY_H
#define NVX_TESTS_PLUGIN_DOUBLE_DEPENDENCY_H

#ifdef __cplusplus
extern "C" {
#endif

int PluginDoubleDependency_Present(void);

#ifdef __cplusplus
}
#endif

#endif  // NVX_TESTS_PLUGIN_DOUBLE_DEPENDENCY_H
