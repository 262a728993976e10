#include "crypto_double.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct State {
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int randomInt = 12345678;
  bool customEncode = false;
  std::string encodeText;
  bool customPlain = false;
  std::string plainText;
  bool overflow = false;
  int decodeExcess = 0;
  CryptoCalls calls{};
};

State &state() {
  static State s;
  return s;
}

// Fault injection (defined at the end of the file): numbers the call being made (of the given
// CryptoFunction) and tells whether it is one set to fail; forgets every fault.
bool NextCallFails(int function);
void ForgetFaults();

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
    // With "AB" and size 5 this writes ABABA, leaving no room for a terminator.
    for (int i = 0; i < size; ++i) out[i] = text.empty() ? 'O' : text[static_cast<size_t>(i) % text.size()];
    return;
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

extern "C" {

void CryptoDouble_Reset(void) {
  // Assigned in place, so a pointer obtained earlier from CryptoDouble_Calls stays valid and then
  // reads zeroed counts.
  state() = State();
  ForgetFaults();
}

void CryptoDouble_SetRandomBytes(const unsigned char *bytes) { std::memcpy(state().bytes, bytes, 8); }
void CryptoDouble_SetRandomInt(int value) { state().randomInt = value; }

void CryptoDouble_SetEncodeText(const char *text) {
  // The flag is kept apart from the text so that an empty scripted text still replaces the hex.
  state().customEncode = text != nullptr;
  state().encodeText = text == nullptr ? "" : text;
}

void CryptoDouble_SetPlainText(const char *text) {
  state().customPlain = text != nullptr;
  state().plainText = text == nullptr ? "" : text;
}

void CryptoDouble_SetOverflow(int overflow) { state().overflow = overflow != 0; }
void CryptoDouble_SetDecodeExcess(int excess) { state().decodeExcess = excess; }

const CryptoCalls *CryptoDouble_Calls(void) { return &state().calls; }

int NVX_CALL xGenRandom8Bytes(unsigned char *out) {
  ++state().calls.random8;
  if (NextCallFails(kCryptoGenRandom8Bytes)) return -1;
  std::memcpy(out, state().bytes, 8);
  return 0;
}

int NVX_CALL xGenRandom(int *value) {
  ++state().calls.random;
  if (NextCallFails(kCryptoGenRandom)) return -1;
  *value = state().randomInt;
  return 0;
}

int NVX_CALL xPEMEncode(const unsigned char *in, int inLength, char *out, int *outSize) {
  State &s = state();
  ++s.calls.encode;
  // Taken before the fault check, so a failing call still shows the size it was given.
  s.calls.encodeOutSize = *outSize;
  if (NextCallFails(kCryptoPEMEncode)) return -1;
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
  if (NextCallFails(kCryptoPEMDecode)) return -1;
  int n = 0;
  for (int i = 0; i + 1 < textLength && n < *outSize; i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<unsigned char>(hi * 16 + lo);
  }
  *outSize = s.overflow ? *outSize + 1000 : (s.decodeExcess != 0 ? *outSize + s.decodeExcess : n);
  return 0;
}

int NVX_CALL xDecryptData(const unsigned char *in, int inLength, unsigned char *out, int *outSize,
                          const char *key) {
  State &s = state();
  ++s.calls.decrypt;
  s.calls.decryptLength = inLength;
  std::snprintf(s.calls.decryptKey, sizeof s.calls.decryptKey, "%s", key);
  if (NextCallFails(kCryptoDecryptData)) return -1;
  // On this path *outSize keeps the caller's value; only the identity copy below updates it.
  if (s.customPlain || s.overflow) {
    WriteText(reinterpret_cast<char *>(out), *outSize,
              s.customPlain ? s.plainText : std::string(reinterpret_cast<const char *>(in),
                                                        static_cast<size_t>(inLength < 0 ? 0 : inLength)));
    return 0;
  }
  // Keeps one byte for the terminator: 10 bytes into a size of 8 copies 7, puts the NUL at out[7]
  // and reports 7.
  int n = inLength < *outSize - 1 ? inLength : *outSize - 1;
  std::memcpy(out, in, static_cast<size_t>(n));
  out[n] = 0;
  *outSize = n;
  return 0;
}

}  // extern "C"

// Fault injection: which calls fail, by their number since the last reset.
namespace {

struct Faults {
  std::vector<int> made;   // the CryptoFunction of each call since the last reset, in order
  std::set<int> failing;   // numbers of the calls that fail
};

Faults &faults() {
  static Faults f;
  return f;
}

bool NextCallFails(int function) {
  Faults &f = faults();
  // Logged before the lookup, so the first call is number 1 and failing calls use up a number too.
  f.made.push_back(function);
  return f.failing.count(static_cast<int>(f.made.size())) != 0;
}

void ForgetFaults() { faults() = Faults(); }

}  // namespace

extern "C" {

// Only a number still to come has an effect; for the next call, pass CryptoDouble_CallNumber() +
// 1.
void CryptoDouble_FailCall(int number) { faults().failing.insert(number); }

int CryptoDouble_CallNumber(void) { return static_cast<int>(faults().made.size()); }

int CryptoDouble_FunctionOf(int number) {
  const std::vector<int> &made = faults().made;
  return number >= 1 && number <= static_cast<int>(made.size()) ? made[static_cast<size_t>(number - 1)] : 0;
}

}  // extern "C"
