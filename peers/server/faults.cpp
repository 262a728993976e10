/*
 * Turns the text of a --fault argument into a Faults value: the part before the first ':' picks
 * the kind, the part after it is the number, and *out is written only when the whole text is
 * valid.
 */
#include "faults.h"

#include <cstdlib>

namespace sim {

namespace {

bool Number(const std::string &text, int *out) {
  // Nine digits at most stay below 1000000000, which fits a 32-bit int, so atoi cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::atoi(text.c_str());
  return true;
}

}  // namespace

bool ParseFault(const std::string &text, Faults *out) {
  Faults f;
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (kind == "close-mid-answer" && value.empty()) {
    f.kind = Faults::kCloseMidAnswer;
  } else if (kind == "delay" && Number(value, &f.value)) {
    f.kind = Faults::kDelay;
  } else if (kind == "double-answer" && value.empty()) {
    f.kind = Faults::kDoubleAnswer;
  } else if (kind == "oversize" && Number(value, &f.value)) {
    f.kind = Faults::kOversize;
  } else {
    return false;
  }
  *out = f;
  return true;
}

}  // namespace sim
