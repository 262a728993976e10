// Test double of the crypto library xSafeEngine: deterministic, scriptable, and recording. The printable
// encoding is upper-case hex; "decryption" is the identity unless the test scripts a plain text.
#ifndef NVX_TESTS_CRYPTO_DOUBLE_H
#define NVX_TESTS_CRYPTO_DOUBLE_H

#include "crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_DOUBLE_TEXT_SIZE 1024

struct CryptoCalls {
  int random8;
  int random;
  int encode;
  int decode;
  int decrypt;
  int encodeOutSize;                        // *outSize given to xPEMEncode
  int decodeLength;                         // textLength given to xPEMDecode
  int decryptLength;                        // inLength given to xDecryptData
  char decryptKey[CRYPTO_DOUBLE_TEXT_SIZE]; // key given to xDecryptData
  char decodeText[CRYPTO_DOUBLE_TEXT_SIZE]; // text given to xPEMDecode
};

void CryptoDouble_Reset(void);
// The eight bytes xGenRandom8Bytes writes (default 01 02 .. 08).
void CryptoDouble_SetRandomBytes(const unsigned char *bytes);
// The int xGenRandom writes (default 12345678).
void CryptoDouble_SetRandomInt(int value);
// The text xPEMEncode writes instead of hex (null: back to hex).
void CryptoDouble_SetEncodeText(const char *text);
// The text xDecryptData writes instead of its input (null: back to identity).
void CryptoDouble_SetPlainText(const char *text);
// A library that breaks its contract (1) or keeps it (0, the default): xPEMEncode and xDecryptData fill
// all *outSize bytes of their output with no NUL (their text repeated), and xPEMDecode reports a count
// 1000 beyond the size it was given.
void CryptoDouble_SetOverflow(int overflow);
// xPEMDecode reports a count this many bytes beyond the size it was given (0, the default: the bytes it
// decoded), whatever it decoded; with SetOverflow the excess is 1000.
void CryptoDouble_SetDecodeExcess(int excess);
const struct CryptoCalls *CryptoDouble_Calls(void);

// Fault injection. The call with the given number fails: calls of the five functions are numbered from 1
// since the last reset, in the order they are made. A failing call is counted in CryptoCalls as usual,
// writes nothing (neither its output nor its sizes) and returns -1. Several calls may be set to fail; a
// reset forgets them.
void CryptoDouble_FailCall(int number);
// The number of calls made since the last reset.
int CryptoDouble_CallNumber(void);
// The five functions, as CryptoDouble_FunctionOf names them.
enum CryptoFunction {
  kCryptoGenRandom8Bytes = 1,
  kCryptoGenRandom,
  kCryptoPEMEncode,
  kCryptoPEMDecode,
  kCryptoDecryptData,
};
// Which function the call with the given number was (0 when no such call was made).
int CryptoDouble_FunctionOf(int number);

#ifdef __cplusplus
}
#endif

#endif  // NVX_TESTS_CRYPTO_DOUBLE_H
