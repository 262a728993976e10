/*
 * Hashes the input in a single EVP_Digest call and spells the digest in hex; the architecture
 * macros choose the platform name at compile time.
 */
#include <openssl/evp.h>

#include "file_digest.h"

namespace plugincheck {

#if defined(__x86_64__)
const char kPlatformName[] = "linux-x86_64";
#elif defined(__aarch64__)
const char kPlatformName[] = "linux-aarch64";
#else
const char kPlatformName[] = "linux";
#endif

std::string Sha256Hex(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x3F gives "3f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace plugincheck
