// Codes, tokens and their comparison.
#ifndef NVX_SIM_SECRETS_H
#define NVX_SIM_SECRETS_H

#include <atomic>
#include <cstdint>
#include <random>
#include <string>

namespace sim {

// Length of a re-login token: the engine keeps at most 15 characters of answer field 39.
constexpr size_t kTokenLength = 15;
// Digits of an SMS code.
constexpr size_t kSmsCodeLength = 6;

// Where the server's codes and tokens come from, drawn on any thread without a lock: each thread keeps a
// generator of its own, seeded from this source's seed and the thread's number, and seeded again when
// the source is. Seeded from the system at construction; seed() makes one thread's draws repeatable.
class RandomSource {
 public:
  RandomSource();
  void seed(uint64_t value);
  // The calling thread's generator for this source.
  std::mt19937_64 &ForThisThread();

 private:
  std::atomic<uint64_t> seed_{0};
  std::atomic<uint64_t> generation_{0};  // unique over every source and seeding of the process
};

std::string NewSmsCode(std::mt19937_64 &random);
std::string NewToken(std::mt19937_64 &random);

// Compares two secrets in time that depends only on their lengths.
bool SameSecret(const std::string &a, const std::string &b);

// "13800000001" as "138****0001": the first three and last four digits kept (shorter numbers: all but
// the last two as '*').
std::string MaskPhone(const std::string &phone);

}  // namespace sim

#endif  // NVX_SIM_SECRETS_H
