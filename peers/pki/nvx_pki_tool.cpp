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
#include "qvNorvessa.h"
#include "terminal.h"

namespace {

using namespace nvx::pki;

// Exit codes: this table is the one the code returns, --help prints and the README states.
constexpr int kExitOk = 0;
// Callers compare against kExitOk or 0 interchangeably, so success has to stay 0.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// One row per exit code. PrintHelp prints the rows as they stand, so a new code needs a row here
// to show up in --help.
struct ExitCode {
  int code;
  const char *meaning;
};
constexpr ExitCode kExitCodes[] = {
    {kExitOk, "done: the files written, or the text printed"},
    {kExitFailed, "failed: a file that cannot be read or written, no usable CA, a value of the wrong form"},
    {kExitUsage, "usage error: unknown command or option, a missing option, value or secret"},
};

// File modes, in octal: keys, the client's proof key text included, are written with the first and
// certificates with the second. The Win32 WriteTemporary ignores the mode, so there the folder's
// access rights decide.
constexpr int kSecretMode = 0600;
constexpr int kPublicMode = 0644;

// Printed by both PrintHelp and UsageError. It is written out by hand, apart from kOptions, so a
// changed option has to be edited in both places.
const char kUsage[] =
    "usage:\n"
    "  nvx-pki ca --ca DIR [--cn NAME] [--days N] [--force]\n"
    "  nvx-pki server --ca DIR --out DIR [--cn NAME] [--days N]\n"
    "  nvx-pki client --ca DIR --out DIR [--password-file FILE] [--cn NAME] [--days N]\n"
    "                 [--server DIR] [--with-server-cert]\n"
    "  nvx-pki all --ca DIR --server DIR --client DIR [--password-file FILE] [--client-cn NAME]\n"
    "              [--days N] [--with-server-cert]\n"
    "  nvx-pki proof --key-file FILE --challenge TEXT   (the proof for request field 16)\n"
    "  nvx-pki encipher --key-file FILE --hex HEX [--iv HEX]\n"
    "  nvx-pki describe --cert FILE                     (detail, serial, fingerprint, text)\n"
    "  nvx-pki --help | --version\n";

// Options: one row each (the commands that take it are named between spaces).
struct OptionRow {
  const char *name;
  // When false, the option is a switch: ParseOptions stores "1" for it and does not consume the
  // next argument.
  bool takesValue;
  // The leading and trailing spaces are part of the format: ParseOptions searches for the command
  // with a space on each side, so a name at either end without its space would never match.
  const char *commands;
  const char *help;
};
constexpr OptionRow kOptions[] = {
    {"--ca", true, " ca server client all ", "the CA's folder (ca.crt, ca.key)"},
    {"--out", true, " server client ", "the folder to write into"},
    {"--server", true, " client all ", "the simulator's folder (server.crt, clients/)"},
    {"--client", true, " all ", "the plug-in's folder (client.crt, client.p8, proof.key)"},
    {"--cn", true, " ca server client ", "the certificate's common name"},
    {"--client-cn", true, " all ", "the client certificate's common name (client)"},
    {"--days", true, " ca server client all ", "validity in days"},
    {"--force", false, " ca ", "replace an existing CA"},
    {"--with-server-cert", false, " client all ", "put server.crt into the plug-in's folder too"},
    {"--password-file", true, " client all ",
     "the client key's password: the first line of FILE (without it, a prompt on a terminal)"},
    {"--password", true, " client all ", "the password on the command line (seen by other users: warns)"},
    {"--key-file", true, " proof encipher ", "the key text: the first line of FILE (proof.key)"},
    {"--key-text", true, " proof encipher ", "the key text on the command line (seen by other users: warns)"},
    {"--challenge", true, " proof ", "request field 16: base64 of 8 bytes"},
    {"--hex", true, " encipher ", "the bytes to encipher, in hex"},
    {"--iv", true, " encipher ", "the IV, 16 bytes in hex"},
    {"--cert", true, " describe ", "a PEM certificate"},
};

// Help goes to stdout and ends with exit code 0, whereas UsageError sends the usage text to
// stderr.
void PrintHelp() {
  std::printf(
      "nvx-pki: makes the reference PKI (a CA, the server's and clients' certificates and keys) and\n"
      "computes proofs for a key text.\n\n%s\noptions:\n",
      kUsage);
  for (const OptionRow &row : kOptions) {
    // The name column is 20 wide; the longest name now, --with-server-cert, takes 18. A name over
    // 20 would push its help text out of line.
    std::printf("  %-20s %s\n", row.name, row.help);
  }
  std::printf("\nexit status:\n");
  for (const ExitCode &e : kExitCodes) std::printf("  %d  %s\n", e.code, e.meaning);
  std::printf("\nMore in share/doc/qvNorvessa/nvx-pki.md.\n");
}

// The parsed command line, keyed by option name with its dashes. An option given twice keeps its
// last value.
struct Options {
  std::map<std::string, std::string> values;
  bool Has(const std::string &name) const { return values.count(name) != 0; }
  // The fallback applies only when the option is absent. An option given with an empty value
  // returns that empty text, which is why Run tests required options with Get(...).empty() and not
  // with Has.
  std::string Get(const std::string &name, const std::string &fallback = "") const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// The options after the command, each one of kOptions that the command takes; false with the
// message in *error otherwise.
bool ParseOptions(const std::string &command, int argc, char **argv, Options *options, std::string *error) {
  // argv[0] is the program and argv[1] the command, so options start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    const OptionRow *row = nullptr;
    for (const OptionRow &r : kOptions) {
      // The whole argument has to equal the name, so a joined form such as --ca=DIR is reported as
      // unknown.
      if (name == r.name) row = &r;
    }
    if (row == nullptr) {
      *error = "unknown option " + name;
      return false;
    }
    // For command ca and option --out, " ca " is not found in " server client ", and the message
    // reads "ca takes no --out".
    if (std::string(row->commands).find(" " + command + " ") == std::string::npos) {
      *error = command + " takes no " + name;
      return false;
    }
    if (!row->takesValue) {
      options->values[name] = "1";
    } else {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      // Advancing i here steps over the value, so the loop does not read it as an option of its
      // own.
      options->values[name] = argv[++i];
    }
  }
  return true;
}

// Reports and returns the code in one expression, so callers can write return Fail(...). For work
// that failed; a badly formed command line goes to UsageError.
int Fail(const std::string &message) {
  std::fprintf(stderr, "nvx-pki: %s\n", message.c_str());
  return kExitFailed;
}

int UsageError(const std::string &message) {
  std::fprintf(stderr, "nvx-pki: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Only a warning: the caller goes on and uses the value. It goes to stderr, which keeps the stdout
// of proof and encipher down to the result.
void WarnCommandLineSecret(const char *option, const char *instead) {
  std::fprintf(stderr,
               "nvx-pki: warning: %s puts the secret on the command line, where other users of this "
               "machine can read it; use %s\n",
               option, instead);
}

// Returns days, not seconds; callers multiply by 86400 for Subject. With --days 30, notAfterOffset
// becomes 2592000.
long Days(const Options &o, long fallback) {
  return o.Has("--days") ? std::strtol(o.Get("--days").c_str(), nullptr, 10) : fallback;
}

// The name becomes a file name under clients/ as well as the common name, so path separators are
// refused, and so is a leading dot, which rules out "..". "client-1" passes; "a/b" does not.
bool SafeName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  return name[0] != '.';
}

// The first line of a file, as a key text or a password.
bool ReadFirstLine(const std::string &path, std::string *text) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  // The line is cut after its '\n' so that KeyTextOf can strip the break: "abc\r\ndef" becomes
  // "abc\r\n", then "abc". An empty file gives true with an empty text, so callers check for that
  // themselves.
  const size_t end = bytes.find('\n');
  *text = KeyTextOf(bytes.substr(0, end == std::string::npos ? bytes.size() : end + 1));
  return true;
}

// The client key's password: --password-file, else --password (with a warning), else a prompt on a
// terminal. kExitOk with a non-empty password, or the exit code of the failure (already reported).
int ReadPassword(const Options &o, std::string *password) {
  // The file wins when both options are given, and --password is then ignored without a warning.
  if (o.Has("--password-file")) {
    if (!ReadFirstLine(o.Get("--password-file"), password)) return Fail("cannot read " + o.Get("--password-file"));
    if (password->empty()) return Fail(o.Get("--password-file") + " holds no password on its first line");
    return kExitOk;
  }
  if (o.Has("--password")) {
    WarnCommandLineSecret("--password", "--password-file FILE");
    *password = o.Get("--password");
  } else if (StdinIsTerminal()) {
    // A failed prompt leaves the password empty, so the check at the end reports it like an empty
    // entry.
    if (!PromptHidden("password for the client's key: ", password)) password->clear();
  } else {
    // Without a terminal nothing is read from stdin, so a password piped in is not picked up.
    return UsageError("the client key needs a password: --password-file FILE (or a terminal to type it)");
  }
  return password->empty() ? UsageError("the client key's password is empty") : kExitOk;
}

// The key text of proof and encipher: --key-file, else --key-text (with a warning).
int ReadKeyText(const Options &o, std::string *keyText) {
  if (o.Has("--key-file")) {
    if (!ReadFirstLine(o.Get("--key-file"), keyText)) return Fail("cannot read " + o.Get("--key-file"));
  } else if (o.Has("--key-text")) {
    WarnCommandLineSecret("--key-text", "--key-file FILE");
    *keyText = o.Get("--key-text");
  }
  // With neither option given the text stays as the caller passed it, which is empty in both
  // callers, so that case ends here along with an empty first line.
  return keyText->empty() ? UsageError("a key text is required: --key-file FILE") : kExitOk;
}

// The CA's key and certificate as read from its folder. They belong together only once
// LoadAuthority has returned true.
struct Authority {
  PrivateKey key;
  Certificate cert;
};

bool LoadAuthority(const std::string &folder, Authority *ca) {
  std::string keyPem;
  std::string certPem;
  if (!ReadWholeFile(JoinPath(folder, kCaKeyFile), &keyPem) ||
      !ReadWholeFile(JoinPath(folder, kCaCertificateFile), &certPem)) {
    return false;
  }
  ca->key = ParsePlainKeyPem(keyPem);
  ca->cert = ParseCertificatePem(certPem);
  // The null checks must come first, since the match works on both objects. The match catches a
  // folder whose two files come from different CAs, as when a forced MakeCa replaced ca.key but
  // could not write ca.crt.
  return ca->key != nullptr && ca->cert != nullptr && KeyMatchesCertificate(ca->key.get(), ca->cert.get());
}

// Empty bytes are refused before anything is touched, so a text that could not be produced does
// not replace a good file. The folder is created on demand, which is how clients/ appears with the
// first client.
bool Write(const std::string &folder, const std::string &name, const std::string &bytes, int mode) {
  return !bytes.empty() && MakeFolder(folder) && ReplaceFile(JoinPath(folder, name), bytes, mode);
}

int MakeCa(const Options &o) {
  const std::string folder = o.Get("--ca");
  if (folder.empty()) return Fail("--ca is required");
  std::string existing;
  // A readable ca.key is what counts as an existing CA; ca.crt is not looked at. Replacing the key
  // means certificates issued under the old one no longer verify against the new CA.
  if (!o.Has("--force") && ReadWholeFile(JoinPath(folder, kCaKeyFile), &existing)) {
    return Fail("a CA already exists in " + folder + " (--force replaces it)");
  }
  // Validity starts a day in the past, so a machine whose clock lags by less than that still
  // accepts the certificate. The default end is 3650 days, or 315360000 seconds, from now.
  Subject subject{o.Get("--cn", "qvNorvessa reference CA"), Role::kCa, -86400, Days(o, 3650) * 86400};
  PrivateKey key = GenerateKey();
  Certificate cert = IssueCertificate(key.get(), subject, nullptr, nullptr);
  if (cert == nullptr) return Fail("cannot make the CA certificate");
  // Each file is replaced atomically, but the pair is not: a failure on the second leaves the new
  // key beside the old certificate.
  if (!Write(folder, kCaKeyFile, PlainKeyPem(key.get()), kSecretMode) ||
      !Write(folder, kCaCertificateFile, CertificatePem(cert.get()), kPublicMode)) {
    return Fail("cannot write into " + folder);
  }
  std::printf("CA %s\n", CertificateFingerprint(cert.get()).c_str());
  return 0;
}

// Needs a CA that MakeCa has already written. Each run makes a fresh key, and the CA's certificate
// is copied in beside the server's own files.
int MakeServer(const Options &o, const std::string &caFolder, const std::string &folder) {
  Authority ca;
  if (!LoadAuthority(caFolder, &ca)) return Fail("no usable CA in " + caFolder);
  Subject subject{o.Get("--cn", "nvx-sim"), Role::kServer, -86400, Days(o, 825) * 86400};
  PrivateKey key = GenerateKey();
  Certificate cert = IssueCertificate(key.get(), subject, ca.key.get(), ca.cert.get());
  if (cert == nullptr) return Fail("cannot make the server certificate");
  if (!Write(folder, kServerKeyFile, PlainKeyPem(key.get()), kSecretMode) ||
      !Write(folder, kServerCertificateFile, CertificatePem(cert.get()), kPublicMode) ||
      !Write(folder, kCaCertificateFile, CertificatePem(ca.cert.get()), kPublicMode)) {
    return Fail("cannot write into " + folder);
  }
  std::printf("server %s\n", CertificateFingerprint(cert.get()).c_str());
  return 0;
}

// Fills the plug-in's folder and, when serverFolder is not empty, registers the client in the
// server's clients/ folder. Issuing the same name again overwrites that client's earlier files
// there.
int MakeClient(const Options &o, const std::string &caFolder, const std::string &folder, const std::string &name,
               const std::string &serverFolder, bool withServerCert) {
  Authority ca;
  if (!LoadAuthority(caFolder, &ca)) return Fail("no usable CA in " + caFolder);
  // The CA and the name are checked before ReadPassword, so nobody is asked to type a password for
  // a run that cannot succeed.
  if (!SafeName(name)) return Fail("a client name is 1 to 64 of A-Z a-z 0-9 . _ -");
  std::string password;
  if (const int r = ReadPassword(o, &password); r != kExitOk) return r;
  Subject subject{name, Role::kClient, -86400, Days(o, 825) * 86400};
  PrivateKey key = GenerateKey();
  Certificate cert = IssueCertificate(key.get(), subject, ca.key.get(), ca.cert.get());
  if (cert == nullptr) return Fail("cannot make the client certificate");
  // 24 is a multiple of 3, so the base64 text is exactly 24 / 3 * 4 = 32 characters with no '='
  // padding.
  const std::string proofKey = Base64(RandomBytes(24));  // 32 characters: within the 63 of kind 2
  const std::string certPem = CertificatePem(cert.get());
  if (!Write(folder, kClientKeyFile, EncryptedKeyPem(key.get(), password), kSecretMode) ||
      !Write(folder, kClientCertificateFile, certPem, kPublicMode) ||
      !Write(folder, kCaCertificateFile, CertificatePem(ca.cert.get()), kPublicMode) ||
      !Write(folder, kProofKeyFile, proofKey + "\n", kSecretMode)) {
    return Fail("cannot write into " + folder);
  }
  if (!serverFolder.empty()) {
    const std::string clients = JoinPath(serverFolder, kClientsFolder);
    // The same proof key text goes to both folders, so the two sides hold an identical key. The
    // added line break is not part of it; KeyTextOf strips it on reading.
    if (!Write(clients, name + kCertificateSuffix, certPem, kPublicMode) ||
        !Write(clients, name + kProofKeySuffix, proofKey + "\n", kSecretMode)) {
      return Fail("cannot write into " + clients);
    }
    if (withServerCert) {
      std::string serverCert;
      // The server's certificate has to exist by now, which is why the 'all' command runs
      // MakeServer first. A failure here leaves the client's files already written in place.
      if (!ReadWholeFile(JoinPath(serverFolder, kServerCertificateFile), &serverCert) ||
          !Write(folder, kServerCertificateFile, serverCert, kPublicMode)) {
        return Fail("no server certificate to copy from " + serverFolder);
      }
    }
  }
  std::printf("client %s %s\n", CertificateDetail(cert.get()).c_str(), CertificateFingerprint(cert.get()).c_str());
  return 0;
}

// Two digits make one byte: "0aff" gives 0x0a, 0xff. Empty input succeeds with no bytes, and after
// a failure *bytes may hold the pairs converted so far.
bool FromHex(const std::string &hex, std::string *bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char *end = nullptr;
    // Kept in a named variable because end points into its buffer and is compared with it below.
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    // strtol must have consumed both characters: for "4g" it stops after one, and the pair is
    // refused.
    if (end != pair.c_str() + 2) return false;
    bytes->push_back(static_cast<char>(v));
  }
  return true;
}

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

int Run(int argc, char **argv) {
  if (argc < 2) return UsageError("no command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintHelp();
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("nvx-pki %s\n", NVX_VERSION_TEXT);
    return kExitOk;
  }
  // A new command needs an entry here and a branch below. One listed without a branch would fall
  // through to describe at the end.
  static const char *const kCommands[] = {"ca", "server", "client", "all", "proof", "encipher", "describe"};
  bool known = false;
  for (const char *c : kCommands) known = known || command == c;
  if (!known) return UsageError("unknown command " + command);
  Options o;
  std::string error;
  if (!ParseOptions(command, argc, argv, &o, &error)) return UsageError(error);
  if (command == "ca") {
    // Tested here so that a missing option gives the usage text and exit code 2; the similar test
    // in MakeCa would return 1.
    if (o.Get("--ca").empty()) return UsageError("--ca is required");
    return MakeCa(o);
  }
  if (command == "server") {
    if (o.Get("--ca").empty() || o.Get("--out").empty()) return UsageError("--ca and --out are required");
    return MakeServer(o, o.Get("--ca"), o.Get("--out"));
  }
  if (command == "client") {
    if (o.Get("--ca").empty() || o.Get("--out").empty()) return UsageError("--ca and --out are required");
    return MakeClient(o, o.Get("--ca"), o.Get("--out"), o.Get("--cn", "client"), o.Get("--server"),
                      o.Has("--with-server-cert"));
  }
  if (command == "all") {
    if (o.Get("--ca").empty() || o.Get("--server").empty() || o.Get("--client").empty()) {
      return UsageError("--ca, --server and --client are required");
    }
    // For 'all', --days reaches only the client's certificate: the CA gets its default of 3650
    // days and the server, called with empty options, 825. 'all' does not take --force, so an
    // existing CA stops the run.
    Options caOptions = o;
    caOptions.values.erase("--days");
    int r = MakeCa(caOptions);
    // The order matters: the server needs the CA, and the client needs the CA and perhaps
    // server.crt. The first failure skips the rest and becomes the exit code.
    if (r == 0) r = MakeServer(Options{}, o.Get("--ca"), o.Get("--server"));
    if (r == 0) {
      r = MakeClient(o, o.Get("--ca"), o.Get("--client"), o.Get("--client-cn", "client"), o.Get("--server"),
                     o.Has("--with-server-cert"));
    }
    return r;
  }
  if (command == "proof") {
    std::string keyText;
    if (const int r = ReadKeyText(o, &keyText); r != kExitOk) return r;
    std::string challenge;
    if (!ChallengeFromText(o.Get("--challenge"), &challenge)) return Fail("--challenge is not base64 of 8 bytes");
    std::printf("%s\n", EncipherForKeyText(challenge, keyText).c_str());
    return kExitOk;
  }
  if (command == "encipher") {
    std::string keyText;
    if (const int r = ReadKeyText(o, &keyText); r != kExitOk) return r;
    std::string plain;
    std::string iv;
    if (!FromHex(o.Get("--hex"), &plain)) return Fail("--hex is not hex");
    // The IV is decoded and measured only when given; 16 bytes means 32 hex digits.
    if (o.Has("--iv") && (!FromHex(o.Get("--iv"), &iv) || iv.size() != kProofIvSize)) {
      return Fail("--iv is not 16 bytes of hex");
    }
    const std::string proof =
        o.Has("--iv") ? EncipherForKeyTextWithIv(plain, keyText, iv) : EncipherForKeyText(plain, keyText);
    // An empty result counts as failure, so a blank line is never printed as if it were a result.
    if (proof.empty()) return Fail("cannot encipher");
    std::printf("%s\n", proof.c_str());
    return kExitOk;
  }
  // Only describe can get here: unknown commands were turned away above and the others have
  // returned.
  if (o.Get("--cert").empty()) return UsageError("--cert is required");
  return Describe(o);
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
