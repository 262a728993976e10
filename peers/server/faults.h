// Faults the simulator can be told to commit on every answer, so that a host's handling of a broken
// server can be tested: --fault close-mid-answer | delay:MS | oversize:BYTES | double-answer.
#ifndef NVX_SIM_FAULTS_H
#define NVX_SIM_FAULTS_H

#include <string>

namespace sim {

struct Faults {
  enum Kind {
    kNone,
    kCloseMidAnswer,  // send the frame header and half the answer, then close the connection
    kDelay,           // wait value milliseconds before answering
    kOversize,        // append a field of value bytes to the answer (the frame limit is not enforced)
    kDoubleAnswer,    // send every answer twice: two frames for one request
  };
  Kind kind = kNone;
  int value = 0;
};

// Reads a --fault argument; false when it names no fault.
bool ParseFault(const std::string &text, Faults *out);

}  // namespace sim

#endif  // NVX_SIM_FAULTS_H
