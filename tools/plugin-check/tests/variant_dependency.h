// A library that the needs-library variant of the test plug-in links, installed in the plug-in's folder.
#ifndef NVX_TOOLS_PLUGIN_CHECK_TESTS_VARIANT_DEPENDENCY_H
#define NVX_TOOLS_PLUGIN_CHECK_TESTS_VARIANT_DEPENDENCY_H

// VARIANT_DEPENDENCY_API is given by the build: the export attribute of the platform.
extern "C" VARIANT_DEPENDENCY_API int VariantDependencyMark(void);

#endif
