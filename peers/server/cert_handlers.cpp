#include "cert_handlers.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "answers.h"
#include "cert_side.h"
#include "dispatch.h"
#include "function_5001.h"
#include "secrets.h"

namespace sim {

namespace pki = nvx::pki;

namespace {

constexpr int kCertificateMethod = 2;
constexpr char kNoServerCertificate[] = "-1000";
constexpr char kCertInfoKind[] = "X509";

using Stage = CertificateConversation::Stage;

// Lower-case hex of count random bytes.
std::string RandomHex(int count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : pki::RandomBytes(count)) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// The items of a '#' record (the signature record of request field 18).
std::vector<std::string> Items(const std::string &record) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= record.size()) {
    const size_t hash = record.find('#', start);
    if (hash == std::string::npos) {
      if (start < record.size()) items.push_back(record.substr(start));
      break;
    }
    items.push_back(record.substr(start, hash - start));
    start = hash + 1;
  }
  while (items.size() < 4) items.emplace_back();
  return items;
}

// The decimal text of an int, as the client's code is.
bool IsDecimalCode(const std::string &code) {
  size_t digits = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i == 0 && code[i] == '-') continue;
    if (code[i] < '0' || code[i] > '9') return false;
    ++digits;
  }
  return digits > 0;
}

// The descriptor of request field 22 names the login's certificate: "A,serial,,R" or "A,,detail,R" with
// A and R (from '#' on) of the certificate information sent in phase 1.
bool DescriptorNames(const CertificateConversation &c, const std::string &descriptor) {
  const size_t hash = c.certInfo.find('#');
  const std::string a = c.certInfo.substr(0, hash);
  const std::string r = hash == std::string::npos ? std::string() : c.certInfo.substr(hash);
  X509 *cert = c.clientCert.get();
  return descriptor == a + "," + pki::CertificateSerial(cert) + ",," + r ||
         descriptor == a + ",," + pki::CertificateDetail(cert) + "," + r;
}

// The mode-2 envelope the server answers with: the code followed by the payload, sealed for the client;
// the account's faults seal it for another certificate or with another code.
std::string ReplyEnvelope(CertificateSide &side, const Account &account, const CertificateConversation &c) {
  std::string code = c.code;
  X509 *recipient = c.clientCert.get();
  if (account.certFault == "envelope") recipient = ForeignCertificate(side);
  if (account.certFault == "code") {
    for (char &digit : code) {
      if (digit >= '0' && digit <= '9') digit = static_cast<char>('0' + (digit - '0' + 1) % 10);
    }
  }
  std::string envelope;
  if (recipient == nullptr || !pki::SealEnvelope(recipient, code + kEnvelopePayload, &envelope)) return std::string();
  return envelope;
}

// The account of a request that goes on from the prepare phase; null with the refusal when it is
// another account than the conversation's or locked.
Account *ContinuingAccount(ServerState &state, const CertificateConversation &c, const Record &request,
                           Record *refusal) {
  Account *account = state.accounts.Find(request.Get(field::kAccount));
  if (account == nullptr || account->name != c.account) {
    *refusal = Refused(state, request, kOutOfOrder, "not the account of this connection's certificate login");
    return nullptr;
  }
  std::string locked;
  std::unique_lock<std::mutex> held(account->mutex);
  if (LockedOut(*account, &locked)) {
    held.unlock();
    *refusal = Refused(state, request, kAccountLocked, locked);
    return nullptr;
  }
  return account;
}

// The last step of a phase 2 or 9 that went on without the account's mutex (the cryptography): with it
// held, the lock is checked again (another connection may have locked the account meanwhile) and the
// password, when there is one to check, compared. Null when both pass, else the refusal; a wrong
// password counts as a failed attempt. On acceptance the failure count is cleared.
std::unique_ptr<Record> Conclude(ServerState &state, Account &account, const Record &request,
                                 const std::string *password) {
  std::lock_guard<std::mutex> held(account.mutex);
  std::string locked;
  if (LockedOut(account, &locked)) return std::make_unique<Record>(Refused(state, request, kAccountLocked, locked));
  if (password != nullptr && !SameSecret(*password, account.password)) {
    return std::make_unique<Record>(
        FailedAttempt(state, account, request, kWrongCredentials, "wrong account or password"));
  }
  account.failures = 0;
  return nullptr;
}

// A failed attempt of account, counted under its mutex.
Record CountedFailure(ServerState &state, Account &account, const Record &request, Reason reason,
                      const std::string &text) {
  std::lock_guard<std::mutex> held(account.mutex);
  return FailedAttempt(state, account, request, reason, text);
}

// A request of another login method on a connection that a certificate login had claimed: the claim ends.
Record Forward(ServerState &state, ConnectionState &connection, const Record &request, int phase) {
  connection.claimedMethod = 0;
  connection.certificate.reset();
  const int method = ReadCount(request.Get(field::kMethod), 3);
  const LoginMethodHandler handler = method == kCertificateMethod ? nullptr : FindLoginMethod(method);
  if (handler == nullptr) {
    return Refused(state, request, kOutOfOrder, "no certificate login in progress on this connection");
  }
  return handler(state, connection, request, phase);
}

Record Prepare(ServerState &state, ConnectionState &connection, const Record &request) {
  Account *account = state.accounts.Find(request.Get(field::kAccount));
  if (account == nullptr) return Refused(state, request, kWrongCredentials, "wrong account or password");
  {
    std::string locked;
    std::unique_lock<std::mutex> held(account->mutex);
    if (LockedOut(*account, &locked)) {
      held.unlock();
      return Refused(state, request, kAccountLocked, locked);
    }
  }
  if (!account->certificateLogin) {
    return Refused(state, request, kMethodNotOffered, "certificate login not offered to this account");
  }
  CertificateSide *side = state.certificates.get();
  if (side == nullptr) return Refused(state, request, kMethodNotOffered, "no certificate side: nvx-sim runs without --pki");
  std::string challenge;
  if (!pki::ChallengeFromText(request.Get(field::kChallenge), &challenge)) {
    return Refused(state, request, kBadRequest, "no challenge (base64 of 8 bytes) in field 16");
  }

  auto c = std::make_shared<CertificateConversation>();
  c->account = account->name;
  c->mode = account->securityMode;
  c->detail = request.Get(field::kCertDetail);
  c->certInfo = std::string(kCertInfoKind) + "#" + RandomHex(4);
  static const pki::KnownClient kNoClient;
  const auto found = side->clients.find(account->clientName);
  const pki::KnownClient &client = found == side->clients.end() ? kNoClient : found->second;
  const bool withServerCert = c->mode != 0 && account->serverCert != "none";
  if (withServerCert && !side->hasCredentials) {
    return Refused(state, request, kMethodNotOffered, "the server has no certificate (no server.crt)");
  }
  if (!withServerCert && client.keyText.empty()) {
    return Refused(state, request, kMethodNotOffered, "no key text of client " + account->clientName);
  }

  // The proof: the challenge signed, or enciphered for the client's key text. The fault proves
  // something else.
  const std::string proved = account->certFault == "proof" ? challenge + "!" : challenge;
  std::string proof;
  if (withServerCert) {
    if (!pki::SignText(side->credentials.key.get(), proved, &proof)) proof.clear();
  } else {
    proof = pki::EncipherForKeyText(proved, client.keyText);
  }
  if (proof.empty()) return Refused(state, request, kBadRequest, "cannot make the proof");

  Record answer = Answer(request, kAccepted, "certificate prepare accepted");
  answer.Set(field::kProof, proof);
  answer.Set(field::kCertInfo, c->certInfo);
  answer.Set(field::kSecurityMode, std::to_string(c->mode));
  std::string said = "mode " + std::to_string(c->mode);
  if (c->mode == 0) {
    answer.Set(field::kServerCertStatus, kNoServerCertificate);
  } else {
    c->signSource = RandomHex(12);
    answer.Set(field::kSignSource, c->signSource);
    if (withServerCert) {
      answer.Set(field::kProofAlgorithm, std::to_string(pki::kAlgorithmSha256));
      answer.Set(field::kServerCertStatus, pki::CertificateFingerprint(side->credentials.certificate.get()) +
                                               (account->serverCert == "download" ? ",1" : ",0"));
    } else {
      answer.Set(field::kServerCertStatus, kNoServerCertificate);
    }
    said += withServerCert ? (account->serverCert == "download" ? ", server certificate offered for download"
                                                                 : ", server certificate named")
                           : ", no server certificate";
    // The client's certificate: one uploaded earlier, the known one, or an upload asked for.
    const pki::Certificate uploaded = UploadedCertificate(*side, account->name);
    X509 *known = nullptr;
    if (account->certState == "revoked") {
    } else if (uploaded != nullptr) {
      known = uploaded.get();
    } else if (account->certState == "known") {
      known = client.certificate.get();
    } else {
      c->uploadAsked = true;
    }
    std::string status = "0";
    if (!c->uploadAsked) {
      if (known != nullptr && pki::CertificateDetail(known) == c->detail) {
        status = pki::CertificateSerial(known);
        c->clientCert = ShareCertificate(known);
        said += ", client certificate known";
      } else {
        status = "-1";
        said += ", client certificate unknown";
      }
    } else {
      said += ", client certificate upload asked";
    }
    answer.Set(field::kClientCertStatus, status);
  }
  answer.Set(field::kReasonText, answer.Get(field::kReasonText) + ": " + said);
  connection.claimedMethod = kCertificateMethod;
  connection.certificate = c;
  return Reported(state, request, answer);
}

// Phase 2 and phase 9 after the mode-0 prepare: the password alone. The lock and the password are judged
// in one hold of the account's mutex: a guess answered after another connection locked the account is
// refused as locked, not judged.
Record PasswordOnly(ServerState &state, Account &account, CertificateConversation &c, const Record &request,
                    int phase) {
  {
    std::lock_guard<std::mutex> held(account.mutex);
    std::string locked;
    if (LockedOut(account, &locked)) return Refused(state, request, kAccountLocked, locked);
    if (!SameSecret(request.Get(field::kPassword), account.password)) {
      return FailedAttempt(state, account, request, kWrongCredentials, "wrong account or password");
    }
    if (phase == kPhaseLogin && (request.Get(field::kCode) != "0" || request.Get(field::kDescriptor) != "-1")) {
      return Refused(state, request, kBadRequest,
                     "a login without certificate carries 0 in field 18 and -1 in field 22");
    }
    account.failures = 0;
  }
  c.stage = Stage::kLoggedIn;
  return Reported(state, request,
                  Answer(request, kAccepted, phase == kPhaseLogin ? "login accepted" : "re-login accepted"));
}

// Phases 2 and 9 of modes 1 and 2: the client's signature of the sign source with its certificate, the
// descriptor, and the password (mode 1: field 7; mode 2: inside the envelope of phase 2). Mode 2 answers
// with an envelope for the client whose text begins with its code.
Record Signed(ServerState &state, Account &account, CertificateConversation &c, const Record &request, int phase) {
  CertificateSide &side = *state.certificates;
  if (c.clientCert == nullptr) {
    return Refused(state, request, kCertificateRefused,
                   c.uploadAsked ? "no client certificate: the upload asked for did not come" : "no client certificate");
  }
  const std::vector<std::string> items = Items(request.Get(field::kCode));
  const std::string &signature = items[0];
  // Phase 2 carries the signature's algorithm number in field 19; phase 9 the login method there, and the
  // signature of phase 2 again.
  const int algorithm = phase == kPhaseLogin ? ReadCount(request.Get(field::kMethod), 3) : c.algorithm;
  const bool signedHere = pki::VerifyText(c.clientCert.get(), c.signSource, signature, algorithm);
  if (phase == kPhaseLogin ? !signedHere : !(signedHere && SameSecret(signature, c.signature))) {
    return CountedFailure(state, account, request, kSignatureRefused,
                         phase == kPhaseLogin ? "the client's signature does not verify"
                                              : "re-login refused: not the signature of the last login");
  }
  if (!DescriptorNames(c, request.Get(field::kDescriptor))) {
    return Refused(state, request, kCertificateRefused, "the certificate descriptor names another certificate");
  }
  std::string password;  // the one to check: field 7, or in mode 2 phase 2 the envelope's
  bool checkPassword = c.mode != 2;
  if (c.mode != 2) {
    password = request.Get(field::kPassword);
  } else if (phase == kPhaseLogin) {
    if (!side.hasCredentials) {
      return Refused(state, request, kMethodNotOffered, "the server has no certificate to open the envelope with");
    }
    std::string plain;
    if (!pki::OpenEnvelope(side.credentials.key.get(), side.credentials.certificate.get(), items[1], &plain)) {
      return CountedFailure(state, account, request, kSignatureRefused, "the client's envelope does not open");
    }
    std::string code;
    if (!pki::SplitEnvelopeText(plain, ReadCount(items[3], 1), &code, &password) || !IsDecimalCode(code)) {
      std::fill(plain.begin(), plain.end(), '\0');
      return Refused(state, request, kBadRequest, "the envelope holds no code of the length in field 18");
    }
    std::fill(plain.begin(), plain.end(), '\0');
    checkPassword = true;
    c.code = code;
  }
  auto refusal = Conclude(state, account, request, checkPassword ? &password : nullptr);
  std::fill(password.begin(), password.end(), '\0');
  if (refusal) return *refusal;

  Record answer = Answer(request, kAccepted, phase == kPhaseLogin ? "login accepted" : "re-login accepted");
  if (c.mode == 2) {
    const std::string envelope = ReplyEnvelope(side, account, c);
    if (envelope.empty()) return Refused(state, request, kBadRequest, "cannot seal the answer's envelope");
    answer.Set(field::kProof, envelope);
  }
  c.stage = Stage::kLoggedIn;
  c.signature = signature;
  c.algorithm = algorithm;
  if (c.uploadedHere) KeepUploadedCertificate(side, account.name, c.clientCert.get());
  return Reported(state, request, answer);
}

}  // namespace

Record HandleCertificateLogin(ServerState &state, ConnectionState &connection, const Record &request, int phase) {
  const int method = ReadCount(request.Get(field::kMethod), 3);
  CertificateConversation *c = connection.certificate.get();
  if (phase == kPhasePrepare) {
    return method == kCertificateMethod ? Prepare(state, connection, request)
                                        : Forward(state, connection, request, phase);
  }
  // Phase 2 carries the signature's algorithm number (or 0) in field 19, phase 9 the method.
  const Stage wanted = phase == kPhaseLogin ? Stage::kPrepared : Stage::kLoggedIn;
  if (c == nullptr || c->stage != wanted) {
    if (phase == kPhaseReLogin ? method != kCertificateMethod : connection.claimedMethod == kCertificateMethod) {
      return Forward(state, connection, request, phase);
    }
    return Refused(state, request, phase == kPhaseLogin ? kOutOfOrder : kTokenRefused,
                   phase == kPhaseLogin ? "no certificate prepare on this connection"
                                        : "re-login refused: no certificate login on this connection");
  }
  Record refusal;
  Account *account = ContinuingAccount(state, *c, request, &refusal);
  if (account == nullptr) return refusal;
  if (c->mode == 0) return PasswordOnly(state, *account, *c, request, phase);
  return Signed(state, *account, *c, request, phase);
}

Record HandleCertificateUpload(ServerState &state, ConnectionState &connection, const Record &request) {
  CertificateConversation *c = connection.certificate.get();
  if (c == nullptr || c->stage != Stage::kPrepared || !c->uploadAsked ||
      request.Get(field::kAccount) != c->account) {
    return Refused(state, request, kOutOfOrder, "no upload asked on this connection");
  }
  const int count = ReadCount(request.Get(field::kPieceCount), 3);
  const int number = ReadCount(request.Get(field::kPieceNumber), 3);
  const std::string &piece = request.Get(field::kPiece);
  const bool fits = count >= 1 && count <= kMostUploadPieces && number == c->uploadNext &&
                    (c->uploadCount == 0 || count == c->uploadCount) && !piece.empty() &&
                    piece.size() <= kUploadPieceLength && (number == count || piece.size() == kUploadPieceLength);
  if (!fits) {
    c->uploadCount = 0;
    c->uploadNext = 1;
    c->uploadText.clear();
    return Refused(state, request, kOutOfOrder, "upload piece out of order or malformed");
  }
  c->uploadCount = count;
  c->uploadText += piece;
  ++c->uploadNext;
  const std::string progress = "piece " + std::to_string(number) + " of " + std::to_string(count);
  if (number < count) return Reported(state, request, Answer(request, kAccepted, progress));

  pki::Certificate cert = pki::ParseCertificateText(c->uploadText);
  c->uploadCount = 0;
  c->uploadNext = 1;
  c->uploadText.clear();
  if (cert == nullptr) return Refused(state, request, kCertificateRefused, "the uploaded certificate does not parse");
  if (pki::CheckIssuedBy(cert.get(), state.certificates->ca.get(), std::time(nullptr)) != pki::ChainCheck::kValid) {
    return Refused(state, request, kCertificateRefused, "the uploaded certificate is not a valid one of our CA");
  }
  if (pki::CertificateDetail(cert.get()) != c->detail) {
    return Refused(state, request, kCertificateRefused, "the uploaded certificate is not the one of the prepare phase");
  }
  c->clientCert = std::move(cert);
  c->uploadedHere = true;
  return Reported(state, request, Answer(request, kAccepted, progress + ": certificate received"));
}

Record HandleCertificateDownload(ServerState &state, ConnectionState &connection, const Record &request) {
  CertificateConversation *c = connection.certificate.get();
  if (c == nullptr) return Refused(state, request, kOutOfOrder, "no certificate login on this connection");
  CertificateSide &side = *state.certificates;
  const Account *account = state.accounts.Find(c->account);
  const std::string fault = account == nullptr ? std::string() : account->certFault;
  std::string text;
  if (fault == "cert-text") {
    text = pki::Base64("this is not a certificate");
  } else if (fault == "foreign-cert") {
    text = pki::CertificateText(ForeignCertificate(side));
  } else if (side.hasCredentials) {
    text = pki::CertificateText(side.credentials.certificate.get());
  }
  if (text.empty()) return Refused(state, request, kMethodNotOffered, "the server has no certificate to download");
  c->downloadPieces = pki::CutIntoPieces(text, kDownloadPieceLength);
  c->downloadNext = 0;
  const std::string count = std::to_string(c->downloadPieces.size());
  Record answer = Answer(request, kAccepted, "server certificate in " + count + " pieces");
  answer.Set(field::kDownloadPieces, count);
  return Reported(state, request, answer);
}

Record HandleNextPiece(ServerState &state, ConnectionState &connection, const Record &request) {
  // Field 3 of these answers carries the piece, not a status: a request with nothing to serve gets an
  // empty field 3 and the reason in fields 4 and 5.
  CertificateConversation *c = connection.certificate.get();
  Record answer;
  answer.Set(field::kAnswerTag, "NVX");
  answer.Set(field::kAnswerFunction, request.Get(field::kFunction));
  if (c == nullptr || c->downloadNext >= c->downloadPieces.size()) {
    answer.Set(field::kReason, std::to_string(static_cast<int>(kOutOfOrder)));
    answer.Set(field::kReasonText, "no download piece to serve");
  } else {
    const size_t number = ++c->downloadNext;
    answer.Set(field::kDownloadPiece, c->downloadPieces[number - 1]);
    answer.Set(field::kReason, "0");
    answer.Set(field::kReasonText,
               "piece " + std::to_string(number) + " of " + std::to_string(c->downloadPieces.size()));
  }
  if (state.sayAccepted || answer.Get(field::kReason) != "0") {
    state.Say(request.Get(field::kFunction).substr(0, 32) + " " + request.Get(field::kAccount).substr(0, 32) +
              " " + answer.Get(field::kReasonText));
  }
  return answer;
}

}  // namespace sim
