#include "ini_dialect.h"

namespace nvx::ini {

int ReadProfileString(const char *, const char *, const char *, char *out, int size, const char *) {
  if (out != nullptr && size > 1) { out[0] = 0; out[1] = 0; }
  return 0;
}

int ReadProfileText(const char *, int, const char *, const char *, const char *, char *out, int size) {
  if (out != nullptr && size > 1) { out[0] = 0; out[1] = 0; }
  return 0;
}

}  // namespace nvx::ini
