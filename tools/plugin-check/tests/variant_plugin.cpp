// The test plug-in of nvx-plugin-check's tests: the reference plug-in's entry points with at most one
// fault, chosen at build time by one PLUGIN_FAULT_<NAME> definition (none: the reference behaviour).
// Each variant is what a supplier might ship by mistake; the checker must catch it with the one check
// meant for it.
#include <chrono>
#include <thread>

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

LINKAGE EXPORTED int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size) {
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
  const int r = RefGetcustCertDetail(out, size, kind, error, errorSize);
#ifdef PLUGIN_FAULT_ONE_PAST
  // The terminating NUL put one byte past the size, as a copy that counts the NUL twice does.
  if (r != 0 && kind == 1 && out != nullptr && size > 0) out[size] = '\0';
#endif
  return r;
}

LINKAGE EXPORTED int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize) {
  return RefCheckServiceCertValid(serverCert, error, errorSize);
}

LINKAGE EXPORTED int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number, char *error,
                                       int errorSize) {
  const int r = RefSignData(data, length, out, outSize, number, error, errorSize);
#ifdef PLUGIN_FAULT_BAD_SIGNATURE
  // A signature of other bytes than those given.
  if (r != 0 && out != nullptr && out[0] != '\0') out[4] = out[4] == 'A' ? 'B' : 'A';
#endif
  return r;
}

#ifndef PLUGIN_FAULT_LACKS_ENTRY_POINT
LINKAGE EXPORTED int NVX_CALL VerifySignData(const char *data, int length, const char *signature, int signatureLength,
                                             int algorithm, char *error, int errorSize) {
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

LINKAGE EXPORTED int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error, int errorSize) {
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
