/*
 * Hashes bytes through CNG in the order it needs: open the algorithm, create the hash, feed it,
 * finish it, then release both handles.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include "file_digest.h"

namespace plugincheck {

const char kPlatformName[] = "win32-i386";

std::string Sha256Hex(const std::string &bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::string();
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Each step runs only when those before it worked, and the release below is reached either way.
  bool made = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  made = made && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.data())),
                                static_cast<ULONG>(bytes.size()), 0) == 0;
  made = made && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  // Goes before the provider it was created from.
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!made) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace plugincheck
