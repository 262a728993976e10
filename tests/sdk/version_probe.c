/* Reads the VERSIONINFO resource of each DLL named on the command line with GetFileVersionInfoA, as
 * Explorer and installers do, and checks the fixed file and product versions and the strings. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "qvNorvessa.h"

/* Checks that each DLL carries the version data that qvNorvessa.h defines. Check loads one file's
   resource into a buffer, compares the binary version numbers and then the strings, and returns
   how many checks failed. main adds these counts over its arguments and turns the sum into the
   exit code, so one bad DLL does not keep the later ones from being checked. */
static int Check(const char *file) {
  static char data[16384];
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(file, &handle);
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  char *text = NULL;
  const char *keys[6] = {"FileVersion",    "ProductVersion", "ProductName",
                         "LegalCopyright", "CompanyName",    "FileDescription"};
  char query[128];
  int i, failures = 0;
  /* A resource above the 16384 bytes of data is refused before the read, and nothing else is
     checked for that file. */
  if (size == 0 || size > sizeof data || !GetFileVersionInfoA(file, handle, size, data)) {
    printf("%s: no version resource (error %lu)\n", file, (unsigned long)GetLastError());
    return 1;
  }
  if (!VerQueryValueA(data, "\\", (void **)&fixed, &length) || fixed == NULL || length < sizeof *fixed) {
    printf("%s: no fixed file information\n", file);
    return 1;
  }
  /* MAKELONG takes the low word first, so the major number and the year stand in the high words of
     their pairs. */
  if (fixed->dwFileVersionMS != MAKELONG(NVX_VERSION_MINOR, NVX_VERSION_MAJOR) ||
      fixed->dwFileVersionLS != MAKELONG(NVX_VERSION_BUILD, NVX_VERSION_YEAR) ||
      fixed->dwProductVersionMS != fixed->dwFileVersionMS || fixed->dwProductVersionLS != fixed->dwFileVersionLS) {
    printf("%s: file version %lu.%lu.%lu.%lu\n", file, (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
    ++failures;
  }
  for (i = 0; i < 6; ++i) {
    /* Windows names this block by language 0409 and code page 04B0, both in hex; strings stored
       under another translation count as absent. */
    sprintf(query, "\\StringFileInfo\\040904B0\\%s", keys[i]);
    if (!VerQueryValueA(data, query, (void **)&text, &length) || text == NULL || length == 0) {
      printf("%s: no %s\n", file, keys[i]);
      ++failures;
      continue;
    }
    printf("%s: %s = %s\n", file, keys[i], text);
    /* CompanyName and FileDescription, the last two keys, only have to be present. */
    if (i < 2 && strcmp(text, NVX_VERSION_TEXT) != 0) ++failures;
    if (i == 2 && strcmp(text, "qvNorvessa") != 0) ++failures;
    if (i == 3 && strstr(text, "BSD 2-Clause") == NULL) ++failures;
  }
  return failures;
}

int main(int argc, char **argv) {
  int i, failures = 0;
  if (argc < 2) {
    printf("usage: version_probe DLL...\n");
    return 2;
  }
  for (i = 1; i < argc; ++i) failures += Check(argv[i]);
  printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
