// Where a request goes: a table of handlers by function number (request field 3), and for function 5001
// a table of login methods (request field 19, unless the connection is claimed by a method). Every
// handler answers with a record; a refusal says why in answer fields 4 and 5 (see README.md).
#ifndef NVX_SIM_DISPATCH_H
#define NVX_SIM_DISPATCH_H

#include <string>

#include "record.h"
#include "server_state.h"

namespace sim {

// Request and answer fields the server reads or writes (the full tables are in README.md).
namespace field {
constexpr int kAccount = 1;
constexpr int kFunction = 3;
constexpr int kPassword = 7;
constexpr int kPhase = 14;
constexpr int kCode = 18;
constexpr int kMethod = 19;
constexpr int kToken = 22;

constexpr int kAnswerTag = 0;
constexpr int kAnswerFunction = 1;
constexpr int kAnswerPhase = 2;
constexpr int kStatus = 3;
constexpr int kReason = 4;
constexpr int kReasonText = 5;
constexpr int kSmsPhone = 6;
constexpr int kSmsValidity = 7;
constexpr int kAnswerToken = 39;

// The certificate method (phases 1, 2, 9 of function 5001).
constexpr int kChallenge = 16;   // phase 1: the challenge, base64 of 8 bytes
constexpr int kCertDetail = 17;  // phase 1: the client certificate's details
constexpr int kDescriptor = 22;  // phases 2 and 9: the certificate descriptor (where methods 1, 3 carry the token)
constexpr int kProof = 31;              // phase 1: the server's proof; phases 2, 9 in mode 2: its envelope
constexpr int kProofAlgorithm = 32;
constexpr int kSignSource = 33;
constexpr int kServerCertStatus = 34;
constexpr int kClientCertStatus = 35;
constexpr int kCertInfo = 39;           // phase 1 (where a login answer carries the token)
constexpr int kSecurityMode = 40;

// The certificate transfers: 5492 upload pieces, the 5493 piece count, 5002 the new password.
constexpr int kNewPassword = 8;
constexpr int kPieceCount = 10;
constexpr int kPieceNumber = 11;
constexpr int kPiece = 12;
constexpr int kDownloadPieces = 4;      // first 5493 answer: the number of further requests
constexpr int kDownloadPiece = 3;       // answer to each further request ("0"): the next piece
}  // namespace field

// Why a request was refused: answer field 4 (0 when accepted).
enum Reason {
  kAccepted = 0,
  kBadRequest = 1,          // no function field, no or unknown phase
  kUnknownFunction = 2,
  kWrongCredentials = 3,    // unknown account or wrong password (the two are not told apart)
  kWrongCode = 4,
  kNoValidCode = 5,         // no SMS code issued, or it expired or was used
  kAccountLocked = 6,
  kTokenRefused = 7,        // re-login token wrong or expired, or for another method or code
  kMethodNotOffered = 8,    // login method unknown, or not available for the account or phase
  kCertificateRefused = 9,  // client certificate unknown, not of the CA, not the one of the prepare phase
  kSignatureRefused = 10,   // the client's signature does not verify or its envelope does not open
  kOutOfOrder = 11,         // a certificate step without the steps before it on this connection
  kTooManyPreLogins = 12,   // the account's pre-logins of the rate window are used up
};

// An answer to request: field 0 "NVX", 1 the function, 2 the phase, 3 "Y" or "N", 4 the reason,
// 5 the reason as text.
Record Answer(const Record &request, Reason reason, const std::string &text);

using FunctionHandler = Record (*)(ServerState &, ConnectionState &, const Record &request);
using LoginMethodHandler = Record (*)(ServerState &, ConnectionState &, const Record &request, int phase);

// The handler of a function number (the exact text of request field 3), or null.
FunctionHandler FindFunction(const std::string &function);
// The handler of a login method, or null.
LoginMethodHandler FindLoginMethod(int method);

// Answers one request (the server's whole work on a frame). Safe to call from many threads at once, each
// with a connection of its own.
Record Dispatch(ServerState &state, ConnectionState &connection, const Record &request);

}  // namespace sim

#endif  // NVX_SIM_DISPATCH_H
