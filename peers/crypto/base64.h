// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks): the printable encoding of the
// reference crypto library, shared by its Linux and Win32 builds and by the server-side PKI code, so
// that every party writes and reads the same texts. Pure code, no platform dependency.
#ifndef NVX_PEERS_CRYPTO_BASE64_H
#define NVX_PEERS_CRYPTO_BASE64_H

#include <string>
#include <string_view>

namespace nvx::crypto {

// Characters that Base64Encode writes for length input bytes (without the NUL).
int Base64EncodedLength(int length);

// Writes the text of in[0..length) and a NUL into out. Returns the text's length, or -1 when length is
// negative or out (outSize bytes) cannot hold the text and its NUL; out is then left as it was.
int Base64Encode(const unsigned char *in, int length, char *out, int outSize);

// Decodes exactly length characters of text: the canonical form only (a multiple of 4 characters,
// padding only at the end, unused bits zero), so that every byte string has one text. Returns the
// byte count, -1 for a malformed text, -2 when out (outSize bytes) is too small. On failure out may
// hold partial bytes; callers clear it.
int Base64Decode(const char *text, int length, unsigned char *out, int outSize);

// The same for strings: the text of bytes, and the bytes of a canonical text (false for any other).
std::string Base64Text(std::string_view bytes);
bool FromBase64Text(std::string_view text, std::string *bytes);

}  // namespace nvx::crypto

#endif  // NVX_PEERS_CRYPTO_BASE64_H
