// The Win32 half of the cross check: reads lines "key-text-hex plain-hex proof" from stdin, made by the
// Linux server side, and deciphers each proof with the library as the engine does (decode into 256
// bytes, decipher into 128); also encodes each plain text. Prints one line per vector:
// "ok|bad <encoding>", and exits 1 when any proof does not decipher to its plain text.
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto.h"

namespace {

bool FromHex(const char *hex, std::string *bytes) {
  bytes->clear();
  const size_t n = std::strlen(hex);
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex + i, "%2x", &v) != 1) return false;
    bytes->push_back(static_cast<char>(v));
  }
  return true;
}

}  // namespace

int main() {
  char keyHex[512];
  char plainHex[512];
  char proof[512];
  int failures = 0;
  int count = 0;
  while (std::scanf("%511s %511s %511s", keyHex, plainHex, proof) == 3) {
    ++count;
    std::string key;
    std::string plain;
    if (!FromHex(keyHex, &key) || !FromHex(plainHex, &plain)) return 2;
    unsigned char decoded[256] = {};
    int decodedSize = sizeof decoded;
    xPEMDecode(proof, static_cast<int>(std::strlen(proof)), decoded, &decodedSize);
    unsigned char out[128] = {};
    int outSize = sizeof out;
    xDecryptData(decoded, decodedSize, out, &outSize, key.c_str());
    const bool ok = outSize == static_cast<int>(plain.size()) && std::memcmp(out, plain.data(), plain.size()) == 0;
    if (!ok) ++failures;
    char text[512] = {};
    int textSize = sizeof text;
    xPEMEncode(reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()), text, &textSize);
    std::printf("%s %s\n", ok ? "ok" : "bad", text);
  }
  return failures == 0 && count > 0 ? 0 : 1;
}
