// Codes, tokens and their comparison.
#ifndef NVX_SIM_SECRETS_H
#define NVX_SIM_SECRETS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace sim {

// Length of a re-login token: the engine keeps at most 15 characters of answer field 39.
constexpr size_t kTokenLength = 15;
// Digits of an SMS code.
constexpr size_t kSmsCodeLength = 6;

// The draws behind codes and tokens: the system's cryptographic source (getrandom), taken in blocks, so that
// a client who sees its own codes and tokens cannot work out another account's (a seeded generator's
// state can be recovered from its outputs). seed() makes the thread's draws repeatable instead, for a test
// or the fuzzer.
class SecretRandom {
 public:
  using result_type = uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return UINT64_MAX; }
  result_type operator()();
  void seed(uint64_t value);

 private:
  static constexpr size_t kBlock = 32;  // draws fetched from the system at once
  bool repeatable_ = false;
  std::mt19937_64 repeatable_source_;
  uint64_t block_[kBlock] = {};
  size_t next_ = kBlock;
};

// The calling thread's own source, so that drawing needs no lock.
SecretRandom &ThreadRandom();

std::string NewSmsCode(SecretRandom &random = ThreadRandom());
std::string NewToken(SecretRandom &random = ThreadRandom());

// Compares two secrets in time that depends only on their lengths.
bool SameSecret(const std::string &a, const std::string &b);

// "13800000001" as "138****0001": the first three and last four digits kept (shorter numbers: all but
// the last two as '*').
std::string MaskPhone(const std::string &phone);

}  // namespace sim

#endif  // NVX_SIM_SECRETS_H
