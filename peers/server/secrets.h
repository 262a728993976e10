// Codes, tokens and their comparison.
#ifndef NVX_SIM_SECRETS_H
#define NVX_SIM_SECRETS_H

#include <random>
#include <string>

namespace sim {

// Length of a re-login token: the engine keeps at most 15 characters of answer field 39.
constexpr size_t kTokenLength = 15;
// Digits of an SMS code.
constexpr size_t kSmsCodeLength = 6;

// The calling thread's own random source (seeded from the system's), so that drawing needs no lock. A
// test or the fuzzer seeds it to make the codes and tokens of its thread repeatable.
std::mt19937_64 &ThreadRandom();

std::string NewSmsCode(std::mt19937_64 &random = ThreadRandom());
std::string NewToken(std::mt19937_64 &random = ThreadRandom());

// Compares two secrets in time that depends only on their lengths.
bool SameSecret(const std::string &a, const std::string &b);

// "13800000001" as "138****0001": the first three and last four digits kept (shorter numbers: all but
// the last two as '*').
std::string MaskPhone(const std::string &phone);

}  // namespace sim

#endif  // NVX_SIM_SECRETS_H
