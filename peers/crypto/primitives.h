// The platform's cryptographic primitives behind the reference crypto library: OpenSSL's libcrypto and
// the kernel's random source on Linux (primitives_openssl.cpp), Windows CNG (bcrypt) on Win32
// (primitives_cng.cpp), so that the DLL needs no library that Windows lacks. CMake picks the file.
#ifndef NVX_PEERS_CRYPTO_PRIMITIVES_H
#define NVX_PEERS_CRYPTO_PRIMITIVES_H

namespace nvx::crypto {

constexpr int kSha256Size = 32;
constexpr int kAesKeySize = 32;
constexpr int kAesBlockSize = 16;

// Fills out[0..length) from the operating system's random source. False when it fails.
bool RandomBytes(unsigned char *out, int length);

// SHA-256 of data[0..length) into digest.
bool Sha256(const unsigned char *data, int length, unsigned char digest[kSha256Size]);

// AES-256-CBC decryption without padding removal: length is a positive multiple of the block size and
// out receives length bytes.
bool Aes256CbcDecryptBlocks(const unsigned char key[kAesKeySize], const unsigned char iv[kAesBlockSize],
                            const unsigned char *in, int length, unsigned char *out);

// Overwrites length bytes of buffer with zeros in a way the compiler does not remove.
void Wipe(void *buffer, int length);

}  // namespace nvx::crypto

#endif  // NVX_PEERS_CRYPTO_PRIMITIVES_H
