// The crypto library xSafeEngine, as the engine calls it (by name on every platform). Included by the
// engine and by every library that implements it.
#ifndef NVX_OUTSIDE_CRYPTO_H
#define NVX_OUTSIDE_CRYPTO_H

#include "qvNorvessa.h"  // NVX_CALL

#ifdef __cplusplus
extern "C" {
#endif

// Writes eight random bytes at the start of out (a 16-byte buffer).
int NVX_CALL xGenRandom8Bytes(unsigned char *out);
// Writes a random int into *value.
int NVX_CALL xGenRandom(int *value);
// Writes a NUL-terminated printable text of in into out; *outSize is out's size on entry.
int NVX_CALL xPEMEncode(const unsigned char *in, int inLength, char *out, int *outSize);
// Decodes a printable text into out; *outSize is out's size on entry and the byte count on return.
int NVX_CALL xPEMDecode(const char *text, int textLength, unsigned char *out, int *outSize);
// Deciphers in with key into a NUL-terminated text in out; *outSize is out's size on entry.
int NVX_CALL xDecryptData(const unsigned char *in, int inLength, unsigned char *out, int *outSize,
                          const char *key);

#ifdef __cplusplus
}
#endif

#endif  // NVX_OUTSIDE_CRYPTO_H
