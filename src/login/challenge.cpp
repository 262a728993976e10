// The challenge and random-number primitives over the crypto library, and the check of the server's
// answer to the challenge.
#include <cstring>

#include "crypto.h"
#include "login_engine.h"
#include "text.h"

namespace nvx {

namespace {
constexpr int kRandomBufferSize = 16;
constexpr int kRandomBytes = 8;
constexpr int kChallengeTextSize = 32;
constexpr int kDecodeBufferSize = 256;
constexpr int kKeyBufferSize = 64;
constexpr int kPlainBufferSize = 128;
constexpr int kKeyKind = 2;
}  // namespace

void MakeChallenge(unsigned char *challengeOut, int challengeSize, char *textOut, int textSize) {
  unsigned char random[kRandomBufferSize] = {};
  char text[kChallengeTextSize] = {};
  int textBufferSize = kChallengeTextSize;
  xGenRandom8Bytes(random);
  int copy = challengeSize - 1;
  if (copy > kRandomBufferSize) copy = kRandomBufferSize;
  if (challengeOut != nullptr && copy > 0) std::memcpy(challengeOut, random, static_cast<size_t>(copy));
  xPEMEncode(random, kRandomBytes, text, &textBufferSize);
  text[kChallengeTextSize - 1] = '\0';  // the library's text is taken only within its buffer
  CopyText(textOut, textSize, text);
}

int RandomInt() {
  int value = 0;
  xGenRandom(&value);
  return value;
}

bool SupplierManager::CheckChallengeAnswer(const char *challenge, int /*challengeLength*/, const char *answer,
                                           int answerLength, char *errorText, int errorSize) {
  unsigned char decoded[kDecodeBufferSize] = {};
  int count = kDecodeBufferSize;
  xPEMDecode(answer, answerLength, decoded, &count);
  if (count < 0) count = 0;
  if (count > kDecodeBufferSize) count = kDecodeBufferSize;

  if (slots_.GetcustCertDetail == nullptr) return false;
  char key[kKeyBufferSize] = {};
  if (!PluginTrue(slots_.GetcustCertDetail(key, kKeyBufferSize, kKeyKind, errorText, errorSize))) return false;
  key[kKeyBufferSize - 1] = '\0';

  unsigned char plain[kPlainBufferSize] = {};
  int plainSize = kPlainBufferSize;
  xDecryptData(decoded, count, plain, &plainSize, key);
  plain[kPlainBufferSize - 1] = '\0';
  return SameText(reinterpret_cast<const char *>(plain), challenge);
}

}  // namespace nvx
