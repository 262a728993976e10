// The call boundary of the crypto library xSafeEngine: the engine calls its five functions only through
// these, so that what the library hands back is read only within the buffers the engine gave it.
// Every output is cleared before the call; a text output ends with a NUL within its size afterwards,
// and a byte count is kept between 0 and the buffer's size. The library's results are not looked at.
#ifndef NVX_LOGIN_CRYPTO_CALLS_H
#define NVX_LOGIN_CRYPTO_CALLS_H

namespace nvx::crypto {

// Size of the buffer xGenRandom8Bytes writes into; the random bytes are its first eight.
constexpr int kRandomBufferSize = 16;

// Eight random bytes at the start of out (kRandomBufferSize bytes).
void GenRandom8Bytes(unsigned char *out);
// A random int (0 when the library writes none).
int GenRandom();
// The printable text of in[0, inLength) in out: at most outSize - 1 characters and a NUL.
void PEMEncode(const unsigned char *in, int inLength, char *out, int outSize);
// Decodes text[0, textLength) into out (outSize bytes); returns the byte count, 0 to outSize.
int PEMDecode(const char *text, int textLength, unsigned char *out, int outSize);
// Deciphers in[0, inLength) with key into a text in out: at most outSize - 1 characters and a NUL.
void DecryptText(const unsigned char *in, int inLength, char *out, int outSize, const char *key);

}  // namespace nvx::crypto

#endif  // NVX_LOGIN_CRYPTO_CALLS_H
