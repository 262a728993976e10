// Win32 primitives: Windows CNG (bcrypt.dll), present on every supported Windows and in Wine.
#include <windows.h>
#include <bcrypt.h>

#include "primitives.h"

namespace nvx::crypto {
namespace {

// NTSTATUS is signed: warnings and errors are negative, so informational codes count as success
// too.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// An algorithm provider, closed when it goes out of scope.
class Provider {
 public:
  // A failed open leaves the handle null, which callers test through get() and the destructor
  // skips.
  explicit Provider(LPCWSTR algorithm) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) handle_ = nullptr;
  }
  ~Provider() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  // A copy would close the same handle twice.
  Provider(const Provider &) = delete;
  Provider &operator=(const Provider &) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

bool RandomBytes(unsigned char *out, int length) {
  // Zero bytes succeed without a system call; a negative length fails before the cast could turn
  // it into a huge ULONG.
  if (length <= 0) return length == 0;
  return Succeeded(BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Sha256(const unsigned char *data, int length, unsigned char digest[kSha256Size]) {
  Provider sha(BCRYPT_SHA256_ALGORITHM);
  if (sha.get() == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(sha.get(), &hash, nullptr, 0, nullptr, 0, 0))) return false;
  // The result is kept so that the hash is destroyed on either outcome, before sha closes its
  // provider on return.
  const bool ok =
      Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0)) &&
      Succeeded(BCryptFinishHash(hash, digest, kSha256Size, 0));
  BCryptDestroyHash(hash);
  return ok;
}

bool Aes256CbcDecryptBlocks(const unsigned char key[kAesKeySize], const unsigned char iv[kAesBlockSize],
                            const unsigned char *in, int length, unsigned char *out) {
  if (length <= 0 || length % kAesBlockSize != 0) return false;
  Provider aes(BCRYPT_AES_ALGORITHM);
  if (aes.get() == nullptr) return false;
  // A writable copy, since the property call takes a non-const pointer; sizeof counts bytes,
  // including the terminating null.
  wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
  // The mode must be set before the key is made, because the key takes over the provider's
  // chaining mode.
  if (!Succeeded(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                   sizeof mode, 0))) {
    return false;
  }
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!Succeeded(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                            kAesKeySize, 0))) {
    return false;
  }
  unsigned char chain[kAesBlockSize];  // CNG updates the IV it is given
  for (int i = 0; i < kAesBlockSize; ++i) chain[i] = iv[i];
  ULONG written = 0;
  // Flags of 0 leave any padding in the output, so the full length must come back; a shorter count
  // is a failure.
  const bool ok = Succeeded(BCryptDecrypt(handle, const_cast<PUCHAR>(in), static_cast<ULONG>(length), nullptr,
                                          chain, kAesBlockSize, out, static_cast<ULONG>(length), &written, 0)) &&
                  written == static_cast<ULONG>(length);
  BCryptDestroyKey(handle);
  return ok;
}

void Wipe(void *buffer, int length) {
  // The length test keeps a negative value from becoming a huge SIZE_T.
  if (buffer != nullptr && length > 0) SecureZeroMemory(buffer, static_cast<SIZE_T>(length));
}

}  // namespace nvx::crypto
