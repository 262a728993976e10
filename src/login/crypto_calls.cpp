// The bounded calls of the crypto library (see crypto_calls.h).
#include "crypto_calls.h"

#include "crypto.h"
#include "text.h"

namespace nvx::crypto {

namespace {
// Makes the text in out end within outSize bytes.
void EndText(char *out, int outSize) {
  // The last byte is overwritten whether or not the library ended its text, so a text that fills
  // all outSize bytes loses its final character.
  if (out != nullptr && outSize >= 1) out[outSize - 1] = '\0';
}
// With size 256, a count of -1 becomes 0 and 300 becomes 256, so a caller can use the result as a
// length into its buffer.
int Clamp(int count, int size) { return count < 0 ? 0 : (count > size ? size : count); }
}  // namespace

void GenRandom8Bytes(unsigned char *out) {
  if (out == nullptr) return;
  ClearBuffer(out, kRandomBufferSize);
  xGenRandom8Bytes(out);
}

int GenRandom() {
  int value = 0;
  xGenRandom(&value);
  return value;
}

void PEMEncode(const unsigned char *in, int inLength, char *out, int outSize) {
  if (out == nullptr || outSize < 1) return;
  ClearBuffer(out, outSize);
  int size = outSize;
  // size goes in as the capacity; what the library leaves in it is ignored, because EndText bounds
  // the text by outSize.
  xPEMEncode(in, inLength, out, &size);
  EndText(out, outSize);
}

int PEMDecode(const char *text, int textLength, unsigned char *out, int outSize) {
  if (out == nullptr || outSize < 1) return 0;
  ClearBuffer(out, outSize);
  int count = outSize;
  // A null text is passed as an empty one with length 0, whatever textLength says.
  xPEMDecode(text == nullptr ? "" : text, text == nullptr ? 0 : textLength, out, &count);
  return Clamp(count, outSize);
}

void DecryptText(const unsigned char *in, int inLength, char *out, int outSize, const char *key) {
  if (out == nullptr || outSize < 1) return;
  ClearBuffer(out, outSize);
  int size = outSize;
  xDecryptData(in, inLength, reinterpret_cast<unsigned char *>(out), &size, key == nullptr ? "" : key);
  EndText(out, outSize);
}

}  // namespace nvx::crypto
