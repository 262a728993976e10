// nvx-sim's request handling in process, through its dispatch: sequences of requests on two connections
// of one server, each decoded from the input as a client would build it (functions 5001 in phases 1, 2
// and 9 of every method, 5492, 5493, 0 and 5002; right, wrong and fuzzed passwords, codes, tokens,
// signatures, envelopes and certificate pieces) and then mutated. The harness knows every secret, so it
// is also the oracle: no account is logged in, re-logged in or has its password changed without the
// right password, code or token, and, for the certificate method, a signature that the account's own
// client key made (and in mode 2 an envelope sealed with the right password); no request lifts a lock.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts.h"
#include "cert_side.h"
#include "dispatch.h"
#include "fuzz_support.h"
#include "issue.h"
#include "pki.h"
#include "record.h"
#include "server_side.h"
#include "secrets.h"
#include "server_state.h"
#include "tests/test_party.h"

namespace {

namespace pki = nvx::pki;
namespace fs = std::filesystem;

using nvx::pki::test::Party;

// The PKI of the whole run: a CA with the server and the accounts' client, and a client of another CA.
struct World : pki::test::World {
  World() : pki::test::World("alice-client", "alice-client", pki::Role::kClient) {}
  std::string folder;
  std::shared_ptr<sim::CertificateSide> side;
};

World &W() {
  static World *w = new World;
  return *w;
}

constexpr char kKeyText[] = "key-text-of-alice-client-0123456";

const char kAccounts[] =
    "alice|alice-pw|||mode=1|client=alice-client\n"
    "zero|zero-pw|||mode=0|client=alice-client\n"
    "two|two-pw|||mode=2|client=alice-client\n"
    "none|none-pw|||mode=1|server=none|client=alice-client\n"
    "down|down-pw|||mode=1|server=download|client=alice-client\n"
    "up|up-pw|||mode=2|cert=upload|client=alice-client\n"
    "revoked|revoked-pw|||mode=1|cert=revoked|client=alice-client\n"
    "coder|coder-pw|481516||\n"
    "texter|texter-pw||13800138000|\n"
    "both|both-pw|2718|13900139000|\n";

const std::vector<std::string> kNames = {"alice", "zero", "two", "none", "down", "up",
                                         "revoked", "coder", "texter", "both", "nobody", ""};

void Write(const fs::path &path, const std::string &bytes) { std::ofstream(path.string(), std::ios::binary) << bytes; }

// What the harness made on purpose: signatures by the accounts' client key, envelopes sealed with an
// account's right password.
struct Made {
  std::set<std::string> genuineSignatures;
  std::set<std::string> rightEnvelopes;
};

const std::vector<std::string> &Pool() {
  static const std::vector<std::string> pool = {"Y", "N", "1", "2", "9", "0", "-1", "5001", "5492", "5493", "5002",
                                                "#", "##", "|", ",", "alice", "alice-pw", "481516", "-1000"};
  return pool;
}

// A request as a client builds it for the connection's state, fields then mutated by the input.
std::string BuildRequest(fuzz::Input &in, sim::ServerState &state, sim::ConnectionState &connection, Made &made) {
  World &w = W();
  sim::CertificateConversation *c = connection.certificate.get();
  // Mostly a client that goes on with the certificate login under way on this connection: the same
  // account, the upload it was asked for, then the login phase, then re-logins.
  const bool follow = c != nullptr && in.Byte() % 4 != 3;
  const std::string account = follow ? c->account : in.Pick(kNames);
  sim::Account *known = state.accounts.Find(account);
  std::vector<std::string> f(23);
  f[0] = "T";
  f[1] = account;
  f[2] = "t";
  static const std::vector<std::string> kFunctions = {"5001", "5001", "5001", "5001", "5492", "5493", "0", "5002", "",
                                                      "5001 "};
  f[3] = in.Pick(kFunctions);
  // Password: the right one, another account's, or none.
  switch (in.Byte() % 4) {
    case 0: case 1: f[7] = known != nullptr ? known->password : "x"; break;
    case 2: f[7] = in.Pick(std::vector<std::string>{"alice-pw", "coder-pw", "wrong", ""}); break;
    default: f[7] = fuzz::AsText(in.Text(Pool(), 80)); break;
  }
  static const std::vector<std::string> kPhases = {"1", "2", "9", "2", "9", "3", "", "02"};
  f[14] = in.Pick(kPhases);
  static const std::vector<std::string> kMethods = {"2", "1", "3", "2", "0", "7"};
  f[19] = in.Pick(kMethods);
  if (follow) {
    const bool uploading = c->uploadAsked && !c->uploadedHere && c->stage == sim::CertificateConversation::Stage::kPrepared;
    f[3] = uploading && in.Byte() % 4 != 3 ? "5492" : "5001";
    f[14] = c->stage == sim::CertificateConversation::Stage::kPrepared ? "2" : "9";
    f[19] = "2";
  }

  if (f[3] == "5001" && f[14] == "1") {
    const std::string challenge = in.Bool() ? std::string("chal\x01\x02\x03\x04", 8) : fuzz::AsText(in.Bytes(12));
    f[16] = in.Byte() % 8 == 0 ? fuzz::AsText(in.Text(Pool(), 40)) : pki::Base64(challenge);
    f[17] = pki::CertificateDetail(in.Byte() % 8 == 0 ? w.stranger.cert.get() : w.client.cert.get());
  } else if (f[3] == "5001" && f[19] != "2" && c == nullptr) {
    // Methods 1 and 3: the typed code or the SMS code issued, and for phase 9 the token of the last login.
    const bool right = in.Byte() % 4 != 0;
    if (known != nullptr && right) f[18] = f[19] == "1" ? known->typedCode : known->smsCode;
    if (f[14] == "9" && known != nullptr) {
      f[18] = right ? known->tokenCode : f[18];
      f[22] = in.Bool() ? known->token : fuzz::AsText(in.Text({"tok"}, 40));
    }
    if (!right) f[18] = fuzz::AsText(in.Text({"481516", "2718", "000000"}, 16));
  } else if (f[3] == "5001" && c != nullptr) {
    // The certificate login under way: signature, envelope, descriptor.
    std::string signature;
    const int how = in.Byte() % 4;
    if (how == 0 || how == 1) {
      pki::SignText(w.client.key.get(), c->signSource, &signature);
      made.genuineSignatures.insert(signature);
    } else if (how == 2) {
      pki::SignText(w.stranger.key.get(), c->signSource, &signature);
    } else {
      signature = c->signature.empty() ? fuzz::AsText(in.Text(Pool(), 200)) : c->signature;
    }
    std::string envelope;
    std::string codeLength;
    if (c->mode == 2 && f[14] == "2") {
      const std::string code = "1234";
      const bool rightPassword = in.Byte() % 4 != 0;
      const std::string password = rightPassword && known != nullptr ? known->password : "wrong";
      pki::SealEnvelope(w.server.cert.get(), code + password, &envelope);
      if (rightPassword && known != nullptr) made.rightEnvelopes.insert(envelope);
      codeLength = in.Byte() % 8 == 0 ? fuzz::AsText(in.Text(Pool(), 8)) : "4";
      f[7] = in.Byte() % 4 == 0 ? f[7] : "";
    }
    f[18] = signature + "#" + envelope + "#2#" + codeLength + "#";
    if (c->mode == 0 && f[14] == "2") f[18] = "0";
    f[19] = f[14] == "2" ? "1" : "2";
    const size_t hash = c->certInfo.find('#');
    const std::string a = c->certInfo.substr(0, hash);
    const std::string r = hash == std::string::npos ? std::string() : c->certInfo.substr(hash);
    f[22] = c->uploadAsked ? a + ",," + pki::CertificateDetail(w.client.cert.get()) + "," + r
                           : a + "," + pki::CertificateSerial(w.client.cert.get()) + ",," + r;
    if (c->mode == 0 && f[14] == "2") f[22] = "-1";
  } else if (f[3] == "5492") {
    // A piece of a certificate: the client's, the stranger's, or text of the input's.
    const std::string pem = pki::CertificateText(in.Byte() % 8 == 7 ? w.stranger.cert.get() : w.client.cert.get());
    const std::vector<std::string> pieces = pki::CutIntoPieces(pem, 128);
    const int count = static_cast<int>(pieces.size());
    const int number = in.Byte() % 8 == 7 ? in.IntIn(-1, count + 2) : (c != nullptr ? c->uploadNext : 1);
    f.resize(13);
    f[10] = in.Byte() % 8 == 7 ? in.Pick(fuzz::HostileNumbers()) : std::to_string(count);
    f[11] = std::to_string(number);
    f[12] = number >= 1 && number <= count ? pieces[static_cast<size_t>(number - 1)]
                                           : fuzz::AsText(in.Text(Pool(), 300));
  } else if (f[3] == "5002") {
    f[8] = in.Bool() ? "new-pw" : "";
  }
  if (in.Byte() % 4 == 0) return fuzz::Record(in, f, Pool());
  std::string text;
  for (const std::string &field : f) text += field + "|";
  return text;
}

// A number as the server reads phases and methods: at most three decimal digits, else 0.
int SmallNumber(const std::string &text) {
  if (text.empty() || text.size() > 3) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// What the oracle needs of an account as it was before a request.
struct Snapshot {
  std::string password;
  std::string typedCode;
  std::string smsCode;
  std::string token;
  int failures = 0;
  sim::Clock::time_point lockedUntil{};
  static Snapshot Of(const sim::Account &a) {
    return Snapshot{a.password, a.typedCode, a.smsCode, a.token, a.failures, a.lockedUntil};
  }
};

// Whether a login the server accepted had what it takes.
void CheckAccepted(const sim::Record &request, const sim::Record &answer, const std::string &passwordBefore,
                   const Snapshot &before, const sim::ConnectionState &connection, const Made &made) {
  if (answer.Get(sim::field::kStatus) != "Y") return;
  const std::string &function = request.Get(sim::field::kFunction);
  const int phase = SmallNumber(request.Get(sim::field::kPhase));
  const auto now = sim::Clock::now();
  if (function == "5002") {
    FUZZ_CHECK(now >= before.lockedUntil);
    FUZZ_CHECK(request.Get(sim::field::kPassword) == passwordBefore);
    return;
  }
  if (function != "5001" || (phase != 2 && phase != 9)) return;
  FUZZ_CHECK(now >= before.lockedUntil);
  const sim::CertificateConversation *c = connection.certificate.get();
  if (c != nullptr && connection.claimedMethod == 2) {
    if (c->mode == 0) {
      FUZZ_CHECK(request.Get(sim::field::kPassword) == passwordBefore);
      return;
    }
    const std::string code = request.Get(sim::field::kCode);
    const std::string signature = code.substr(0, code.find('#'));
    FUZZ_CHECK(made.genuineSignatures.count(signature) == 1);
    if (c->mode == 2 && phase == 2) {
      const size_t first = code.find('#');
      const size_t second = first == std::string::npos ? std::string::npos : code.find('#', first + 1);
      FUZZ_CHECK(second != std::string::npos);
      FUZZ_CHECK(made.rightEnvelopes.count(code.substr(first + 1, second - first - 1)) == 1);
    } else if (c->mode != 2) {
      FUZZ_CHECK(request.Get(sim::field::kPassword) == passwordBefore);
    }
    return;
  }
  FUZZ_CHECK(request.Get(sim::field::kPassword) == passwordBefore);
  const int method = SmallNumber(request.Get(sim::field::kMethod));
  if (phase == 9) {
    FUZZ_CHECK(!before.token.empty() && request.Get(sim::field::kToken) == before.token);
  } else if (method == 1) {
    FUZZ_CHECK(!before.typedCode.empty() && request.Get(sim::field::kCode) == before.typedCode);
  } else {
    FUZZ_CHECK(!before.smsCode.empty() && request.Get(sim::field::kCode) == before.smsCode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The server's console lines go nowhere; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  World &w = W();
  w.folder = (fs::temp_directory_path() / ("nvx-fuzz-sim-" + std::to_string(::getpid()))).string();
  const fs::path folder = w.folder;
  fs::create_directories(folder / "clients");
  Write(folder / "ca.crt", pki::CertificatePem(w.ca.cert.get()));
  Write(folder / "server.crt", pki::CertificatePem(w.server.cert.get()));
  Write(folder / "server.key", pki::PlainKeyPem(w.server.key.get()));
  Write(folder / "clients" / "alice-client.crt", pki::CertificatePem(w.client.cert.get()));
  Write(folder / "clients" / "alice-client.proof.key", std::string(kKeyText) + "\n");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(W().folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  World &w = W();
  sim::ServerState state;
  // The server's codes and tokens from the input's seed, so that a finding replays.
  sim::ThreadRandom().seed(in.provider().ConsumeIntegral<uint64_t>());
  std::string error;
  FUZZ_CHECK(state.accounts.LoadText(kAccounts, &error));
  state.limits.lockAfter = in.IntIn(1, 4);
  auto side = std::make_shared<sim::CertificateSide>();
  FUZZ_CHECK(sim::LoadCertificateSide(w.folder, state.accounts, side.get(), &error));
  state.certificates = side;

  sim::ConnectionState connections[2];
  Made made;
  const int requests = in.IntIn(1, 12);
  for (int i = 0; i < requests && !in.Empty(); ++i) {
    sim::ConnectionState &connection = connections[in.Byte() % 2];
    const std::string text = BuildRequest(in, state, connection, made);
    const sim::Record request = sim::Record::Parse(text);
    sim::Account *account = state.accounts.Find(request.Get(sim::field::kAccount));
    const Snapshot before = account != nullptr ? Snapshot::Of(*account) : Snapshot();
    const sim::Record answer = sim::Dispatch(state, connection, request);
    if (std::getenv("FUZZ_SIM_TRACE") != nullptr) {
      std::fprintf(stderr, "> %s\n< %s\n", text.c_str(), answer.Text().c_str());
    }
    // Every answer carries its status, but the further download pieces (function 0: field 3 is the piece).
    if (request.Get(sim::field::kFunction) != "0") {
      FUZZ_CHECK(answer.Get(sim::field::kStatus) == "Y" || answer.Get(sim::field::kStatus) == "N");
    }
    if (account == nullptr) {
      const int phase = SmallNumber(request.Get(sim::field::kPhase));
      const bool login = request.Get(sim::field::kFunction) == "5001" && (phase == 2 || phase == 9);
      FUZZ_CHECK(!login || answer.Get(sim::field::kStatus) != "Y");
      continue;
    }
    CheckAccepted(request, answer, before.password, before, connection, made);
    // No request lifts a lock: only time does.
    FUZZ_CHECK(account->lockedUntil >= before.lockedUntil);
    // Failed attempts count until an accepted login or a lock; nothing else (a password change, a
    // pre-login) wipes them.
    if (account->failures < before.failures) {
      const int phase = SmallNumber(request.Get(sim::field::kPhase));
      const bool acceptedLogin = answer.Get(sim::field::kStatus) == "Y" &&
                                 request.Get(sim::field::kFunction) == "5001" && (phase == 2 || phase == 9);
      FUZZ_CHECK(acceptedLogin || account->lockedUntil > before.lockedUntil);
    }
  }
  return 0;
}
