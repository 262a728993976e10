/*
 * Routes a request by its function number and counts the answer. Dispatch calls Answered, which
 * refuses a request without a known function or runs the handler found in the first table; the
 * handler of 5001 then uses FindLoginMethod on the second. Both tables are constant, so lookups
 * need no lock.
 */
#include "dispatch.h"

#include "cert_handlers.h"
#include "function_5001.h"
#include "function_5002.h"

namespace sim {

namespace {

struct FunctionEntry {
  const char *function;
  FunctionHandler handler;
};

// Functions the server serves: the login, the host's password change, and the certificate transfers
// (5492 upload, 5493 download and its continuation "0").
const FunctionEntry kFunctions[] = {
    {"5001", Handle5001},
    {"5002", Handle5002},
    {"5492", HandleCertificateUpload},
    {"5493", HandleCertificateDownload},
    {"0", HandleNextPiece},
};

struct LoginMethodEntry {
  int method;
  LoginMethodHandler handler;
};

// Login methods of function 5001.
const LoginMethodEntry kLoginMethods[] = {
    {1, HandleCodeLogin},
    {2, HandleCertificateLogin},
    {3, HandleSmsLogin},
};

}  // namespace

Record Answer(const Record &request, Reason reason, const std::string &text) {
  Record a;
  // Fields count from 0, so room up to field 40 takes 41.
  a.Reserve(field::kSecurityMode + 1);  // the last field an answer may carry
  a.Set(field::kAnswerTag, "NVX");
  a.Set(field::kAnswerFunction, request.Get(field::kFunction));
  a.Set(field::kAnswerPhase, request.Get(field::kPhase));
  a.Set(field::kStatus, reason == kAccepted ? "Y" : "N");
  a.Set(field::kReason, std::to_string(static_cast<int>(reason)));
  a.Set(field::kReasonText, text);
  return a;
}

FunctionHandler FindFunction(const std::string &function) {
  for (const auto &entry : kFunctions) {
    if (function == entry.function) return entry.handler;
  }
  return nullptr;
}

// Method 0, which Handle5001 gets from text that is no number, has no row and so gives null.
LoginMethodHandler FindLoginMethod(int method) {
  for (const auto &entry : kLoginMethods) {
    if (method == entry.method) return entry.handler;
  }
  return nullptr;
}

namespace {

Record Answered(ServerState &state, ConnectionState &connection, const Record &request) {
  // Tested ahead of the lookup, which would otherwise report an empty field as an unknown
  // function.
  if (!request.Has(field::kFunction) || request.Get(field::kFunction).empty()) {
    return Answer(request, kBadRequest, "no function number in field 3");
  }
  const FunctionHandler handler = FindFunction(request.Get(field::kFunction));
  if (handler == nullptr) {
    return Answer(request, kUnknownFunction, "unknown function " + request.Get(field::kFunction).substr(0, 16));
  }
  return handler(state, connection, request);
}

}  // namespace

Record Dispatch(ServerState &state, ConnectionState &connection, const Record &request) {
  // Refusals made in Answered come through here as well as the handlers' answers, so a handler
  // that counted its own would count it twice.
  Record answer = Answered(state, connection, request);
  state.counters.CountAnswer(request, answer);
  return answer;
}

}  // namespace sim
