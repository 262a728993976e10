/*
 * Draws SMS codes and tokens character by character from the generator passed in, compares secrets
 * and masks phone numbers.
 */
#include "secrets.h"

#include <cstdint>

namespace sim {

std::mt19937_64 &ThreadRandom() {
  thread_local std::mt19937_64 random{(uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  return random;
}

std::string NewSmsCode(std::mt19937_64 &random) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code;
  for (size_t i = 0; i < kSmsCodeLength; ++i) code += static_cast<char>('0' + digit(random));
  return code;
}

std::string NewToken(std::mt19937_64 &random) {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // Both bounds are inclusive and sizeof counts the closing NUL, so minus 2 is the index of the
  // final '9'.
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
