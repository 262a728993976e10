#include "secrets.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace sim {

SecretRandom::result_type SecretRandom::operator()() {
  if (repeatable_) return repeatable_source_();
  if (next_ == kBlock) {
    char *at = reinterpret_cast<char *>(block_);
    size_t left = sizeof block_;
    while (left > 0) {
      const ssize_t got = getrandom(at, left, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) std::abort();  // no secret may come from anything weaker
      at += got;
      left -= static_cast<size_t>(got);
    }
    next_ = 0;
  }
  return block_[next_++];
}

void SecretRandom::seed(uint64_t value) {
  repeatable_ = true;
  repeatable_source_.seed(value);
}

SecretRandom &ThreadRandom() {
  thread_local SecretRandom random;
  return random;
}

std::string NewSmsCode(SecretRandom &random) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code;
  for (size_t i = 0; i < kSmsCodeLength; ++i) code += static_cast<char>('0' + digit(random));
  return code;
}

std::string NewToken(SecretRandom &random) {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string token;
  for (size_t i = 0; i < kTokenLength; ++i) token += kAlphabet[pick(random)];
  return token;
}

bool SameSecret(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string MaskPhone(const std::string &phone) {
  // Eleven digits give 3 kept, 4 stars, 4 kept; eight give one star.
  if (phone.size() >= 8) return phone.substr(0, 3) + std::string(phone.size() - 7, '*') + phone.substr(phone.size() - 4);
  std::string masked = phone;
  // Written as i + 2 because size() - 2 would wrap for a number under two characters.
  for (size_t i = 0; i + 2 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

}  // namespace sim
