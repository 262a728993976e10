/*
 * Fills the buffer with one BCryptGenRandom call; a zero length succeeds without it.
 */
#include <windows.h>
#include <bcrypt.h>

#include "system_random.h"

namespace nvx::refca {

bool SystemRandom(unsigned char *out, size_t length) {
  return length == 0 ||
         BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace nvx::refca
