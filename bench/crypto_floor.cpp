// nvx-bench-crypto: the floor of a certificate login on the client: the OpenSSL operations the reference
// plug-in makes for one full login in the verification-code mode (mode 2), timed alone over the PKI that
// nvx-pki made for the run:
//   check the server certificate against the CA, verify the server's signature of a challenge, sign the
//   server's text with the client key, seal the code and password for the server, open the server's
//   envelope with the client key.
//   usage: nvx-bench-crypto --client DIR --server DIR --password-file FILE [--rounds N (300)]
// Prints one JSON object: microseconds per login's set of operations (median of 5 runs), and each one's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "pki.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::string bytes;
  nvx::pki::ReadWholeFile(path, &bytes);
  return bytes;
}

const char *Option(int argc, char **argv, const char *name, const char *fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

double MedianMicroseconds(int rounds, const std::function<bool()> &operation) {
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      if (!operation()) return -1;
    }
    runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / rounds);
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

}  // namespace

int main(int argc, char **argv) {
  using namespace nvx;
  const char *client = Option(argc, argv, "--client", nullptr);
  const char *server = Option(argc, argv, "--server", nullptr);
  const char *passwordFile = Option(argc, argv, "--password-file", nullptr);
  const int rounds = std::max(1, std::min(100000, std::atoi(Option(argc, argv, "--rounds", "300"))));
  if (client == nullptr || server == nullptr || passwordFile == nullptr) {
    std::fprintf(stderr, "usage: nvx-bench-crypto --client DIR --server DIR --password-file FILE [--rounds N]\n");
    return 2;
  }
  std::string password = ReadFile(passwordFile);
  password = password.substr(0, password.find_first_of("\r\n"));
  const std::string c = client, s = server;
  pki::Certificate ca = pki::ParseCertificatePem(ReadFile(c + "/" + pki::kCaCertificateFile));
  pki::Certificate clientCert = pki::ParseCertificatePem(ReadFile(c + "/" + pki::kClientCertificateFile));
  pki::Certificate serverCert = pki::ParseCertificatePem(ReadFile(s + "/" + pki::kServerCertificateFile));
  pki::PrivateKey serverKey = pki::ParsePlainKeyPem(ReadFile(s + "/" + pki::kServerKeyFile));
  pki::PrivateKey clientKey;
  if (ca == nullptr || clientCert == nullptr || serverCert == nullptr || serverKey == nullptr ||
      pki::OpenEncryptedKeyPem(ReadFile(c + "/" + pki::kClientKeyFile), password, &clientKey) != pki::KeyOpen::kOpened) {
    std::fprintf(stderr, "nvx-bench-crypto: the PKI in %s and %s does not open\n", client, server);
    return 1;
  }
  const std::string challenge = pki::RandomBytes(8);
  std::string proof;
  pki::SignText(serverKey.get(), challenge, &proof);
  std::string forClient;
  pki::SealEnvelope(clientCert.get(), "12345678welcome", &forClient);
  const std::string text = "0123456789abcdef01234567";
  const std::time_t now = std::time(nullptr);

  std::string out;
  const double check = MedianMicroseconds(rounds, [&] {
    return pki::CheckIssuedBy(serverCert.get(), ca.get(), now) == pki::ChainCheck::kValid;
  });
  const double verify = MedianMicroseconds(rounds, [&] {
    return pki::VerifyText(serverCert.get(), challenge, proof, pki::kAlgorithmSha256);
  });
  const double sign = MedianMicroseconds(rounds, [&] { return pki::SignText(clientKey.get(), text, &out); });
  const double seal = MedianMicroseconds(rounds, [&] {
    return pki::SealEnvelope(serverCert.get(), "12345678my-password", &out);
  });
  const double open = MedianMicroseconds(rounds, [&] {
    return pki::OpenEnvelope(clientKey.get(), clientCert.get(), forClient, &out);
  });
  if (check < 0 || verify < 0 || sign < 0 || seal < 0 || open < 0) {
    std::fprintf(stderr, "nvx-bench-crypto: an operation failed\n");
    return 1;
  }
  std::printf("{\"login_operations_us\":%.2f,\"check_chain_us\":%.2f,\"verify_us\":%.2f,\"sign_us\":%.2f,"
              "\"seal_us\":%.2f,\"open_us\":%.2f}\n",
              check + verify + sign + seal + open, check, verify, sign, seal, open);
  return 0;
}
