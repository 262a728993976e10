/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time, through a
 * 24-bit group held in an unsigned. The two buffer functions do the work and report failure by
 * negative results; the two string functions size a buffer, call them and trim it to the returned
 * count. No state is kept between calls.
 */
#include "base64.h"

#include <utility>

namespace nvx::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int Base64EncodedLength(int length) { return length < 0 ? 0 : (length + 2) / 3 * 4; }

int Base64Encode(const unsigned char *in, int length, char *out, int outSize) {
  if (length < 0 || out == nullptr || (length > 0 && in == nullptr)) return -1;
  // Keeps the text length and its NUL within int: the largest length let through, 1610612730,
  // gives 2147483640 characters.
  if (length > (0x7fffffff / 4) * 3 - 3) return -1;
  const int textLength = Base64EncodedLength(length);
  if (outSize < textLength + 1) return -1;
  int o = 0;
  for (int i = 0; i < length; i += 3) {
    const int left = length - i;
    // Missing bytes of a short final group count as zero, which leaves the unused bits zero as the
    // decoder demands.
    const unsigned v = (unsigned(in[i]) << 16) | (left > 1 ? unsigned(in[i + 1]) << 8 : 0u) |
                       (left > 2 ? unsigned(in[i + 2]) : 0u);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = left > 2 ? kAlphabet[v & 63] : '=';
  }
  out[o] = '\0';
  return o;
}

int Base64Decode(const char *text, int length, unsigned char *out, int outSize) {
  if (length < 0 || (length > 0 && text == nullptr) || length % 4 != 0) return -1;
  if (length == 0) return 0;
  int padding = 0;
  // Reading length - 2 stays in bounds, since length is at least 4 here.
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  const int count = length / 4 * 3 - padding;
  if (out == nullptr || outSize < count) return -2;
  int o = 0;
  for (int i = 0; i < length; i += 4) {
    const bool last = i + 4 == length;
    int s[4];
    for (int k = 0; k < 4; ++k) {
      // Only the last padding positions of the final group may skip the alphabet look-up.
      const bool pad = last && k >= 4 - padding;
      s[k] = pad ? 0 : Sextet(text[i + k]);
      if (s[k] < 0) return -1;  // includes a '=' anywhere but the end
    }
    const unsigned v = (unsigned(s[0]) << 18) | (unsigned(s[1]) << 12) | (unsigned(s[2]) << 6) | unsigned(s[3]);
    // "QQ==" gives 0x410000 and decodes to 0x41; "QR==" gives 0x411000 and is refused, as its
    // spare bits are set.
    if (last && padding == 2 && (v & 0xffff) != 0) return -1;
    if (last && padding == 1 && (v & 0xff) != 0) return -1;
    out[o++] = static_cast<unsigned char>(v >> 16);
    if (!last || padding < 2) out[o++] = static_cast<unsigned char>(v >> 8);
    if (!last || padding < 1) out[o++] = static_cast<unsigned char>(v);
  }
  return o;
}

std::string Base64Text(std::string_view bytes) {
  std::string text(static_cast<size_t>(Base64EncodedLength(static_cast<int>(bytes.size()))) + 1, '\0');
  const int n = Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                             text.data(), static_cast<int>(text.size()));
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

bool FromBase64Text(std::string_view text, std::string *bytes) {
  // The 3 extra bytes keep the buffer larger than any decoded result, even for empty text.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = Base64Decode(text.data(), static_cast<int>(text.size()),
                             reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()));
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  *bytes = std::move(out);
  return true;
}

}  // namespace nvx::crypto
