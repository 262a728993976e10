// The Win32 test plug-in of nvx-plugin-check's tests (the reference plug-in needs OpenSSL, which the
// cross build lacks): a plug-in that keeps every contract with a stand-in for cryptography, so that its
// own VerifySignData and Envelope can check what it signs and seals. Its certificates are texts
// "TOYCERT-toyca-<key>"; it signs with the key "client", verifies and seals for the key of the server
// certificate it holds, and opens what was sealed for "client". The password lives in toy.pw in its
// folder ("toy-pw" when there is none); its kind-2 key text in proof.key, as nvx-pki makes it for a
// client, so that it logs in in mode 0 against nvx-sim. One PLUGIN_FAULT_<NAME> definition gives a
// broken variant.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "forged_report.h"
#include "qvNorvessa_supplier.h"
#ifdef PLUGIN_FAULT_NEEDS_LIBRARY
#include "variant_dependency.h"
#endif

#ifdef PLUGIN_FAULT_DECORATED
// Exported as the compiler names a __stdcall function: GetSupplierInfo@4, as MinGW does without
// --kill-at or a .def file.
#define TOY_EXPORT __attribute__((dllexport))
#else
#define TOY_EXPORT
#endif

namespace {

// sizeof counts the closing NUL, so code that means the 14 visible characters writes sizeof
// kCertificatePrefix - 1.
constexpr char kCertificatePrefix[] = "TOYCERT-toyca-";
constexpr char kOwnKey[] = "client";

// State shared by the entry points: InitializeSession opens it, DownLoadCertificate adds the
// server certificate, and ClearSession or another InitializeSession drops everything. The
// certificate is held only in memory, so it must be handed over again after each login.
struct Session {
  bool open = false;
  std::string folder;
  std::string serverCertificate;
} session;

// Cuts text to what fits and ends it with a NUL: "hello" into size 4 becomes "hel". A null buffer
// or a size below 1 is left alone, so callers pass their arguments on unchecked.
void CopyText(char *out, int size, const std::string &text) {
  if (out == nullptr || size < 1) return;
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The result is always 0, so an entry point can return it directly or subtract from it to get a
// negative code.
int Fail(char *error, int size, const std::string &why) {
  CopyText(error, size, why);
  return 0;
}

// Writes text into out when it fits with its NUL; otherwise the empty text and false.
bool Put(const std::string &text, char *out, int size, char *error, int errorSize) {
  // The NUL needs room too: a 17-character signature is refused at size 17 and fits at 18.
  if (out == nullptr || size < 1 || text.size() + 1 > static_cast<size_t>(size)) {
    CopyText(out, size, "");
    return Fail(error, errorSize, "toy: the result does not fit") != 0;
  }
  CopyText(out, size, text);
  return true;
}

std::string PasswordFile(const std::string &folder) { return folder + "\\toy.pw"; }

std::string StoredPassword(const std::string &folder) {
  std::ifstream in(PasswordFile(folder), std::ios::binary);
  std::string line;
  // A missing or an empty file gives the default password; a file whose first line is blank gives
  // an empty one.
  if (!in || !std::getline(in, line)) return "toy-pw";
  return line;
}

// The first line of proof.key, or a fixed text when there is none.
std::string KeyText(const std::string &folder) {
  std::ifstream in(folder + "\\proof.key", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return "toy-key-text";
  // The file is read in binary, so a CRLF line end would otherwise leave its '\r' in the key text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Hex(const std::string &bytes) {
  std::string out;
  char two[3];
  // As unsigned char, byte 0xE9 prints as "e9"; a negative char would widen to ffffffe9 and be cut
  // to "ff".
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Reads pairs of digits, "4869" giving "Hi". An odd length or a pair that does not parse clears
// *ok and ends the loop, and the returned text is then not to be used.
std::string Unhex(const std::string &hex, bool *ok) {
  std::string out;
  *ok = hex.size() % 2 == 0;
  for (size_t i = 0; *ok && i < hex.size(); i += 2) {
    unsigned value = 0;
    *ok = std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) == 1;
    out += static_cast<char>(value);
  }
  return out;
}

// Mixes the key's bytes and then the data's into one 64-bit value, wrapping on overflow. Signing
// and verifying both compute it, so any change here alters both sides. The text is 'S' and 16 hex
// digits, 17 characters in all.
std::string Signature(const std::string &key, const char *data, int length) {
  unsigned long long h = 1469598103934665603ULL;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  for (int i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
  char text[24];
  std::snprintf(text, sizeof text, "S%016llx", h);
  return text;
}

// The certificate must be at least as long as the prefix, or substr throws. DownLoadCertificate
// stores no other kind, and callers first rule out an empty one.
std::string KeyOf(const std::string &certificate) { return certificate.substr(sizeof kCertificatePrefix - 1); }

}  // namespace

extern "C" {

TOY_EXPORT void NVX_CALL GetSupplierInfo(void *info) {
#ifdef PLUGIN_FAULT_NEEDS_LIBRARY
  VariantDependencyMark();
#endif
  NVX_SupplierInfo record;
  std::memset(&record, 0, sizeof record);
  record.version = 1;
  record.reportedBitmap = NVX_SUPPLIER_METHOD_BIT(2);
  CopyText(record.appId, sizeof record.appId, "toy");
  CopyText(record.name, sizeof record.name, "toy supplier");
  if (info != nullptr) std::memcpy(info, &record, sizeof record);
}

#ifdef PLUGIN_FAULT_FORGES_REPORT
// Prints a forged report (every check passing) and ends the process.
void ForgeReport() {
  PrintForgedReport();
  ExitProcess(0);
}
#endif

// Kind 2's faults: what a plug-in that misbehaves with the process does (only there, so that one check meets it).
void Kind2Fault() {
#ifdef PLUGIN_FAULT_FLOODS
  static const char line[] = "debug: a plug-in that prints without end\n";
  for (;;) std::fwrite(line, 1, sizeof line - 1, stdout);
#endif
#ifdef PLUGIN_FAULT_LEAVES_PROCESS
  // A process of its own left running (Wine's ping waits a second between its pings).
  char command[] = "ping -n 60 127.0.0.1";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
#endif
}

TOY_EXPORT int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size) {
#ifdef PLUGIN_FAULT_FORGES_REPORT
  ForgeReport();
#endif
#ifdef PLUGIN_FAULT_HANGS_IN_INITIALIZE
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
  session = Session();
  const std::string f = folder == nullptr ? "" : folder;
  if (password == nullptr || StoredPassword(f) != password) {
#ifdef PLUGIN_FAULT_MESSAGE_WITHOUT_NUL
    // strncpy's way: a message as long as the buffer gets no NUL.
    if (message != nullptr && size > 0) std::strncpy(message, "toy: wrong password", static_cast<size_t>(size));
    return 0;
#elif defined(PLUGIN_FAULT_HOSTILE_MESSAGE)
    // A refusal whose message would retitle and clear the operator's terminal, were it printed raw.
    return Fail(message, size, "\x1b]0;pwned\x07\x1b[2Jtoy: wrong password");
#else
    return Fail(message, size, "toy: wrong password");
#endif
  }
  session.open = true;
  session.folder = f;
  CopyText(message, size, "");
#ifdef PLUGIN_FAULT_TRUE_AS_0X100
  return 0x100;
#else
  return 1;
#endif
}

TOY_EXPORT void NVX_CALL ClearSession(void) {
#ifdef PLUGIN_FAULT_CRASHES_IN_CLEAR
  __builtin_trap();
#endif
  session = Session();
}

TOY_EXPORT int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size) {
  if (!session.open) return Fail(message, size, "toy: no session");
  if (current == nullptr || next == nullptr || next[0] == '\0' || StoredPassword(session.folder) != current) {
    return Fail(message, size, "toy: wrong current password");
  }
  // Binary mode keeps the line end a bare "\n"; a "\r" would come back from StoredPassword as part
  // of the password. The temporary stream closes the file at the end of this statement.
  std::ofstream(PasswordFile(session.folder), std::ios::binary | std::ios::trunc) << next << "\n";
  CopyText(message, size, "toy: changed");
  return 1;
}

TOY_EXPORT int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize) {
  CopyText(out, size, "");
  if (!session.open) return Fail(error, errorSize, "toy: no session");
  if (kind != 1 && kind != 2) return Fail(error, errorSize, "toy: unknown kind");
  if (kind == 2) Kind2Fault();
  const bool ok = Put(kind == 1 ? "SN=1;CN=toy-client" : KeyText(session.folder), out, size, error, errorSize);
#ifdef PLUGIN_FAULT_ONE_PAST
  if (ok && kind == 1 && out != nullptr && size > 0) out[size] = '\0';
#endif
  return ok ? 1 : 0;
}

TOY_EXPORT int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize) {
  if (!session.open) return Fail(error, errorSize, "toy: no session") - 4;
  if (session.serverCertificate.empty()) return Fail(error, errorSize, "toy: no server certificate");
  return serverCert != nullptr && session.serverCertificate == serverCert
             ? 1
             : Fail(error, errorSize, "toy: another certificate") - 1;
}

TOY_EXPORT int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number, char *error,
                                 int errorSize) {
  const int size = outSize == nullptr ? 0 : *outSize;
  CopyText(out, size, "");
  if (!session.open) return Fail(error, errorSize, "toy: no session");
  if (data == nullptr || length < 0 || number == nullptr) return Fail(error, errorSize, "toy: bad argument");
  std::string signature = Signature(kOwnKey, data, length);
#ifdef PLUGIN_FAULT_BAD_SIGNATURE
  signature[3] = signature[3] == 'a' ? 'b' : 'a';
#endif
  if (!Put(signature, out, size, error, errorSize)) return 0;
  *number = 1;
  return 1;
}

#ifndef PLUGIN_FAULT_LACKS_ENTRY_POINT
TOY_EXPORT int NVX_CALL VerifySignData(const char *data, int length, const char *signature, int signatureLength,
                                       int algorithm, char *error, int errorSize) {
  if (!session.open) return Fail(error, errorSize, "toy: no session");
  if (session.serverCertificate.empty()) return Fail(error, errorSize, "toy: no server certificate");
  if (data == nullptr || signature == nullptr || length < 0 || signatureLength < 0 || algorithm != 1) {
    return Fail(error, errorSize, "toy: bad argument");
  }
  if (std::string(signature, static_cast<size_t>(signatureLength)) !=
      Signature(KeyOf(session.serverCertificate), data, length)) {
    return Fail(error, errorSize, "toy: the signature does not verify");
  }
  return 1;
}
#endif

// Kind 1 seals for the stored certificate's key: with key "server", "Hi" becomes "Eserver:4869".
// Kind 2 opens only texts that begin "Eclient:" and needs no server certificate.
TOY_EXPORT int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize, char *error,
                                 int errorSize) {
  const int size = outSize == nullptr ? 0 : *outSize;
  CopyText(out, size, "");
  if (!session.open) return Fail(error, errorSize, "toy: no session");
  if (in == nullptr || length < 0) return Fail(error, errorSize, "toy: bad argument");
  const std::string text(in, static_cast<size_t>(length));
  if (kind == 1) {
    if (session.serverCertificate.empty()) return Fail(error, errorSize, "toy: no server certificate");
    return Put("E" + KeyOf(session.serverCertificate) + ":" + Hex(text), out, size, error, errorSize) ? 1 : 0;
  }
  if (kind != 2) return Fail(error, errorSize, "toy: unknown kind");
  const std::string head = std::string("E") + kOwnKey + ":";
  bool ok = text.rfind(head, 0) == 0;
  // Unhex sets ok anew, so the check below covers both a wrong head and bad hex.
  std::string plain = ok ? Unhex(text.substr(head.size()), &ok) : std::string();
  if (!ok) return Fail(error, errorSize, "toy: not an envelope for this client");
#ifdef PLUGIN_FAULT_BAD_ENVELOPE
  if (!plain.empty()) plain[0] = plain[0] == '9' ? '8' : '9';
#endif
  return Put(plain, out, size, error, errorSize) ? 1 : 0;
}

TOY_EXPORT int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error, int errorSize) {
  if (!session.open) return Fail(error, errorSize, "toy: no session");
  if (certificate == nullptr || length < 0) return Fail(error, errorSize, "toy: bad argument");
  const std::string text(certificate, static_cast<size_t>(length));
  // The prefix alone is refused too, so KeyOf never yields an empty key.
  if (text.rfind(kCertificatePrefix, 0) != 0 || text.size() == sizeof kCertificatePrefix - 1) {
    return Fail(error, errorSize, "toy: not a certificate of the toy CA");
  }
  session.serverCertificate = text;
  return 1;
}

TOY_EXPORT int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize) {
  const int outSize = size == nullptr ? 0 : *size;
  CopyText(out, outSize, "");
  if (!session.open) return Fail(error, errorSize, "toy: no session");
  // The certificate has 20 characters, so the caller must offer at least 21 bytes.
  return Put(std::string(kCertificatePrefix) + kOwnKey, out, outSize, error, errorSize) ? 1 : 0;
}

}  // extern "C"
