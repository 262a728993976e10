/*
 * Turns transport error codes into readable text. Fail stores a code with its detail for the
 * current thread and returns the code, so a caller can record and report a failure in one
 * statement. WriteErrorText looks up the fixed text and adds the stored detail only if it belongs
 * to the code asked about.
 */
#include "error_text.h"

#include <cstdio>
#include <cstring>

#include "vuvurave_host.h"

namespace vuv {

namespace {

constexpr int kDetailSize = 256;

// The last failure of this thread; GetErrorText is called on the thread whose send failed.
thread_local int lastCode = 0;
thread_local char lastDetail[kDetailSize];

const char *BaseText(int code) {
  switch (code) {
    case VUV_ERROR_UNKNOWN_CID: return "VUVuravE: unknown connection";
    case VUV_ERROR_CANNOT_CONNECT: return "VUVuravE: cannot connect to the server";
    case VUV_ERROR_TIMEOUT: return "VUVuravE: no answer from the server within the timeout";
    case VUV_ERROR_CONNECTION_CLOSED: return "VUVuravE: the server closed the connection";
    case VUV_ERROR_ANSWER_TOO_LARGE: return "VUVuravE: answer too large";
    case VUV_ERROR_BAD_REQUEST: return "VUVuravE: request not sent";
    case VUV_ERROR_BAD_ANSWER: return "VUVuravE: malformed answer";
    case VUV_ERROR_IO: return "VUVuravE: network error";
    case VUV_ERROR_UNSOLICITED_ANSWER: return "VUVuravE: the server sent an answer that was not asked for";
    default: return nullptr;
  }
}

}  // namespace

int Fail(int code, const std::string &detail) {
  lastCode = code;
  // A detail longer than 255 characters is cut, and the stored text still ends in a NUL.
  std::snprintf(lastDetail, sizeof lastDetail, "%s", detail.c_str());
  return code;
}

int WriteErrorText(int code, char *out, int outSize) {
  if (out == nullptr || outSize < 1) return 0;
  const char *base = BaseText(code);
  int n;
  if (base == nullptr) {
    n = std::snprintf(out, static_cast<size_t>(outSize), "VUVuravE: unknown error %d", code);
  } else if (code == lastCode && lastDetail[0] != '\0') {
    n = std::snprintf(out, static_cast<size_t>(outSize), "%s (%s)", base, lastDetail);
  } else {
    n = std::snprintf(out, static_cast<size_t>(outSize), "%s", base);
  }
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length the whole text would have had. For a text of 28 characters and an
  // outSize of 8 the result is 7, the characters really written.
  return n < outSize ? n : outSize - 1;
}

}  // namespace vuv
