// The certificate login method (login method 2 of function 5001: phase 1 prepare, 2 login, 9 re-login),
// the certificate transfers (function 5492 upload, 5493 download and its continuation "0"), and the
// login password change (function 5002) that a host may run between a login and a re-login.
// README.md says what each checks and answers.
#ifndef NVX_SIM_CERT_HANDLERS_H
#define NVX_SIM_CERT_HANDLERS_H

#include "record.h"
#include "server_state.h"

namespace sim {

Record HandleCertificateLogin(ServerState &state, ConnectionState &connection, const Record &request, int phase);
Record HandleCertificateUpload(ServerState &state, ConnectionState &connection, const Record &request);
Record HandleCertificateDownload(ServerState &state, ConnectionState &connection, const Record &request);
Record HandleNextPiece(ServerState &state, ConnectionState &connection, const Record &request);

// Sizes of the transfers.
constexpr size_t kUploadPieceLength = 128;  // what the client sends in one piece (the last may be shorter)
constexpr int kMostUploadPieces = 16;       // 2047 characters at most
constexpr size_t kDownloadPieceLength = 512;  // what the server sends in one piece (the client takes 1023)

// The payload the server seals after the code in its mode-2 envelope.
constexpr char kEnvelopePayload[] = "welcome";

}  // namespace sim

#endif  // NVX_SIM_CERT_HANDLERS_H
