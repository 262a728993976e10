// The simulator's certificate side in process: requests handed to Dispatch as the transport would carry
// them, a PKI made here (the server's folder as nvx-pki lays it out), and the client's part played with
// nvx_pki. What the server must check and answer, and every refusal with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "cert_handlers.h"
#include "cert_side.h"
#include "dispatch.h"
#include "files.h"
#include "issue.h"
#include "server_side.h"
#include "tests/test_party.h"

namespace sim {
namespace {

namespace pki = nvx::pki;
namespace fs = std::filesystem;

using nvx::pki::test::Issue;
using nvx::pki::test::Party;

// One PKI for the whole file: a CA with the server and two clients, and another CA with a client.
struct World {
  // Members are initialized in the order they are declared, so each CA must stand before the
  // parties that take its address as their issuer.
  Party ca = Issue("Test CA", pki::Role::kCa, nullptr);
  Party server = Issue("nvx-sim", pki::Role::kServer, &ca);
  Party client = Issue("alice-client", pki::Role::kClient, &ca);
  Party other = Issue("other-client", pki::Role::kClient, &ca);
  Party otherCa = Issue("Other CA", pki::Role::kCa, nullptr);
  // Has the same name as client but another issuer, so a check that went by the name alone would
  // let it through.
  Party stranger = Issue("alice-client", pki::Role::kClient, &otherCa);
};

// The static local is made on the first call and kept for the process, so the keys and
// certificates are generated once. Tests share it and must not change it.
World &W() {
  static World w;
  return w;
}

// WriteFolder puts this in the client's proof key file with a newline after it; the unsigned proof
// is recomputed from the text without that newline.
constexpr char kKeyText[] = "key-text-of-alice-client-0123456";

// Each account stands for one situation. The options after the phone column set the mode, the
// state of the client's and the server's certificate, a deliberate fault and the client name.
// Coder has a typed code and no mode, so it has no certificate login.
const char kAccounts[] =
    "alice|alice-pw|||mode=1|client=alice-client\n"
    "zero|zero-pw|||mode=0|client=alice-client\n"
    "two|two-pw|||mode=2|client=alice-client\n"
    "none|none-pw|||mode=1|server=none|client=alice-client\n"
    "down|down-pw|||mode=1|server=download|client=alice-client\n"
    "up|up-pw|||mode=2|cert=upload|client=alice-client\n"
    "revoked|revoked-pw|||mode=1|cert=revoked|client=alice-client\n"
    "stranger|stranger-pw|||mode=1|client=other-client\n"
    "coder|coder-pw|481516||\n"
    "badtext|badtext-pw|||mode=1|server=download|fault=cert-text|client=alice-client\n"
    "foreign|foreign-pw|||mode=1|server=download|fault=foreign-cert|client=alice-client\n";

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the folder is loaded.
void Write(const fs::path &path, const std::string &bytes) { std::ofstream(path.string(), std::ios::binary) << bytes; }

class CertSide : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("nvx_sim_cert_" + std::to_string(::getpid()));
    WriteFolder();
    std::string error;
    ASSERT_TRUE(state.accounts.LoadText(kAccounts, &error)) << error;
    state.limits.lockAfter = 3;
    auto side = std::make_shared<CertificateSide>();
    // The accounts are passed in, so they have to be loaded before the certificate side.
    ASSERT_TRUE(LoadCertificateSide(folder.string(), state.accounts, side.get(), &error)) << error;
    state.certificates = side;
  }
  void TearDown() override { fs::remove_all(folder); }

  // The server's folder as nvx-pki lays it out, for the client alice-client (with its key text) and the
  // client other-client.
  void WriteFolder() {
    // Starts from an empty folder, because the last test calls this again after damaging or
    // removing files.
    fs::remove_all(folder);
    fs::create_directories(folder / "clients");
    Write(folder / "ca.crt", pki::CertificatePem(W().ca.cert.get()));
    Write(folder / "server.crt", pki::CertificatePem(W().server.cert.get()));
    Write(folder / "server.key", pki::PlainKeyPem(W().server.key.get()));
    Write(folder / "clients" / "alice-client.crt", pki::CertificatePem(W().client.cert.get()));
    // Only alice-client gets a key text; other-client has just a certificate.
    Write(folder / "clients" / "alice-client.proof.key", std::string(kKeyText) + "\n");
    Write(folder / "clients" / "other-client.crt", pki::CertificatePem(W().other.cert.get()));
  }

  // The connection keeps its progress between calls, as a certificate login needs. A test that
  // wants a clean start assigns a new ConnectionState first.
  Record Send(const Record &request) { return Dispatch(state, connection, request); }

  static Record Request(const std::string &account, const std::string &function, const std::string &password) {
    Record r;
    r.Set(0, "T");
    r.Set(field::kAccount, account);
    r.Set(2, "t");
    r.Set(field::kFunction, function);
    r.Set(field::kPassword, password);
    return r;
  }
  Record Phase(const std::string &account, const std::string &password, int phase, const std::string &method) {
    Record r = Request(account, "5001", password);
    r.Set(field::kPhase, std::to_string(phase));
    r.Set(field::kMethod, method);
    return r;
  }

  // Phase 1 with a fresh challenge and the client's details; the challenge as the client keeps it.
  Record Prepare(const std::string &account, X509 *presented = nullptr) {
    // Eight bytes, four letters and four control bytes, the length the server demands. None is
    // zero, since a string built from a literal would end there.
    challenge = "chal\x01\x02\x03\x04";
    // The password stays empty: a prepare is answered without one, and the password is judged in
    // phase 2.
    Record r = Phase(account, "", 1, "2");
    r.Set(field::kChallenge, pki::Base64(challenge));
    r.Set(field::kCertDetail, pki::CertificateDetail(presented != nullptr ? presented : W().client.cert.get()));
    return r;
  }

  // The descriptor naming cert after the prepare answer: "A,serial,,R" when field 35 named a serial,
  // "A,,details,R" after an upload.
  static std::string Descriptor(const Record &prepared, X509 *cert) {
    const std::string info = prepared.Get(field::kCertInfo);
    // Field 35 is split at '#', and the second part keeps the sign: "x#y" gives "x,serial,,#y", or
    // "x,,details,#y" after an upload. Without a '#' the substr from npos would throw.
    const size_t hash = info.find('#');
    if (prepared.Get(field::kClientCertStatus) != "0") {
      return info.substr(0, hash) + "," + pki::CertificateSerial(cert) + ",," + info.substr(hash);
    }
    return info.substr(0, hash) + ",," + pki::CertificateDetail(cert) + "," + info.substr(hash);
  }

  // Phase 2 of mode 1 or 2 as the engine builds it, signed with key.
  Record Login(const std::string &account, const std::string &password, const Record &prepared, EVP_PKEY *key,
               int mode, const std::string &envelope = "", int codeLength = 0) {
    std::string signature;
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_TRUE(pki::SignText(key, prepared.Get(field::kSignSource), &signature));
    lastSignature = signature;
    // In mode 2 the password travels inside the envelope, so the field is empty. The method is 1
    // here although the prepare said 2; the request reaches the certificate handler because the
    // prepare claimed the connection.
    Record r = Phase(account, mode == 2 ? "" : password, 2, "1");
    // Mode 1 gives "signature##2##"; mode 2 with an eight-digit code gives
    // "signature#envelope#2#8#".
    r.Set(field::kCode, signature + "#" + envelope + "#2#" + (mode == 2 ? std::to_string(codeLength) : "") + "#");
    // Names the client's certificate whatever key signed, so a test with another key differs in
    // the signature alone.
    r.Set(field::kDescriptor, Descriptor(prepared, W().client.cert.get()));
    return r;
  }
  // The client's envelope text for the server: code and password, sealed.
  static std::string Sealed(const std::string &text) {
    std::string envelope;
    // Sealed for the server's certificate, so it takes the server's key to open it.
    EXPECT_TRUE(pki::SealEnvelope(W().server.cert.get(), text, &envelope));
    return envelope;
  }

  fs::path folder;
  ServerState state;
  ConnectionState connection;
  std::string challenge;
  std::string lastSignature;
};

TEST_F(CertSide, PrepareAnswersEachModeAndCertificateState) {
  const std::string fingerprint = pki::CertificateFingerprint(W().server.cert.get());
  const std::string serial = pki::CertificateSerial(W().client.cert.get());
  struct Case {
    const char *account;
    const char *mode;
    std::string serverStatus;
    std::string clientStatus;
    bool signedProof;
  };
  // The server status is the fingerprint with 0 when the certificate is present, with 1 when it is
  // to be downloaded, and -1000 when there is none. The client status is the serial of a known
  // certificate, 0 when an upload is wanted, -1 when it is revoked or not the one on file, and
  // empty in mode 0.
  const Case cases[] = {
      {"alice", "1", fingerprint + ",0", serial, true},
      {"down", "1", fingerprint + ",1", serial, true},
      {"none", "1", "-1000", serial, false},
      {"up", "2", fingerprint + ",0", "0", true},
      {"revoked", "1", fingerprint + ",0", "-1", true},
      {"stranger", "1", fingerprint + ",0", "-1", true},  // the server knows another certificate
      {"zero", "0", "-1000", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.account);
    // The seven prepares share one connection, so each must replace whatever the one before it
    // left there.
    const Record a = Send(Prepare(c.account));
    ASSERT_EQ(a.Get(field::kStatus), "Y") << a.Text();
    EXPECT_EQ(a.Get(field::kSecurityMode), c.mode);
    EXPECT_EQ(a.Get(field::kServerCertStatus), c.serverStatus);
    EXPECT_EQ(a.Get(field::kClientCertStatus), c.clientStatus);
    const std::string proof = a.Get(field::kProof);
    ASSERT_LE(proof.size(), 255u) << "the engine keeps 255 characters of field 31";
    if (c.signedProof) {
      EXPECT_EQ(a.Get(field::kProofAlgorithm), "1");
      EXPECT_TRUE(pki::VerifyText(W().server.cert.get(), challenge, proof, 1));
    } else {
      std::string bytes;
      ASSERT_TRUE(pki::FromBase64(proof, &bytes));
      // The proof begins with its initialization vector. Taking those bytes from the answer and
      // enciphering the challenge again must give the same text, which checks the key text and the
      // challenge together.
      EXPECT_EQ(proof, pki::EncipherForKeyTextWithIv(challenge, kKeyText, bytes.substr(0, pki::kProofIvSize)));
    }
    const std::string source = a.Get(field::kSignSource);
    EXPECT_LE(source.size(), 31u);
    // There is a text to sign in every mode but 0, where the login carries no signature.
    EXPECT_EQ(source.empty(), std::string(c.mode) == "0");
    const std::string info = a.Get(field::kCertInfo);
    EXPECT_LE(info.size(), 15u);
    EXPECT_NE(info.find('#'), std::string::npos);
    // The claim routes the next 5001 request here, whatever its method field says.
    EXPECT_EQ(connection.claimedMethod, 2);
  }
}

TEST_F(CertSide, PrepareRefusesWhatItCannotServe) {
  struct Case {
    const char *name;
    Record request;
    const char *reason;
  };
  Record noChallenge = Prepare("alice");
  // Only the challenge is changed on a complete prepare, so the refusal can have no other cause.
  noChallenge.Set(field::kChallenge, "c2hvcnQ=");
  const Case cases[] = {
      {"unknown account", Prepare("nobody"), "3"},
      {"an account without a mode", Prepare("coder"), "8"},
      {"a challenge that is not 8 bytes", noChallenge, "1"},
  };
  for (const Case &c : cases) {
    const Record a = Send(c.request);
    EXPECT_EQ(a.Get(field::kStatus), "N") << c.name;
    EXPECT_EQ(a.Get(field::kReason), c.reason) << c.name << ": " << a.Text();
  }
  // A state whose certificates pointer is null refuses with the same reason as an account without
  // a mode.
  ServerState bare;
  std::string error;
  ASSERT_TRUE(bare.accounts.LoadText(kAccounts, &error));
  ConnectionState fresh;
  EXPECT_EQ(Dispatch(bare, fresh, Prepare("alice")).Get(field::kReason), "8") << "without --pki";
}

TEST_F(CertSide, Mode1LoginChecksSignatureDescriptorAndPassword) {
  struct Case {
    const char *name;
    std::string password;
    bool otherKey;
    bool otherSource;
    bool otherDescriptor;
    const char *reason;
  };
  // Each refused case spoils one thing, so the reason shows which check caught it: 10 for the
  // signature, 9 for the descriptor, 3 for the password.
  const Case cases[] = {
      {"accepted", "alice-pw", false, false, false, "0"},
      {"signed by another key", "alice-pw", true, false, false, "10"},
      {"another text signed", "alice-pw", false, true, false, "10"},
      {"a descriptor naming another certificate", "alice-pw", false, false, true, "9"},
      {"a wrong password", "not-alice-pw", false, false, false, "3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    connection = ConnectionState();
    Record prepared = Send(Prepare("alice"));
    // Changes the test's copy of the answer before it is signed; the server still compares with
    // the text it sent.
    if (c.otherSource) prepared.Set(field::kSignSource, "not what the server sent");
    Record login = Login("alice", c.password, prepared, (c.otherKey ? W().other : W().client).key.get(), 1);
    // Set after Login has signed, so the signature stays right and only the descriptor is wrong.
    if (c.otherDescriptor) login.Set(field::kDescriptor, Descriptor(prepared, W().other.cert.get()));
    const Record a = Send(login);
    EXPECT_EQ(a.Get(field::kReason), c.reason) << a.Text();
    EXPECT_EQ(a.Get(field::kStatus), std::string(c.reason) == "0" ? "Y" : "N");
    // Four of the five cases are refused and the limit is 3; without the reset a later case could
    // be answered with the lock's reason 6.
    state.accounts.Find("alice")->failures = 0;
  }
}

TEST_F(CertSide, Mode2OpensTheEnvelopeChecksThePasswordAndSealsTheCode) {
  struct Case {
    const char *name;
    std::string envelope;
    int codeLength;
    const char *reason;
  };
  // The code length says where the code ends: "12345678two-pw" with 8 is the code 12345678 and the
  // password two-pw. "1234" is shorter than the 8 announced, which is a malformed request and not
  // a wrong password.
  const Case cases[] = {
      {"a wrong password inside", Sealed("12345678not-two-pw"), 8, "3"},
      {"an envelope for another certificate", "", 8, "10"},
      {"garbage", "bm90IGFuIGVudmVsb3Bl", 8, "10"},
      {"a code length beyond the text", Sealed("1234"), 8, "1"},
      {"a code that is no number", Sealed("12ab5678two-pw"), 8, "1"},
      {"accepted", Sealed("12345678two-pw"), 8, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    connection = ConnectionState();
    const Record prepared = Send(Prepare("two"));
    std::string envelope = c.envelope;
    // An empty envelope in the table means one sealed here for other-client's certificate, which
    // the server's key cannot open.
    if (envelope.empty()) {
      ASSERT_TRUE(pki::SealEnvelope(W().other.cert.get(), "12345678two-pw", &envelope));
    }
    // Login ignores the password argument in mode 2, so the one in the envelope decides.
    const Record a = Send(Login("two", "two-pw", prepared, W().client.key.get(), 2, envelope, c.codeLength));
    EXPECT_EQ(a.Get(field::kReason), c.reason) << a.Text();
    state.accounts.Find("two")->failures = 0;
    if (std::string(c.reason) != "0") continue;
    std::string opened;
    // The answer is sealed the other way round, for the client's certificate, and carries the code
    // back in front of the payload.
    ASSERT_TRUE(pki::OpenEnvelope(W().client.key.get(), W().client.cert.get(), a.Get(field::kProof), &opened));
    EXPECT_EQ(opened, std::string("12345678") + kEnvelopePayload);
    // 1023 characters leave room for the terminating zero in 1024 bytes.
    ASSERT_LE(a.Text().size(), 1023u) << "the answer fits the host's 1024 bytes";
  }
}

TEST_F(CertSide, ShortReLoginNeedsTheSignatureOfTheLastLogin) {
  const Record prepared = Send(Prepare("two"));
  // "4242two-pw" with length 4 is the code 4242 and the password two-pw.
  ASSERT_EQ(Send(Login("two", "", prepared, W().client.key.get(), 2, Sealed("4242two-pw"), 4)).Get(field::kStatus),
            "Y");
  const std::string signature = lastSignature;
  const auto relogin = [&](const std::string &sig) {
    Record r = Phase("two", "", 9, "2");
    // The short form has no envelope, so the field is "signature#2#4#", one part fewer than at the
    // login.
    r.Set(field::kCode, sig + "#2#4#");
    r.Set(field::kDescriptor, Descriptor(prepared, W().client.cert.get()));
    return r;
  };
  const Record a = Send(relogin(signature));
  ASSERT_EQ(a.Get(field::kStatus), "Y") << a.Text();
  std::string opened;
  ASSERT_TRUE(pki::OpenEnvelope(W().client.key.get(), W().client.cert.get(), a.Get(field::kProof), &opened));
  EXPECT_EQ(opened, std::string("4242") + kEnvelopePayload) << "the code of the login, sealed again";

  std::string another;  // a valid signature of the same text, but not the login's
  // The check relies on SignText giving different bytes each time for the same key and text. A
  // server that merely verified the signature would accept this one.
  ASSERT_TRUE(pki::SignText(W().client.key.get(), prepared.Get(field::kSignSource), &another));
  EXPECT_EQ(Send(relogin(another)).Get(field::kReason), "10");
  ConnectionState elsewhere;
  // The server state and the request are the same as before; only the connection is new, so the
  // login is remembered per connection.
  EXPECT_EQ(Dispatch(state, elsewhere, relogin(signature)).Get(field::kReason), "7")
      << "another connection has no login to re-log in on";
}

TEST_F(CertSide, UploadTakesPiecesInOrderAndOnlyACertificateOfThePrepare) {
  // Sends the text in pieces numbered from 1 and returns the last answer. The skip is an index
  // from 0: 1 leaves out the second piece, so piece 3 follows piece 1, and -1 leaves out none.
  const auto upload = [&](const std::string &text, int pieceSize, int skip) {
    const std::vector<std::string> pieces = pki::CutIntoPieces(text, static_cast<size_t>(pieceSize));
    Record last;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (static_cast<int>(i) == skip) continue;
      Record r = Request("up", "5492", "");
      r.Set(field::kPieceCount, std::to_string(pieces.size()));
      r.Set(field::kPieceNumber, std::to_string(i + 1));
      r.Set(field::kPiece, pieces[i]);
      last = Send(r);
      // Stops at the first refusal, so its reason is returned and not the answer to a later piece.
      if (last.Get(field::kStatus) != "Y") break;
    }
    return last;
  };
  const std::string good = pki::CertificateText(W().client.cert.get());
  struct Case {
    const char *name;
    std::string text;
    int pieceSize;
    int skip;
    const char *reason;
  };
  // Reason 11 is for pieces that break the transfer's rules, 9 for a text that arrived whole but
  // is not the certificate wanted. Only the last piece may be shorter than 128.
  const Case cases[] = {
      {"a piece left out", good, 128, 1, "11"},
      {"pieces longer than 128", good, 200, -1, "11"},
      {"pieces shorter than 128 before the last", good, 100, -1, "11"},
      {"a text that is no certificate", pki::Base64("not a certificate at all"), 128, -1, "9"},
      {"a certificate of another CA", pki::CertificateText(W().stranger.cert.get()), 128, -1, "9"},
      {"another certificate than the prepare's", pki::CertificateText(W().other.cert.get()), 128, -1, "9"},
      {"the client's certificate", good, 128, -1, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    connection = ConnectionState();
    // The upload is open only after a prepare answered with 0, and each case needs its own.
    ASSERT_EQ(Send(Prepare("up")).Get(field::kClientCertStatus), "0");
    EXPECT_EQ(upload(c.text, c.pieceSize, c.skip).Get(field::kReason), c.reason);
  }
  // The upload accepted, the login with it: from now on the server knows the certificate.
  const Record prepared = Send(Prepare("up"));
  // The last case above already uploaded this certificate, but without a login. That it is taken
  // again shows that the upload alone does not make it known to the server.
  ASSERT_EQ(upload(good, 128, -1).Get(field::kStatus), "Y");
  // "7up-pw" with length 1 is the code 7 and the password up-pw.
  ASSERT_EQ(Send(Login("up", "", prepared, W().client.key.get(), 2, Sealed("7up-pw"), 1)).Get(field::kStatus), "Y");
  connection = ConnectionState();
  EXPECT_EQ(Send(Prepare("up")).Get(field::kClientCertStatus), pki::CertificateSerial(W().client.cert.get()));
  EXPECT_EQ(upload(good, 128, -1).Get(field::kReason), "11") << "no upload asked any more";

  connection = ConnectionState();
  const Record unasked = Send(Prepare("alice"));
  ASSERT_EQ(unasked.Get(field::kStatus), "Y");
  Record r = Request("alice", "5492", "alice-pw");
  r.Set(field::kPieceCount, "1");
  r.Set(field::kPieceNumber, "1");
  r.Set(field::kPiece, "AAAA");
  // Alice's certificate is on file, so no upload was asked for, and the piece is refused with 11
  // and not judged as a certificate.
  EXPECT_EQ(Send(r).Get(field::kReason), "11");
}

TEST_F(CertSide, DownloadServesThePiecesThenNothing) {
  struct Case {
    const char *account;
    std::string text;
  };
  const Case cases[] = {
      {"down", pki::CertificateText(W().server.cert.get())},
      {"badtext", pki::Base64("this is not a certificate")},
      {"foreign", ""},  // a certificate of another CA, made by the server
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.account);
    connection = ConnectionState();
    ASSERT_EQ(Send(Prepare(c.account)).Get(field::kStatus), "Y");
    // 5493 answers with the number of pieces; each function 0 request after it on the same
    // connection fetches the next one.
    const Record first = Send(Request(c.account, "5493", ""));
    ASSERT_EQ(first.Get(field::kStatus), "Y") << first.Text();
    const int count = std::stoi(first.Get(field::kDownloadPieces));
    std::string joined;
    for (int i = 0; i < count; ++i) {
      const std::string piece = Send(Request(c.account, "0", "")).Get(field::kDownloadPiece);
      EXPECT_LE(piece.size(), kDownloadPieceLength);
      joined += piece;
    }
    // Asking once more than the count gives an empty piece and must not start again from the
    // first.
    EXPECT_EQ(Send(Request(c.account, "0", "")).Get(field::kDownloadPiece), "") << "nothing after the last piece";
    if (!c.text.empty()) {
      EXPECT_EQ(joined, c.text);
    } else {
      pki::Certificate cert = pki::ParseCertificateText(joined);
      ASSERT_NE(cert, nullptr);
      // The foreign certificate must parse and fail only on its issuer, or the case would be no
      // different from badtext.
      EXPECT_EQ(pki::CheckIssuedBy(cert.get(), W().ca.cert.get(), std::time(nullptr)), pki::ChainCheck::kNotIssued);
    }
  }
  ConnectionState fresh;
  // Without a prepare on the connection there is no download to start.
  EXPECT_EQ(Dispatch(state, fresh, Request("down", "5493", "")).Get(field::kReason), "11");
}

TEST_F(CertSide, WrongAttemptsCountTowardsTheLock) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // A new prepare precedes each attempt and must neither clear the count nor be refused early:
    // the account stays open until the third wrong password, and the fourth prepare finds it
    // locked.
    const Record prepared = Send(Prepare("alice"));
    ASSERT_EQ(prepared.Get(field::kStatus), "Y") << "attempt " << attempt;
    EXPECT_EQ(Send(Login("alice", "wrong", prepared, W().client.key.get(), 1)).Get(field::kReason), "3");
  }
  EXPECT_EQ(Send(Prepare("alice")).Get(field::kReason), "6") << "locked after --lock-after wrong attempts";
}

TEST_F(CertSide, AnotherMethodOnAClaimedConnectionGoesToItsOwnHandler) {
  const Record prepared = Send(Prepare("alice"));
  ASSERT_EQ(Send(Login("alice", "alice-pw", prepared, W().client.key.get(), 1)).Get(field::kStatus), "Y");
  // A code login (method 1, phase 2) on the same connection, after the certificate login.
  Record code = Phase("coder", "coder-pw", 2, "1");
  // Method 1 in phase 2 is also what the certificate login just sent, so the claim left by the
  // prepare must not catch this request.
  code.Set(field::kCode, "481516");
  const Record a = Send(code);
  EXPECT_EQ(a.Get(field::kStatus), "Y") << a.Text();
  EXPECT_EQ(a.Get(field::kAnswerToken).size(), 15u);
  // The claim is dropped, so later requests go by their own method field again.
  EXPECT_EQ(connection.claimedMethod, 0);
}

TEST_F(CertSide, Mode0LogsInWithThePasswordAlone) {
  Record prepared = Send(Prepare("zero"));
  ASSERT_EQ(prepared.Get(field::kStatus), "Y");
  Record login = Phase("zero", "zero-pw", 2, "0");
  // Mode 0 has no signature and no certificate to name, and the password travels in its own field.
  login.Set(field::kCode, "0");
  login.Set(field::kDescriptor, "-1");
  EXPECT_EQ(Send(login).Get(field::kStatus), "Y");
  Record again = Phase("zero", "zero-pw", 9, "2");
  again.Set(field::kDescriptor, Descriptor(prepared, W().client.cert.get()));
  EXPECT_EQ(Send(again).Get(field::kStatus), "Y");
  again.Set(field::kPassword, "not-zero-pw");
  // The re-login judges the password again; the accepted login on this connection is not enough.
  EXPECT_EQ(Send(again).Get(field::kReason), "3");
}

// Parallel guessing of a mode-0 password, as of a typed code (account_lock_test.cpp): connections
// prepared while the account was open all guess at once; exactly --lock-after guesses are judged wrong,
// every other one finds the account locked. Each round starts on an open account.
TEST_F(CertSide, ParallelWrongMode0PasswordsLockAfterExactlyTheLimit) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  Account &zero = *state.accounts.Find("zero");
  for (int round = 0; round < kRounds; ++round) {
    {
      // Held for this block only: the handlers lock the same mutex, so keeping it across Dispatch
      // would block for good.
      std::lock_guard<std::mutex> held(zero.mutex);
      zero.lockedUntil = Clock::time_point{};
      zero.failures = 0;
    }
    std::vector<ConnectionState> connections(kThreads);
    // All connections are prepared before the first guess, because a locked account would refuse
    // the prepare.
    for (ConnectionState &c : connections) ASSERT_EQ(Dispatch(state, c, Prepare("zero")).Get(field::kStatus), "Y");
    Record guess = Phase("zero", "not-zero-pw", 2, "0");
    guess.Set(field::kCode, "0");
    guess.Set(field::kDescriptor, "-1");
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::atomic<int> locked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread reports in and waits for all sixteen, so that the guesses fall together and
        // not one after another as the threads start.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // Each thread uses its own element of the vector, which does not change size while they
        // run.
        const std::string reason = Dispatch(state, connections[static_cast<size_t>(t)], guess).Get(field::kReason);
        if (reason == "3") ++wrong;
        if (reason == "6") ++locked;
      });
    }
    for (auto &t : threads) t.join();
    ASSERT_EQ(wrong.load(), state.limits.lockAfter) << "round " << round << ": guesses judged after the lock";
    // With a limit of 3, 13 of the 16 guesses must meet the lock. Twenty rounds give a race more
    // than one chance to show.
    ASSERT_EQ(locked.load(), kThreads - state.limits.lockAfter) << "round " << round;
  }
}

TEST_F(CertSide, PasswordChangeNeedsTheCurrentPassword) {
  // One request is reused and changed field by field. A password change needs no prepare and no
  // certificate.
  Record change = Request("alice", "5002", "not-alice-pw");
  change.Set(field::kNewPassword, "alice-pw-2");
  EXPECT_EQ(Send(change).Get(field::kReason), "3");
  EXPECT_EQ(state.accounts.Find("alice")->failures, 1);
  change.Set(field::kPassword, "alice-pw");
  change.Set(field::kNewPassword, "");
  // The current password is right here, so reason 1 is about the empty new one.
  EXPECT_EQ(Send(change).Get(field::kReason), "1");
  change.Set(field::kNewPassword, "alice-pw-2");
  EXPECT_EQ(Send(change).Get(field::kStatus), "Y");
  EXPECT_EQ(state.accounts.Find("alice")->password, "alice-pw-2");
  // The same request again: its current password is the one just replaced, so it counts as wrong.
  EXPECT_EQ(Send(change).Get(field::kReason), "3") << "the old password no longer counts";
}

TEST(CertAccounts, CertificateColumnsAreChecked) {
  struct Case {
    const char *line;
    bool ok;
  };
  // A client name may contain dots and dashes, as c-1.x does, but not begin with a dot or hold a
  // slash, since it is used as a file name in the clients folder.
  const Case cases[] = {
      {"a|pw|||mode=2|cert=upload|server=download|client=c-1.x|fault=code", true},
      {"a|pw|||mode=3", false},
      {"a|pw|||mode=one", false},
      {"a|pw|||mode=1|cert=maybe", false},
      {"a|pw|||mode=1|server=elsewhere", false},
      {"a|pw|||mode=1|fault=all", false},
      {"a|pw|||mode=1|client=../etc", false},
      {"a|pw|||mode=1|client=.hidden", false},
  };
  for (const Case &c : cases) {
    // A new book for each case, so one line's account cannot affect the next.
    AccountBook book;
    std::string error;
    EXPECT_EQ(book.LoadText(c.line, &error), c.ok) << c.line << ": " << error;
  }
  AccountBook book;
  std::string error;
  // Checks the defaults: with only a mode given, the client name is the account's own, its
  // certificate is known and the server's is present. Without a mode there is no certificate
  // login.
  ASSERT_TRUE(book.LoadText("a|pw|||mode=0\nb|pw|1|", &error));
  EXPECT_TRUE(book.Find("a")->certificateLogin);
  EXPECT_EQ(book.Find("a")->clientName, "a");
  EXPECT_EQ(book.Find("a")->certState, "known");
  EXPECT_EQ(book.Find("a")->serverCert, "present");
  EXPECT_FALSE(book.Find("b")->certificateLogin);
}

TEST_F(CertSide, TheFolderMustHoldTheCaAndWholeFiles) {
  struct Case {
    const char *name;
    const char *file;
    const char *bytes;  // null: removed
  };
  const Case cases[] = {
      {"no ca.crt", "ca.crt", nullptr},
      {"a client certificate that does not parse", "clients/alice-client.crt", "junk"},
      {"server.crt without server.key", "server.key", nullptr},
  };
  for (const Case &c : cases) {
    // Restores the folder first, so each case has one defect and not those of the earlier cases as
    // well.
    WriteFolder();
    if (c.bytes == nullptr) {
      fs::remove(folder / c.file);
    } else {
      Write(folder / c.file, c.bytes);
    }
    CertificateSide side;
    std::string why;
    EXPECT_FALSE(LoadCertificateSide(folder.string(), state.accounts, &side, &why)) << c.name;
    EXPECT_FALSE(why.empty());
  }
  WriteFolder();
  fs::remove(folder / "server.crt");
  fs::remove(folder / "server.key");
  CertificateSide side;
  std::string why;
  // Having neither server.crt nor server.key is allowed and leaves the side without credentials; a
  // certificate without its key is an error.
  EXPECT_TRUE(LoadCertificateSide(folder.string(), state.accounts, &side, &why)) << why;
  EXPECT_FALSE(side.hasCredentials);
}

}  // namespace
}  // namespace sim
