// Error texts of the transport: one fixed text per code, and the detail of the calling thread's last
// failure.
#ifndef VUVURAVE_ERROR_TEXT_H
#define VUVURAVE_ERROR_TEXT_H

#include <string>

namespace vuv {

// Records code as the calling thread's last failure, with its detail; returns code.
int Fail(int code, const std::string &detail);

// Writes the text of code into out: at most outSize - 1 bytes and a NUL; nothing when out is null or
// outSize < 1. Returns the length written.
int WriteErrorText(int code, char *out, int outSize);

}  // namespace vuv

#endif  // VUVURAVE_ERROR_TEXT_H
