/*
 * Gives the plug-in a function to call, making the library needed.
 */
#include "variant_dependency.h"

int VariantDependencyMark(void) { return 1; }
