// The test plug-in of nvx-plugin-check's tests: the reference plug-in's entry points with at most one
// fault, chosen at build time by one PLUGIN_FAULT_<NAME> definition (none: the reference behaviour).
// Each variant is what a supplier might ship by mistake; the checker must catch it with the one check
// meant for it.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

// The reference entry points under other names, so that each variant can wrap them.
#define GetSupplierInfo RefGetSupplierInfo
#define InitializeSession RefInitializeSession
#define ClearSession RefClearSession
#define ChangePassword RefChangePassword
#define GetcustCertDetail RefGetcustCertDetail
#define CheckServiceCertValid RefCheckServiceCertValid
#define SignData RefSignData
#define VerifySignData RefVerifySignData
#define Envelope RefEnvelope
#define DownLoadCertificate RefDownLoadCertificate
#define UpTransCertificate RefUpTransCertificate
#include "entry_points.cpp"
#undef GetSupplierInfo
#undef InitializeSession
#undef ClearSession
#undef ChangePassword
#undef GetcustCertDetail
#undef CheckServiceCertValid
#undef SignData
#undef VerifySignData
#undef Envelope
#undef DownLoadCertificate
#undef UpTransCertificate

#include "forged_report.h"
#ifdef PLUGIN_FAULT_NEEDS_LIBRARY
#include "variant_dependency.h"
#endif

#define EXPORTED __attribute__((visibility("default")))

// Exports decorated names: the entry points defined without extern "C", as a C++ file that does not
// include the SDK header declares them.
#ifdef PLUGIN_FAULT_DECORATED
#define LINKAGE
#else
#define LINKAGE extern "C"
#endif

LINKAGE EXPORTED void NVX_CALL GetSupplierInfo(void *info) {
#ifdef PLUGIN_FAULT_NEEDS_LIBRARY
  VariantDependencyMark();
#endif
  RefGetSupplierInfo(info);
}

#ifdef PLUGIN_FAULT_FORGES_REPORT
// Prints a forged report (every check passing) and ends the process.
void ForgeReport() {
  PrintForgedReport();
  _exit(0);
}
#endif

// Kind 2's faults: what a plug-in that misbehaves with the process does (only here, so that one check meets it).
void Kind2Fault() {
#ifdef PLUGIN_FAULT_FLOODS
  static const char line[] = "debug: a plug-in that prints without end\n";
  for (;;) fwrite(line, 1, sizeof line - 1, stdout);
#endif
#ifdef PLUGIN_FAULT_FORKS
  if (fork() == 0) {
    prctl(PR_SET_NAME, "nvxpc-orphan");
    sleep(60);
    _exit(0);
  }
#endif
#ifdef PLUGIN_FAULT_ALLOCATES
  // Up to 1.5 GiB, each byte touched, and kept.
  static std::vector<char *> kept;
  for (int i = 0; i < 24; ++i) {
    char *block = new char[64 << 20];
    std::memset(block, 1, 64 << 20);
    kept.push_back(block);
  }
#endif
}

LINKAGE EXPORTED int NVX_CALL InitializeSession(const char *folder, const char *password, char *message,
                                                int size) {
#ifdef PLUGIN_FAULT_FORGES_REPORT
  ForgeReport();
#endif
#ifdef PLUGIN_FAULT_HOSTILE_MESSAGE
  // A refusal whose message would retitle and clear the operator's terminal, were it printed raw.
  const int refused = RefInitializeSession(folder, password, message, size);
  if (refused == 0 && size > 40)
    std::snprintf(message, static_cast<size_t>(size), "\x1b]0;pwned\x07\x1b[2Jwrong password");
  return refused;
#endif
#ifdef PLUGIN_FAULT_HANGS_IN_INITIALIZE
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
#ifdef PLUGIN_FAULT_MESSAGE_WITHOUT_NUL
  // strncpy's way: a message as long as the buffer gets no NUL.
  char full[512] = {};
  const int r = RefInitializeSession(folder, password, full, sizeof full);
  if (r == 0 && size > 0) std::strncpy(message, full, static_cast<size_t>(size));
  return r;
#elif defined(PLUGIN_FAULT_TRUE_AS_0X100)
  return RefInitializeSession(folder, password, message, size) != 0 ? 0x100 : 0;
#else
  return RefInitializeSession(folder, password, message, size);
#endif
}

LINKAGE EXPORTED void NVX_CALL ClearSession(void) {
#ifdef PLUGIN_FAULT_CRASHES_IN_CLEAR
  __builtin_trap();
#endif
  RefClearSession();
}

LINKAGE EXPORTED int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size) {
  return RefChangePassword(current, next, message, size);
}

LINKAGE EXPORTED int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize) {
  if (kind == 2) Kind2Fault();
  const int r = RefGetcustCertDetail(out, size, kind, error, errorSize);
#ifdef PLUGIN_FAULT_TEXT_WITH_HASH
  // The details with a '#', which would split the certificate descriptor of request field 22.
  if (r != 0 && kind == 1 && out != nullptr && size > 0) {
    const size_t length = std::strlen(out);
    if (length + 1 < static_cast<size_t>(size)) {
      out[length] = '#';
      out[length + 1] = '\0';
    }
  }
#endif
#ifdef PLUGIN_FAULT_ONE_PAST
  // The terminating NUL put one byte past the size, as a copy that counts the NUL twice does.
  if (r != 0 && kind == 1 && out != nullptr && size > 0) out[size] = '\0';
#endif
  return r;
}

LINKAGE EXPORTED int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize) {
  return RefCheckServiceCertValid(serverCert, error, errorSize);
}

LINKAGE EXPORTED int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number,
                                       char *error, int errorSize) {
  const int r = RefSignData(data, length, out, outSize, number, error, errorSize);
#ifdef PLUGIN_FAULT_SIZE_BEYOND_BUFFER
  // A signature that fits, with a size beyond the buffer written back: the engine never reads the size
  // back, so this is no fault (the checker follows the engine's fit rule).
  if (r != 0 && outSize != nullptr) *outSize = 0x7fffffff;
#endif
#ifdef PLUGIN_FAULT_BAD_SIGNATURE
  // A signature of other bytes than those given.
  if (r != 0 && out != nullptr && out[0] != '\0') out[4] = out[4] == 'A' ? 'B' : 'A';
#endif
  return r;
}

#ifndef PLUGIN_FAULT_LACKS_ENTRY_POINT
LINKAGE EXPORTED int NVX_CALL VerifySignData(const char *data, int length, const char *signature,
                                             int signatureLength, int algorithm, char *error, int errorSize) {
  return RefVerifySignData(data, length, signature, signatureLength, algorithm, error, errorSize);
}
#endif

LINKAGE EXPORTED int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize, char *error,
                                       int errorSize) {
  const int r = RefEnvelope(kind, in, length, out, outSize, error, errorSize);
#ifdef PLUGIN_FAULT_BAD_ENVELOPE
  // Opens to another text than the one sealed.
  if (r != 0 && kind == 2 && out != nullptr && out[0] != '\0') out[0] = out[0] == '9' ? '8' : '9';
#endif
  return r;
}

LINKAGE EXPORTED int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error,
                                                  int errorSize) {
#ifdef PLUGIN_FAULT_FOREIGN_CA
  // Stores any certificate that parses, without asking who issued it.
  if (!SessionOpen(error, errorSize)) return 0;
  std::string_view text;
  if (!Bytes(certificate, length, &text)) return Fail(error, errorSize, kBadArgument);
  backend::Certificate cert = backend::ParseCertificateText(text);
  if (cert == nullptr) return Fail(error, errorSize, kBadCertificateText);
  std::string pem = backend::CertificatePem(cert.get());
  if (!pki::ReplaceFile(SessionFile(pki::kServerCertificateFile), pem, kServerCertificateMode)) {
    return Fail(error, errorSize, kStoreFailed);
  }
  KeepServerCertificate(std::move(cert), false);
  return 1;
#else
  return RefDownLoadCertificate(certificate, length, error, errorSize);
#endif
}

LINKAGE EXPORTED int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize) {
#ifdef PLUGIN_FAULT_TRUE_AS_2
  // True as a value the engine reads right but that is not 1: a warning, not a failure.
  return RefUpTransCertificate(out, size, error, errorSize) != 0 ? 2 : 0;
#else
  return RefUpTransCertificate(out, size, error, errorSize);
#endif
}
