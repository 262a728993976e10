// The operating system's random source for the libgcrypt back end's keys, IVs and salts: getrandom on
// Linux, BCryptGenRandom on Windows. libgcrypt's own generator seeds itself from the system's statistics
// at its first use (about 40 ms per process under Wine); it then serves only the blinding inside its
// signatures, so that a password change or an envelope alone does not wait for it.
#ifndef NVX_PEERS_SUPPLIER_SYSTEM_RANDOM_H
#define NVX_PEERS_SUPPLIER_SYSTEM_RANDOM_H

#include <cstddef>

namespace nvx::refca {

// Fills out[0..length). False when the source fails.
bool SystemRandom(unsigned char *out, size_t length);

}  // namespace nvx::refca

#endif  // NVX_PEERS_SUPPLIER_SYSTEM_RANDOM_H
