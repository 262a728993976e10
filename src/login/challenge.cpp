// The challenge and random-number primitives over the crypto library, and the check of the server's
// answer to the challenge.
#include <cstring>

#include "crypto_calls.h"
#include "login_engine.h"
#include "text.h"

namespace nvx {

namespace {
constexpr int kRandomBytes = 8;
constexpr int kChallengeTextSize = 32;
constexpr int kDecodeBufferSize = 256;
constexpr int kKeyBufferSize = 64;
constexpr int kPlainBufferSize = 128;
constexpr int kKeyKind = 2;
}  // namespace

void MakeChallenge(unsigned char *challengeOut, int challengeSize, char *textOut, int textSize) {
  // Both buffers are cleared by the calls that fill them.
  unsigned char random[crypto::kRandomBufferSize];
  char text[kChallengeTextSize];
  crypto::GenRandom8Bytes(random);
  int copy = challengeSize - 1;
  if (copy > crypto::kRandomBufferSize) copy = crypto::kRandomBufferSize;
  if (challengeOut != nullptr && copy > 0) std::memcpy(challengeOut, random, static_cast<size_t>(copy));
  crypto::PEMEncode(random, kRandomBytes, text, kChallengeTextSize);
  CopyText(textOut, textSize, text);
}

int RandomInt() { return crypto::GenRandom(); }

bool SupplierManager::CheckChallengeAnswer(const char *challenge, int /*challengeLength*/, const char *answer,
                                           int answerLength, char *errorText, int errorSize) {
  unsigned char decoded[kDecodeBufferSize];
  const int count = crypto::PEMDecode(answer, answerLength, decoded, kDecodeBufferSize);

  // Without an active plug-in the empty slot answers 0: no key, no match.
  char key[kKeyBufferSize] = {};
  if (!PluginTrue(entryPoints().GetcustCertDetail(key, kKeyBufferSize, kKeyKind, errorText, errorSize))) {
    return false;
  }

  char plain[kPlainBufferSize];
  crypto::DecryptText(decoded, count, plain, kPlainBufferSize, key);
  return SameText(plain, challenge);
}

}  // namespace nvx
