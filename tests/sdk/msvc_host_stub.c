/* A host linked by an MSVC-style linker (lld-link) through qvNorvessa.lib, without a C runtime: its entry
 * point initialises the engine, reads the policy list and the version, and exits 0 only when the
 * version text came back whole. */
#include "qvNorvessa.h"
int HostStart(void) {
  char version[NVX_VERSION_BUFFER_SIZE];
  NVX_PolicyList list;
  int i;
  for (i = 0; i < NVX_VERSION_BUFFER_SIZE; ++i) version[i] = 0;
  NVX_InitInstance(0);
  NVX_GetNVXpolicyList(&list);
  NVX_GetDllVersion(version, (int)sizeof version);
  NVX_ExitInstance();
  return version[0] == '1' && version[12] == '8' && version[13] == 0 ? 0 : 1;
}
