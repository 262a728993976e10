// nvx-pki: makes the reference PKI at run time (a CA, the server's certificate and key, clients'
// certificates and password-protected keys) into the simulator's and the plug-in's folders, and computes
// proofs for a key text. Nothing it makes belongs in the repository.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "files.h"
#include "issue.h"
#include "pki.h"

namespace {

using namespace nvx::pki;

const char kUsage[] =
    "usage:\n"
    "  nvx-pki ca --ca DIR [--cn NAME] [--days N] [--force]\n"
    "  nvx-pki server --ca DIR --out DIR [--cn NAME] [--days N]\n"
    "  nvx-pki client --ca DIR --out DIR (--password PW | --password-file FILE) [--cn NAME] [--days N]\n"
    "                 [--server DIR] [--with-server-cert]\n"
    "  nvx-pki all --ca DIR --server DIR --client DIR (--password PW | --password-file FILE)\n"
    "              [--client-cn NAME] [--with-server-cert]\n"
    "  nvx-pki proof --key-text TEXT --challenge TEXT     (the proof for request field 16)\n"
    "  nvx-pki encipher --key-text TEXT --hex HEX [--iv HEX]\n"
    "  nvx-pki describe --cert FILE                       (detail, serial, fingerprint, text)\n";

// Used for private keys and proof key texts; certificates get the public mode.
constexpr int kSecretMode = 0600;
constexpr int kPublicMode = 0644;

// The options as given on the command line, keyed by name with the leading dashes. A flag is
// stored as "1", so Has answers for flags and valued options alike, while Get cannot tell a
// missing option from one given as an empty text.
struct Options {
  std::map<std::string, std::string> values;
  bool Has(const std::string &name) const { return values.count(name) != 0; }
  std::string Get(const std::string &name, const std::string &fallback = "") const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// Accepts options only after the command word: "--cn x" stores two arguments as a pair, "--force"
// stands alone. When an option is repeated, the last value wins.
bool ParseOptions(int argc, char **argv, Options *options) {
  static const char *const kFlags[] = {"--force", "--with-server-cert"};
  // Arguments 0 and 1 are the program and the command, which Run looks at itself.
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0) return false;
    bool flag = false;
    for (const char *f : kFlags) flag = flag || name == f;
    if (flag) {
      options->values[name] = "1";
    } else {
      if (i + 1 >= argc) return false;
      // The value is taken as it stands, even when it begins with dashes, so a password may do so.
      options->values[name] = argv[++i];
    }
  }
  return true;
}

int Fail(const std::string &message) {
  std::fprintf(stderr, "nvx-pki: %s\n", message.c_str());
  return 1;
}

// Gives days; callers multiply by 86400 for the seconds that Subject holds, so 825 becomes
// 71280000.
long Days(const Options &o, long fallback) {
  return o.Has("--days") ? std::strtol(o.Get("--days").c_str(), nullptr, 10) : fallback;
}

// A client's name becomes a file name in the server's clients folder, so it may hold no slash.
bool SafeName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  // This also rules out "." and "..", which the character check alone would let through.
  return name[0] != '.';
}

// --password wins when both options are given. An empty password counts as missing, whichever way
// it was given.
bool ReadPassword(const Options &o, std::string *password) {
  if (o.Has("--password")) {
    *password = o.Get("--password");
  } else if (o.Has("--password-file")) {
    // Only the file's first line counts. The cut keeps its line break and KeyTextOf then removes
    // it, so "pw\r\nnote" gives "pw".
    std::string bytes;
    if (!ReadWholeFile(o.Get("--password-file"), &bytes)) return false;
    *password = KeyTextOf(bytes.substr(0, bytes.find('\n') == std::string::npos ? bytes.size() : bytes.find('\n') + 1));
  }
  return !password->empty();
}

// The CA's key and certificate, owned together for as long as something is being issued.
struct Authority {
  PrivateKey key;
  Certificate cert;
};

// Returns true only for a pair that belongs together. Without the match, certificates could be
// signed by a key that the CA certificate does not vouch for, and their verification would fail.
bool LoadAuthority(const std::string &folder, Authority *ca) {
  std::string keyPem;
  std::string certPem;
  if (!ReadWholeFile(JoinPath(folder, kCaKeyFile), &keyPem) ||
      !ReadWholeFile(JoinPath(folder, kCaCertificateFile), &certPem)) {
    return false;
  }
  ca->key = ParsePlainKeyPem(keyPem);
  ca->cert = ParseCertificatePem(certPem);
  return ca->key != nullptr && ca->cert != nullptr && KeyMatchesCertificate(ca->key.get(), ca->cert.get());
}

// Empty bytes are refused before anything is touched, so a PEM text that could not be made does
// not replace an existing file with an empty one.
bool Write(const std::string &folder, const std::string &name, const std::string &bytes, int mode) {
  return !bytes.empty() && MakeFolder(folder) && ReplaceFile(JoinPath(folder, name), bytes, mode);
}

// Replacing the CA key cuts off all certificates issued before, which no longer verify against the
// new CA; hence --force is needed once a key file can be read there.
int MakeCa(const Options &o) {
  const std::string folder = o.Get("--ca");
  if (folder.empty()) return Fail("--ca is required");
  std::string existing;
  if (!o.Has("--force") && ReadWholeFile(JoinPath(folder, kCaKeyFile), &existing)) {
    return Fail("a CA already exists in " + folder + " (--force replaces it)");
  }
  Subject subject{o.Get("--cn", "qvNorvessa reference CA"), Role::kCa, -86400, Days(o, 3650) * 86400};
  PrivateKey key = GenerateKey();
  Certificate cert = IssueCertificate(key.get(), subject, nullptr, nullptr);
  // Also catches a failed key generation, because IssueCertificate returns null for a null key.
  if (cert == nullptr) return Fail("cannot make the CA certificate");
  // The key gets the secret mode, its certificate the public one; the same holds for the server
  // and client files.
  if (!Write(folder, kCaKeyFile, PlainKeyPem(key.get()), kSecretMode) ||
      !Write(folder, kCaCertificateFile, CertificatePem(cert.get()), kPublicMode)) {
    return Fail("cannot write into " + folder);
  }
  std::printf("CA %s\n", CertificateFingerprint(cert.get()).c_str());
  return 0;
}

// Takes both folders as arguments because the commands name them differently: "server" passes
// --out, "all" passes --server. Each run makes a new key pair.
int MakeServer(const Options &o, const std::string &caFolder, const std::string &folder) {
  Authority ca;
  if (!LoadAuthority(caFolder, &ca)) return Fail("no usable CA in " + caFolder);
  // The start lies one day back, so that a peer whose clock is somewhat behind still accepts the
  // new certificate.
  Subject subject{o.Get("--cn", "nvx-sim"), Role::kServer, -86400, Days(o, 825) * 86400};
  PrivateKey key = GenerateKey();
  Certificate cert = IssueCertificate(key.get(), subject, ca.key.get(), ca.cert.get());
  if (cert == nullptr) return Fail("cannot make the server certificate");
  // The CA certificate goes along so that the folder holds what is needed to check the clients'
  // certificates.
  if (!Write(folder, kServerKeyFile, PlainKeyPem(key.get()), kSecretMode) ||
      !Write(folder, kServerCertificateFile, CertificatePem(cert.get()), kPublicMode) ||
      !Write(folder, kCaCertificateFile, CertificatePem(ca.cert.get()), kPublicMode)) {
    return Fail("cannot write into " + folder);
  }
  std::printf("server %s\n", CertificateFingerprint(cert.get()).c_str());
  return 0;
}

// Makes a client's key, certificate and proof key for the plug-in's folder and, when serverFolder
// is given, registers the client with the server. The authority, the name and the password are
// checked before anything is generated or written.
int MakeClient(const Options &o, const std::string &caFolder, const std::string &folder, const std::string &name,
               const std::string &serverFolder, bool withServerCert) {
  Authority ca;
  if (!LoadAuthority(caFolder, &ca)) return Fail("no usable CA in " + caFolder);
  if (!SafeName(name)) return Fail("a client name is 1 to 64 of A-Z a-z 0-9 . _ -");
  std::string password;
  if (!ReadPassword(o, &password)) return Fail("a non-empty --password or --password-file is required");
  Subject subject{name, Role::kClient, -86400, Days(o, 825) * 86400};
  PrivateKey key = GenerateKey();
  Certificate cert = IssueCertificate(key.get(), subject, ca.key.get(), ca.cert.get());
  if (cert == nullptr) return Fail("cannot make the client certificate");
  const std::string proofKey = Base64(RandomBytes(24));  // 32 characters: within the 63 of kind 2
  const std::string certPem = CertificatePem(cert.get());
  // The private key leaves this function only encrypted with the password. The line break after
  // the proof key is not part of the key; KeyTextOf removes it on reading.
  if (!Write(folder, kClientKeyFile, EncryptedKeyPem(key.get(), password), kSecretMode) ||
      !Write(folder, kClientCertificateFile, certPem, kPublicMode) ||
      !Write(folder, kCaCertificateFile, CertificatePem(ca.cert.get()), kPublicMode) ||
      !Write(folder, kProofKeyFile, proofKey + "\n", kSecretMode)) {
    return Fail("cannot write into " + folder);
  }
  // The server gets the same proof key text, since both sides need it for a proof, along with the
  // certificate but not the private key. For the name "client" the files are clients/client.crt
  // and clients/client.proof.key.
  if (!serverFolder.empty()) {
    const std::string clients = JoinPath(serverFolder, kClientsFolder);
    if (!Write(clients, name + kCertificateSuffix, certPem, kPublicMode) ||
        !Write(clients, name + kProofKeySuffix, proofKey + "\n", kSecretMode)) {
      return Fail("cannot write into " + clients);
    }
    // Considered only with a server folder, as that is where the certificate is copied from;
    // MakeServer must have run on it before.
    if (withServerCert) {
      std::string serverCert;
      if (!ReadWholeFile(JoinPath(serverFolder, kServerCertificateFile), &serverCert) ||
          !Write(folder, kServerCertificateFile, serverCert, kPublicMode)) {
        return Fail("no server certificate to copy from " + serverFolder);
      }
    }
  }
  std::printf("client %s %s\n", CertificateDetail(cert.get()).c_str(), CertificateFingerprint(cert.get()).c_str());
  return 0;
}

bool FromHex(const std::string &hex, std::string *bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char *end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    bytes->push_back(static_cast<char>(v));
  }
  return true;
}

// An option that was not given reads as an empty path, which cannot be opened, so a missing --cert
// ends in the same message.
int Describe(const Options &o) {
  std::string pem;
  if (!ReadWholeFile(o.Get("--cert"), &pem)) return Fail("cannot read " + o.Get("--cert"));
  Certificate cert = ParseCertificatePem(pem);
  if (cert == nullptr) return Fail("not a PEM certificate");
  std::printf("detail %s\nserial %s\nfingerprint %s\ntext %s\n", CertificateDetail(cert.get()).c_str(),
              CertificateSerial(cert.get()).c_str(), CertificateFingerprint(cert.get()).c_str(),
              CertificateText(cert.get()).c_str());
  return 0;
}

// Checks the arguments, picks the command and returns the exit code: 0 on success, 1 on every
// failure, each of which goes through Fail and its message on stderr.
int Run(int argc, char **argv) {
  Options o;
  if (argc < 2 || !ParseOptions(argc, argv, &o)) return Fail(std::string("bad arguments\n") + kUsage);
  const std::string command = argv[1];
  if (command == "ca") return MakeCa(o);
  if (command == "server") {
    // An empty value is refused like a missing one.
    if (o.Get("--ca").empty() || o.Get("--out").empty()) return Fail("--ca and --out are required");
    return MakeServer(o, o.Get("--ca"), o.Get("--out"));
  }
  if (command == "client") {
    if (o.Get("--ca").empty() || o.Get("--out").empty()) return Fail("--ca and --out are required");
    // The client's name is its common name too, with "client" as the default.
    return MakeClient(o, o.Get("--ca"), o.Get("--out"), o.Get("--cn", "client"), o.Get("--server"),
                      o.Has("--with-server-cert"));
  }
  if (command == "all") {
    if (o.Get("--ca").empty() || o.Get("--server").empty() || o.Get("--client").empty()) {
      return Fail("--ca, --server and --client are required");
    }
    // In "all", --days is meant for the client alone: the CA works on a copy without it and keeps
    // its 3650 days, while --cn still names the CA.
    Options caOptions = o;
    caOptions.values.erase("--days");
    int r = MakeCa(caOptions);
    // The order matters: the server needs the CA files just written, and the client needs the CA
    // and perhaps the server's certificate. Empty options give the server its default name and 825
    // days, so that --cn does not name both the CA and the server.
    if (r == 0) r = MakeServer(Options{}, o.Get("--ca"), o.Get("--server"));
    if (r == 0) {
      // The client takes its name from --client-cn, because --cn already belongs to the CA here.
      r = MakeClient(o, o.Get("--ca"), o.Get("--client"), o.Get("--client-cn", "client"), o.Get("--server"),
                     o.Has("--with-server-cert"));
    }
    return r;
  }
  if (command == "proof") {
    std::string challenge;
    // The challenge is given as base64 and enciphered as the bytes it stands for, not as its text.
    if (!ChallengeFromText(o.Get("--challenge"), &challenge)) return Fail("--challenge is not base64 of 8 bytes");
    std::printf("%s\n", EncipherForKeyText(challenge, o.Get("--key-text")).c_str());
    return 0;
  }
  if (command == "encipher") {
    std::string plain;
    std::string iv;
    if (!FromHex(o.Get("--hex"), &plain)) return Fail("--hex is not hex");
    // The IV is parsed only when given, and its length is checked here so that the message can
    // name the option at fault.
    if (o.Has("--iv") && (!FromHex(o.Get("--iv"), &iv) || iv.size() != kProofIvSize)) {
      return Fail("--iv is not 16 bytes of hex");
    }
    // A given IV makes the output repeatable, which is what fixed test vectors need.
    const std::string proof = o.Has("--iv") ? EncipherForKeyTextWithIv(plain, o.Get("--key-text"), iv)
                                            : EncipherForKeyText(plain, o.Get("--key-text"));
    if (proof.empty()) return Fail("cannot encipher");
    std::printf("%s\n", proof.c_str());
    return 0;
  }
  if (command == "describe") return Describe(o);
  return Fail(std::string("unknown command ") + command + "\n" + kUsage);
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
