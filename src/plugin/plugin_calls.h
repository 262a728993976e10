// The call boundary of a supplier plug-in: every entry point the engine calls goes through one function
// here, so that whatever a plug-in does with the buffers it is given, the engine reads its texts only
// within them, and a plug-in never receives a null pointer from the engine.
//
// Each call promises, whatever the plug-in wrote:
// - a text argument that is null reaches the plug-in as "" (its length argument, if any, as 0);
// - a message, error or output buffer that is null or has a size below 1 is replaced by a cleared
//   scratch buffer of the engine's (kPluginScratchSize bytes); the caller's buffer is then never written;
// - after the call, byte size - 1 of every buffer passed is NUL, so each text the caller reads from it
//   has at most size - 1 bytes (the plug-in's yes/no result and what it wrote are otherwise untouched);
// - the outputs sized through a pointer (SignData, Envelope, UpTransCertificate) are given a pointer to
//   an int of the boundary's holding the buffer's size; what the plug-in writes there is never read.
//   Whether the text fitted is judged by TextFits on the buffer as the plug-in left it, and handed to
//   the caller in *outFits;
// - an empty entry point (no plug-in active) is not called: it answers 0 and writes nothing; nor is
//   GetSupplierInfo without its record.
#ifndef NVX_PLUGIN_PLUGIN_CALLS_H
#define NVX_PLUGIN_PLUGIN_CALLS_H

#include "supplier_plugin.h"

namespace nvx {

// Size of the scratch buffer that stands in for a missing message, error or output buffer.
constexpr int kPluginScratchSize = 512;

// The ten entry points bound while a plug-in is active, in slot order; all null when none is.
struct SupplierEntryPoints {
  CheckServiceCertValidFn CheckServiceCertValid;
  GetcustCertDetailFn GetcustCertDetail;
  GetSupplierInfoFn GetSupplierInfo;
  InitializeSessionFn InitializeSession;
  ClearSessionFn ClearSession;
  SignDataFn SignData;
  VerifySignDataFn VerifySignData;
  EnvelopeFn Envelope;
  DownLoadCertificateFn DownLoadCertificate;
  UpTransCertificateFn UpTransCertificate;
};

// A plug-in's yes/no answer: true when its low byte is not 0.
inline bool PluginTrue(int result) { return (result & 0xFF) != 0; }

// The fit rule of the call boundary, the one the engine applies to every text a plug-in writes into an
// output buffer: the text fits when a NUL lies within the buffer's bufferSize bytes, and is then read up
// to that NUL (so a text of bufferSize - 1 characters fits). Without one it did not fit: the plug-in
// wrote as far as the buffer goes and the text may go on. The size values a plug-in writes back through
// a pointer play no part (the engine reads back only SignData's number). False for a null buffer or a
// size below 1.
bool TextFits(const char *buffer, int bufferSize);

// One bounded call per entry point, whatever binding it comes from (the active plug-in's slots or the
// password change's own instance).
void CallPlugin(GetSupplierInfoFn entry, void *info);
// InitializeSession and ChangePassword have the same type (two texts, then the message buffer), so each
// has a call of its own name.
int CallInitializeSession(InitializeSessionFn entry, const char *folder, const char *password, char *message,
                          int size);
int CallChangePassword(ChangePasswordFn entry, const char *currentPassword, const char *newPassword, char *message,
                       int size);
void CallPlugin(ClearSessionFn entry);
int CallPlugin(GetcustCertDetailFn entry, char *out, int size, int kind, char *error, int errorSize);
int CallPlugin(CheckServiceCertValidFn entry, const char *serverCert, char *error, int errorSize);
// The three outputs sized through a pointer: out holds outSize bytes; *outFits (when not null) tells
// whether the text fitted (TextFits, judged before the boundary ends the text at out's last byte).
int CallPlugin(SignDataFn entry, const char *data, int length, char *out, int outSize, int *number, char *error,
               int errorSize, bool *outFits);
int CallPlugin(VerifySignDataFn entry, const char *data, int length, const char *signature, int signatureLength,
               int algorithm, char *error, int errorSize);
int CallPlugin(EnvelopeFn entry, int kind, const char *in, int length, char *out, int outSize, char *error,
               int errorSize, bool *outFits);
int CallPlugin(DownLoadCertificateFn entry, const char *certificate, int length, char *error, int errorSize);
int CallPlugin(UpTransCertificateFn entry, char *out, int outSize, char *error, int errorSize, bool *outFits);

// The active plug-in's entry points as the login code calls them: suppliers.entryPoints().SignData(...).
// Each method is the bounded call above on its slot.
class PluginCalls {
 public:
  explicit PluginCalls(const SupplierEntryPoints &slots) : slots_(&slots) {}

  // True when a plug-in is bound (every slot is filled together).
  bool bound() const { return slots_->GetcustCertDetail != nullptr; }

  int CheckServiceCertValid(const char *serverCert, char *error, int errorSize) const {
    return CallPlugin(slots_->CheckServiceCertValid, serverCert, error, errorSize);
  }
  int GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize) const {
    return CallPlugin(slots_->GetcustCertDetail, out, size, kind, error, errorSize);
  }
  void GetSupplierInfo(void *info) const { CallPlugin(slots_->GetSupplierInfo, info); }
  int InitializeSession(const char *folder, const char *password, char *message, int size) const {
    return CallInitializeSession(slots_->InitializeSession, folder, password, message, size);
  }
  void ClearSession() const { CallPlugin(slots_->ClearSession); }
  int SignData(const char *data, int length, char *out, int outSize, int *number, char *error, int errorSize,
               bool *outFits) const {
    return CallPlugin(slots_->SignData, data, length, out, outSize, number, error, errorSize, outFits);
  }
  int VerifySignData(const char *data, int length, const char *signature, int signatureLength, int algorithm,
                     char *error, int errorSize) const {
    return CallPlugin(slots_->VerifySignData, data, length, signature, signatureLength, algorithm, error,
                      errorSize);
  }
  int Envelope(int kind, const char *in, int length, char *out, int outSize, char *error, int errorSize,
               bool *outFits) const {
    return CallPlugin(slots_->Envelope, kind, in, length, out, outSize, error, errorSize, outFits);
  }
  int DownLoadCertificate(const char *certificate, int length, char *error, int errorSize) const {
    return CallPlugin(slots_->DownLoadCertificate, certificate, length, error, errorSize);
  }
  int UpTransCertificate(char *out, int outSize, char *error, int errorSize, bool *outFits) const {
    return CallPlugin(slots_->UpTransCertificate, out, outSize, error, errorSize, outFits);
  }

 private:
  const SupplierEntryPoints *slots_;
};

}  // namespace nvx

#endif  // NVX_PLUGIN_PLUGIN_CALLS_H
