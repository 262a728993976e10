// The reference crypto library xSafeEngine: the OS random source, base64 as the printable encoding, and
// AES-256-CBC for xDecryptData (see README.md for the exact format). Every output stays within the size
// it is given; a result that does not fit fails instead of being cut.
#include <cstring>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "primitives.h"
#include "xsafe_results.h"

namespace {

using namespace nvx::crypto;

// Makes out an empty text if it has room for the NUL. It reads *outSize, so callers must run it
// before they set that count to 0.
void EmptyText(void *out, const int *outSize) {
  if (out != nullptr && outSize != nullptr && *outSize > 0) static_cast<char *>(out)[0] = '\0';
}

}  // namespace

extern "C" {

int NVX_CALL xGenRandom8Bytes(unsigned char *out) {
  if (out == nullptr) return XSAFE_BAD_ARGUMENT;
  return RandomBytes(out, 8) ? XSAFE_OK : XSAFE_FAILED;
}

int NVX_CALL xGenRandom(int *value) {
  if (value == nullptr) return XSAFE_BAD_ARGUMENT;
  *value = 0;
  // Uniform over [0, limit): draws at or above the largest multiple of limit below 2^32 are redrawn.
  const unsigned limit = XSAFE_RANDOM_LIMIT;
  // 0xffffffff % 100000000 is 94967295, which makes the ceiling 4200000000, or 42 full ranges.
  // Taking the remainder of every draw instead would favour the values below 94967296.
  const unsigned ceiling = 0xffffffffu - 0xffffffffu % limit;
  for (;;) {
    unsigned char bytes[4];
    if (!RandomBytes(bytes, 4)) return XSAFE_FAILED;
    const unsigned draw = (unsigned(bytes[0]) << 24) | (unsigned(bytes[1]) << 16) | (unsigned(bytes[2]) << 8) |
                          unsigned(bytes[3]);
    // About 2 draws in 100 are at or above the ceiling and go round again.
    if (draw < ceiling) {
      *value = static_cast<int>(draw % limit);
      return XSAFE_OK;
    }
  }
}

int NVX_CALL xPEMEncode(const unsigned char *in, int inLength, char *out, int *outSize) {
  // A null in is accepted together with a length of 0, which encodes to the empty text.
  if (out == nullptr || outSize == nullptr || *outSize < 0 || inLength < 0 || (inLength > 0 && in == nullptr)) {
    EmptyText(out, outSize);
    if (outSize != nullptr) *outSize = 0;
    return XSAFE_BAD_ARGUMENT;
  }
  // The count returned leaves out the NUL; a negative one is reported as a lack of room.
  const int n = Base64Encode(in, inLength, out, *outSize);
  if (n < 0) {
    EmptyText(out, outSize);
    *outSize = 0;
    return XSAFE_TOO_SMALL;
  }
  *outSize = n;
  return XSAFE_OK;
}

int NVX_CALL xPEMDecode(const char *text, int textLength, unsigned char *out, int *outSize) {
  if (out == nullptr || outSize == nullptr || *outSize < 0 || textLength < 0 ||
      (textLength > 0 && text == nullptr)) {
    if (outSize != nullptr) *outSize = 0;
    return XSAFE_BAD_ARGUMENT;
  }
  const int n = Base64Decode(text, textLength, out, *outSize);
  if (n < 0) {
    // The output is bytes and not a text, so all of it is zeroed rather than just the first byte;
    // no partly decoded data stays behind.
    std::memset(out, 0, static_cast<size_t>(*outSize));
    *outSize = 0;
    // Base64Decode tells its failures apart: -2 means too little room, any other negative value a
    // text that is not canonical.
    return n == -2 ? XSAFE_TOO_SMALL : XSAFE_MALFORMED;
  }
  *outSize = n;
  return XSAFE_OK;
}

int NVX_CALL xDecryptData(const unsigned char *in, int inLength, unsigned char *out, int *outSize,
                          const char *key) {
  if (out == nullptr || outSize == nullptr || *outSize < 0 || key == nullptr || inLength < 0 ||
      (inLength > 0 && in == nullptr)) {
    EmptyText(out, outSize);
    if (outSize != nullptr) *outSize = 0;
    return XSAFE_BAD_ARGUMENT;
  }
  // The size is kept because *outSize is zeroed at once, so that every later failure leaves the
  // output already empty. out must not overlap in, whose bytes are read only after out[0] is
  // cleared.
  const int size = *outSize;
  EmptyText(out, outSize);
  *outSize = 0;
  const int blocks = inLength - XSAFE_IV_SIZE;
  // At least one whole block must follow the IV, since even an empty plain text is padded to 16
  // bytes. The upper limit counts the IV, which leaves at most 65520 bytes of ciphertext.
  if (blocks < kAesBlockSize || blocks % kAesBlockSize != 0 || inLength > XSAFE_MAX_CIPHERTEXT) {
    return XSAFE_MALFORMED;
  }
  // Hashing turns a key text of whatever length into the 32 bytes AES-256 needs.
  unsigned char aesKey[kSha256Size];
  if (!Sha256(reinterpret_cast<const unsigned char *>(key), static_cast<int>(std::strlen(key)), aesKey)) {
    return XSAFE_FAILED;
  }
  std::vector<unsigned char> plain(static_cast<size_t>(blocks));
  const bool deciphered = Aes256CbcDecryptBlocks(aesKey, in, in + XSAFE_IV_SIZE, blocks, plain.data());
  Wipe(aesKey, sizeof aesKey);
  int result = XSAFE_OK;
  int length = 0;
  if (!deciphered) {
    result = XSAFE_FAILED;
  } else {
    // PKCS#7 padding: 1 to 16 bytes, each holding the padding's length.
    const int pad = plain[static_cast<size_t>(blocks - 1)];
    // Eight plain bytes in one block end in eight bytes of value 8, giving length 16 - 8 = 8. The
    // padding must be checked before length is used: a last byte of 200 would make it -184.
    bool padded = pad >= 1 && pad <= kAesBlockSize;
    for (int i = 0; padded && i < pad; ++i) padded = plain[static_cast<size_t>(blocks - 1 - i)] == pad;
    length = blocks - pad;
    if (!padded) {
      result = XSAFE_MALFORMED;
    } else if (length + 1 > size) {
      result = XSAFE_TOO_SMALL;
    } else {
      std::memcpy(out, plain.data(), static_cast<size_t>(length));
      out[length] = 0;
      *outSize = length;
    }
  }
  // All outcomes after deciphering meet here, so the plain text is wiped on failures as well.
  Wipe(plain.data(), blocks);
  return result;
}

}  // extern "C"
