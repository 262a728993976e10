// The simulator's certificate side: what the server holds for the certificate login method (its
// credentials and what it knows of its clients, from the PKI folder that nvx-pki made, laid out as in
// peers/pki/files.h), and the progress of one certificate login on a connection.
#ifndef NVX_SIM_CERT_SIDE_H
#define NVX_SIM_CERT_SIDE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "accounts.h"
#include "server_side.h"

namespace sim {

struct CertificateSide {
  std::string folder;
  // server.crt, server.key and ca.crt. Without server.crt the server has no certificate: accounts with
  // server=none still log in (the server proves itself by the key text), the others are refused.
  bool hasCredentials = false;
  nvx::pki::ServerCredentials credentials;
  nvx::pki::Certificate ca;  // ca.crt, also without server.crt
  // clients/<name>.crt and clients/<name>.proof.key of every account's client, read at start.
  std::map<std::string, nvx::pki::KnownClient> clients;
  // Guards what changes while the server runs: uploaded and the foreign certificate. The rest is read
  // only after loading.
  std::mutex mutex;
  // Client certificates uploaded (function 5492) and then logged in with, by account: from then on the
  // server knows them.
  std::map<std::string, nvx::pki::Certificate> uploaded;
  // A server certificate of another CA, made on first need (faults envelope and foreign-cert).
  nvx::pki::PrivateKey foreignKey;
  nvx::pki::Certificate foreign;
};

// Reads the folder for every account with a "mode" column. False with the reason when ca.crt is missing,
// a file does not parse, or server.crt is there without a matching server.key.
bool LoadCertificateSide(const std::string &folder, AccountBook &accounts, CertificateSide *side, std::string *why);

// The certificate another CA issued, made once (null when it cannot be made). Safe from any thread.
X509 *ForeignCertificate(CertificateSide &side);

// The certificate uploaded and logged in with by account, shared, or null. Safe from any thread.
nvx::pki::Certificate UploadedCertificate(CertificateSide &side, const std::string &account);
// Keeps cert as the one uploaded and logged in with by account. Safe from any thread.
void KeepUploadedCertificate(CertificateSide &side, const std::string &account, X509 *cert);

// A second owner of a certificate.
nvx::pki::Certificate ShareCertificate(X509 *cert);

// One certificate login as the connection carries it from request to request: the prepare phase sets
// it up, the transfers and the login phase go on from it, and an accepted login keeps what the short
// re-login (phase 9) checks.
struct CertificateConversation {
  enum class Stage { kPrepared, kLoggedIn };
  Stage stage = Stage::kPrepared;
  std::string account;
  int mode = 0;
  std::string detail;        // request field 17 of the prepare phase
  std::string signSource;    // answer field 33: what the client signs
  std::string certInfo;      // answer field 39: A#R of the certificate descriptor
  bool uploadAsked = false;  // answer field 35 was "0"
  nvx::pki::Certificate clientCert;  // the known certificate, or the one uploaded on this connection
  bool uploadedHere = false;

  // Upload (5492) in progress: the piece count of the first piece, the number of the next, the text.
  int uploadCount = 0;
  int uploadNext = 1;
  std::string uploadText;

  // Download (5493) in progress: the pieces still to serve.
  std::vector<std::string> downloadPieces;
  size_t downloadNext = 0;

  // The accepted login: its signature and algorithm (the short re-login sends the signature again) and,
  // in mode 2, its code.
  std::string signature;
  int algorithm = 0;
  std::string code;
};

}  // namespace sim

#endif  // NVX_SIM_CERT_SIDE_H
