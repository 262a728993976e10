// nvx-bench-crypto: the floor of a certificate login on the client: the OpenSSL operations the reference
// plug-in makes for one full login in the verification-code mode (mode 2), over the PKI that nvx-pki made
// for the run:
//   check the server certificate against the CA, verify the server's signature of a challenge, sign the
//   server's text with the client key, seal the code and password for the server, open the server's
//   envelope with the client key.
// The primitives of those operations are timed as `openssl speed` times them, each alone in a loop on
// P-256 keys (the PKI's kind): 2 ECDSA verifies (the certificate's signature and the challenge's), an
// ECDSA sign, an EC key generation and 2 ECDH derivations (sealing for the server and opening its
// envelope); primitives_us is their sum, the least that the login's cryptography can cost.
// Timed three ways, each the median of 5 runs:
//   - each operation alone, many times in a row (its cost with warm caches; login_operations_us is the sum);
//   - one login's set in turn, as CPU time of the process (login_sequence_cpu_us);
//   - with --echo-port, a bare client of the protocol: per login its own connection to the answering server
//     of `make bench`, the prepare exchange, the operations, the login exchange, the close; no engine, no
//     plug-in, no transport library (bare_login_cpu_us), and the connection and exchanges alone
//     (bare_network_cpu_us). That is what a certificate login must cost the client at the least.
//   usage: nvx-bench-crypto --client DIR --server DIR --password-file FILE [--rounds N (300)] [--echo-port P]
// Prints one JSON object, in microseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include <openssl/evp.h>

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

double CpuMicroseconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The process's CPU time per round of operation (median of 5 runs).
double MedianCpuMicroseconds(int rounds, const std::function<bool()> &operation) {
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const double t0 = CpuMicroseconds();
    for (int i = 0; i < rounds; ++i) {
      if (!operation()) return -1;
    }
    runs.push_back((CpuMicroseconds() - t0) / rounds);
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

// A frame as the transport sends it: a 4-byte big-endian length, then the record.
std::string Frame(size_t size, char fill) {
  const uint32_t n = htonl(static_cast<uint32_t>(size));
  return std::string(reinterpret_cast<const char *>(&n), 4) + std::string(size, fill);
}

bool SendAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One request frame out, one answer frame back.
bool Exchange(int fd, const std::string &frame) {
  uint32_t n = 0;
  char answer[65536];
  if (!SendAll(fd, frame) || !ReceiveAll(fd, reinterpret_cast<char *>(&n), 4)) return false;
  n = ntohl(n);
  return n > 0 && n <= sizeof answer && ReceiveAll(fd, answer, n);
}

// A login's connection as the transport makes it: connected to 127.0.0.1:port, no delay, and at the end
// shut down and closed.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Disconnect(int fd) {
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// The P-256 primitives of one login, each timed alone (median of 5 runs of rounds): verify, sign,
// generate, derive. Keys are the PKI's own (the client's key signs; the server's certificate key is the
// peer of the derivations).
struct Primitives {
  double verify = -1, sign = -1, generate = -1, derive = -1;
  double Login() const { return 2 * verify + sign + generate + 2 * derive; }
};

Primitives TimePrimitives(int rounds, EVP_PKEY *signer, EVP_PKEY *peer) {
  Primitives p;
  const unsigned char digestInput[32] = {1, 2, 3};
  unsigned char signature[128];
  size_t signatureLength = sizeof signature;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  const auto signOnce = [&] {
    signatureLength = sizeof signature;
    return EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, signer) == 1 &&
           EVP_DigestSign(md, signature, &signatureLength, digestInput, sizeof digestInput) == 1;
  };
  p.sign = MedianMicroseconds(rounds, signOnce);
  p.verify = MedianMicroseconds(rounds, [&] {
    return EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, signer) == 1 &&
           EVP_DigestVerify(md, signature, signatureLength, digestInput, sizeof digestInput) == 1;
  });
  EVP_MD_CTX_free(md);
  p.generate = MedianMicroseconds(rounds, [] {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY_free(key);
    return key != nullptr;
  });
  EVP_PKEY *ephemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  p.derive = MedianMicroseconds(rounds, [&] {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(ephemeral, nullptr);
    unsigned char secret[64];
    size_t secretLength = sizeof secret;
    const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                    EVP_PKEY_derive(ctx, secret, &secretLength) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
  });
  EVP_PKEY_free(ephemeral);
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace nvx;
  const char *client = Option(argc, argv, "--client", nullptr);
  const char *server = Option(argc, argv, "--server", nullptr);
  const char *passwordFile = Option(argc, argv, "--password-file", nullptr);
  const int rounds = std::max(1, std::min(100000, std::atoi(Option(argc, argv, "--rounds", "300"))));
  const int echoPort = std::max(0, std::min(65535, std::atoi(Option(argc, argv, "--echo-port", "0"))));
  if (client == nullptr || server == nullptr || passwordFile == nullptr) {
    std::fprintf(stderr,
                 "usage: nvx-bench-crypto --client DIR --server DIR --password-file FILE [--rounds N] [--echo-port P]\n");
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
  // One login's operations in the order the login makes them.
  const auto prepared = [&] {
    return pki::CheckIssuedBy(serverCert.get(), ca.get(), now) == pki::ChainCheck::kValid &&
           pki::VerifyText(serverCert.get(), challenge, proof, pki::kAlgorithmSha256) &&
           pki::SignText(clientKey.get(), text, &out) && pki::SealEnvelope(serverCert.get(), "12345678my-password", &out);
  };
  const auto answered = [&] { return pki::OpenEnvelope(clientKey.get(), clientCert.get(), forClient, &out); };
  const double sequence = MedianCpuMicroseconds(rounds, [&] { return prepared() && answered(); });
  EVP_PKEY *serverPublic = X509_get0_pubkey(serverCert.get());
  const Primitives primitives = TimePrimitives(rounds, clientKey.get(), serverPublic);
  if (check < 0 || verify < 0 || sign < 0 || seal < 0 || open < 0 || sequence < 0 || primitives.verify < 0 ||
      primitives.sign < 0 || primitives.generate < 0 || primitives.derive < 0) {
    std::fprintf(stderr, "nvx-bench-crypto: an operation failed\n");
    return 1;
  }
  // The bare client: the sizes of a mode-2 login's two requests as the engine sends them.
  double bareLogin = 0, bareNetwork = 0;
  if (echoPort > 0) {
    const std::string prepare = Frame(99, 'p');
    const std::string login = Frame(635, 'l');
    const auto connection = [&](bool withOperations) {
      const int fd = Connect(echoPort);
      if (fd < 0) return false;
      const bool ok = Exchange(fd, prepare) && (!withOperations || prepared()) && Exchange(fd, login) &&
                      (!withOperations || answered());
      Disconnect(fd);
      return ok;
    };
    bareLogin = MedianCpuMicroseconds(rounds, [&] { return connection(true); });
    bareNetwork = MedianCpuMicroseconds(rounds, [&] { return connection(false); });
    if (bareLogin < 0 || bareNetwork < 0) {
      std::fprintf(stderr, "nvx-bench-crypto: the exchanges with 127.0.0.1:%d failed\n", echoPort);
      return 1;
    }
  }
  std::printf("{\"login_operations_us\":%.2f,\"check_chain_us\":%.2f,\"verify_us\":%.2f,\"sign_us\":%.2f,"
              "\"seal_us\":%.2f,\"open_us\":%.2f,\"login_sequence_cpu_us\":%.2f",
              check + verify + sign + seal + open, check, verify, sign, seal, open, sequence);
  std::printf(",\"primitives_us\":%.2f,\"ecdsa_verify_us\":%.2f,\"ecdsa_sign_us\":%.2f,\"ec_keygen_us\":%.2f,"
              "\"ecdh_us\":%.2f",
              primitives.Login(), primitives.verify, primitives.sign, primitives.generate, primitives.derive);
  if (echoPort > 0) std::printf(",\"bare_login_cpu_us\":%.2f,\"bare_network_cpu_us\":%.2f", bareLogin, bareNetwork);
  std::printf("}\n");
  return 0;
}
