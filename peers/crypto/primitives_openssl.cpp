// Linux primitives: the kernel's random source (getrandom) and OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

#include "primitives.h"

namespace nvx::crypto {

// getrandom may return fewer bytes than asked, so the loop goes on from what is already filled. A
// length of 0 or less succeeds without touching out; on false, out may be partly filled.
bool RandomBytes(unsigned char *out, int length) {
  int done = 0;
  while (done < length) {
    const ssize_t n = getrandom(out + done, static_cast<size_t>(length - done), 0);
    if (n < 0) {
      // A signal before any byte was delivered is no failure; the same request is simply made
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<int>(n);
  }
  return true;
}

bool Sha256(const unsigned char *data, int length, unsigned char digest[kSha256Size]) {
  unsigned int size = 0;
  return EVP_Digest(data, static_cast<size_t>(length), digest, &size, EVP_sha256(), nullptr) == 1 &&
         size == kSha256Size;
}

bool Aes256CbcDecryptBlocks(const unsigned char key[kAesKeySize], const unsigned char iv[kAesBlockSize],
                            const unsigned char *in, int length, unsigned char *out) {
  // Padding is switched off below, so only whole blocks can be deciphered.
  if (length <= 0 || length % kAesBlockSize != 0) return false;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int n = 0;
  int tail = 0;
  // With padding off, OpenSSL hands back the padding bytes too: out receives exactly length bytes,
  // and xDecryptData checks and strips the padding itself.
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, out, &n, in, length) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1 && n + tail == length;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not read
// again.
void Wipe(void *buffer, int length) {
  if (buffer != nullptr && length > 0) OPENSSL_cleanse(buffer, static_cast<size_t>(length));
}

}  // namespace nvx::crypto
