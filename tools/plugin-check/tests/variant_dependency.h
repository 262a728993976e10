// A library that the needs-library variant of the test plug-in links, installed in the plug-in's folder.
#ifndef NVX_TOOLS_PLUGIN_CHECK_TESTS_VARIANT_DEPENDENCY_H
#define NVX_TOOLS_PLUGIN_CHECK_TESTS_VARIANT_DEPENDENCY_H

extern "C" __attribute__((visibility("default"))) int VariantDependencyMark(void);

#endif
