/* Example host seam on Windows: LoadLibraryA searches the executable's folder first; GetProcAddress. */
#include <stdio.h>
#include <windows.h>

#include "host_platform.h"

const char *const kEngineFile = "qvNorvessa.dll";
const char *const kTransportFile = "VUVuravE.dll";
const char *const kCryptoFile = "xSafeEngine.dll";

void *LoadBesideExecutable(const char *file) {
  HMODULE library = LoadLibraryA(file);
  if (library == NULL) fprintf(stderr, "cannot load %s: error %lu\n", file, (unsigned long)GetLastError());
  return (void *)library;
}

ExportFn FindExport(void *library, const char *name) {
  return (ExportFn)GetProcAddress((HMODULE)library, name);
}
