#include "crypto_double.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct State {
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int randomInt = 12345678;
  bool customEncode = false;
  std::string encodeText;
  bool customPlain = false;
  std::string plainText;
  bool overflow = false;
  CryptoCalls calls{};
};

State &state() {
  static State s;
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes text into out: within size with a NUL, or, when the library overflows, all size bytes of the
// text repeated and no NUL.
void WriteText(char *out, int size, const std::string &text) {
  if (size < 1) return;
  if (state().overflow) {
    for (int i = 0; i < size; ++i) out[i] = text.empty() ? 'O' : text[static_cast<size_t>(i) % text.size()];
    return;
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

extern "C" {

void CryptoDouble_Reset(void) { state() = State(); }

void CryptoDouble_SetRandomBytes(const unsigned char *bytes) { std::memcpy(state().bytes, bytes, 8); }
void CryptoDouble_SetRandomInt(int value) { state().randomInt = value; }

void CryptoDouble_SetEncodeText(const char *text) {
  state().customEncode = text != nullptr;
  state().encodeText = text == nullptr ? "" : text;
}

void CryptoDouble_SetPlainText(const char *text) {
  state().customPlain = text != nullptr;
  state().plainText = text == nullptr ? "" : text;
}

void CryptoDouble_SetOverflow(int overflow) { state().overflow = overflow != 0; }

const CryptoCalls *CryptoDouble_Calls(void) { return &state().calls; }

int NVX_CALL xGenRandom8Bytes(unsigned char *out) {
  ++state().calls.random8;
  std::memcpy(out, state().bytes, 8);
  return 0;
}

int NVX_CALL xGenRandom(int *value) {
  ++state().calls.random;
  *value = state().randomInt;
  return 0;
}

int NVX_CALL xPEMEncode(const unsigned char *in, int inLength, char *out, int *outSize) {
  State &s = state();
  ++s.calls.encode;
  s.calls.encodeOutSize = *outSize;
  std::string text;
  if (s.customEncode) {
    text = s.encodeText;
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < inLength; ++i) {
      text += kHex[in[i] >> 4];
      text += kHex[in[i] & 15];
    }
  }
  WriteText(out, *outSize, text);
  return 0;
}

int NVX_CALL xPEMDecode(const char *text, int textLength, unsigned char *out, int *outSize) {
  State &s = state();
  ++s.calls.decode;
  s.calls.decodeLength = textLength;
  std::snprintf(s.calls.decodeText, sizeof s.calls.decodeText, "%s", text);
  int n = 0;
  for (int i = 0; i + 1 < textLength && n < *outSize; i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<unsigned char>(hi * 16 + lo);
  }
  *outSize = s.overflow ? *outSize + 1000 : n;
  return 0;
}

int NVX_CALL xDecryptData(const unsigned char *in, int inLength, unsigned char *out, int *outSize,
                          const char *key) {
  State &s = state();
  ++s.calls.decrypt;
  s.calls.decryptLength = inLength;
  std::snprintf(s.calls.decryptKey, sizeof s.calls.decryptKey, "%s", key);
  if (s.customPlain || s.overflow) {
    WriteText(reinterpret_cast<char *>(out), *outSize,
              s.customPlain ? s.plainText : std::string(reinterpret_cast<const char *>(in),
                                                        static_cast<size_t>(inLength < 0 ? 0 : inLength)));
    return 0;
  }
  int n = inLength < *outSize - 1 ? inLength : *outSize - 1;
  std::memcpy(out, in, static_cast<size_t>(n));
  out[n] = 0;
  *outSize = n;
  return 0;
}

}  // extern "C"
