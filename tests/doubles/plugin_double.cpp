// Test double of a supplier plug-in NVX_<appId>: the eleven entry points, each answering from the
// script of plugin_double_script.h (which can also make it break the contract: buffers filled to their
// last byte with no NUL, sizes reported beyond the buffer) and recording its call with its arguments,
// null pointers included; the double itself never dereferences a null pointer. Built in full, once
// without each entry point (PLUGIN_DOUBLE_WITHOUT_<Name>), and once needing a library of its own
// (PLUGIN_DOUBLE_WITH_DEPENDENCY); a test copies a build to
// <base>/<appId>/NVX_<appId>.<so|dll>, and the copy takes its appId from its own file name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#ifdef PLUGIN_DOUBLE_WITH_DEPENDENCY
#include "plugin_double_dependency.h"
#endif
#include "plugin_double_script.h"
#include "plugin_double_self.h"
#include "supplier_plugin.h"

namespace {

char ownAppId[PLUGIN_DOUBLE_APP_ID_SIZE];

// NVX_<appId>.<ext> from the module's own path (either separator, the path read as GBK so that a
// character ending in 0x5C is no separator); the whole file name when it does not start with "NVX_".
void FindOwnAppId() {
  char path[1024];
  plugin_double::OwnModulePath(path, sizeof path);
  const char *name = path;
  for (const char *c = path; *c != '\0'; ++c) {
    const unsigned char lead = static_cast<unsigned char>(c[0]);
    const unsigned char trail = static_cast<unsigned char>(c[1]);
    if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail != 0x7F && trail <= 0xFE) {
      ++c;
    } else if (*c == '/' || *c == '\\') {
      name = c + 1;
    }
  }
  if (std::strncmp(name, "NVX_", 4) == 0) name += 4;
  size_t n = std::strlen(name);
  const char *dot = std::strrchr(name, '.');
  if (dot != nullptr) n = static_cast<size_t>(dot - name);
  n = std::min(n, sizeof ownAppId - 1);
  std::memcpy(ownAppId, name, n);
  ownAppId[n] = '\0';
}

// Reports the module's mapping and unmapping, from its static initialisation and finalisation.
struct Lifetime {
  Lifetime() {
#ifdef PLUGIN_DOUBLE_WITH_DEPENDENCY
    PluginDoubleDependency_Present();
#endif
    FindOwnAppId();
    PluginDouble_NoteLoaded(ownAppId);
  }
  ~Lifetime() { PluginDouble_NoteUnloaded(ownAppId); }
};
Lifetime lifetime;

// A recorded call under way (kept off the stack: it holds two 4 KiB texts).
struct Call {
  explicit Call(int entry) : record(new PluginCall()) {
    record->entry = entry;
    std::memcpy(record->appId, ownAppId, sizeof ownAppId);
  }
  // Takes the scripted answer for this call (by kind where the entry point has one).
  void Answer(int kind = 0) { PluginDouble_TakeAnswer(ownAppId, record->entry, kind, &answer); }
  int Finish(int result) {
    record->result = result;
    PluginDouble_Record(record.get());
    return result;
  }
  std::unique_ptr<PluginCall> record;
  PluginAnswer answer{};
};

void Keep(char *dst, const char *src) {
  if (src == nullptr) src = "";
  size_t n = 0;
  while (n < PLUGIN_DOUBLE_TEXT_SIZE - 1 && src[n] != '\0') ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

int AllZero(const void *buffer, int size) {
  if (buffer == nullptr || size < 0) return 0;
  const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
  for (int i = 0; i < size; ++i) {
    if (bytes[i] != 0) return 0;
  }
  return 1;
}

// Writes text into buffer within size (at most size - 1 bytes and a NUL); returns the length written.
int Write(char *buffer, int size, const char *text) {
  if (buffer == nullptr || size < 1) return 0;
  const int n = static_cast<int>(std::min(std::strlen(text), static_cast<size_t>(size - 1)));
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

void NoteMessageBuffer(Call &call, const char *buffer, int size) {
  call.record->messageSize = size;
  call.record->messageCleared = AllZero(buffer, size);
}

void NoteOutBuffer(Call &call, const char *buffer, int size) {
  call.record->size = size;
  call.record->outCleared = AllZero(buffer, size);
}

// Fills all size bytes of buffer with text repeated (fallback when text is empty), no NUL; returns size.
int Fill(char *buffer, int size, const char *text, char fallback) {
  if (buffer == nullptr || size < 1) return 0;
  const size_t n = std::strlen(text);
  for (int i = 0; i < size; ++i) buffer[i] = n == 0 ? fallback : text[static_cast<size_t>(i) % n];
  return size;
}

void WriteError(const Call &call, char *buffer, int size) {
  if (call.answer.fillError) {
    Fill(buffer, size, call.answer.error, 'E');
  } else if (call.answer.hasError) {
    Write(buffer, size, call.answer.error);
  }
}

// Writes the scripted output; *outSize (when given) then holds its length, or the scripted size.
void WriteOut(const Call &call, char *out, int size, int *outSize) {
  int n = 0;
  if (call.answer.fillOut) {
    n = Fill(out, size, call.answer.out, 'X');
  } else if (call.answer.hasOut) {
    n = Write(out, size, call.answer.out);
  } else if (!call.answer.hasReportedSize) {
    return;
  }
  if (outSize != nullptr) *outSize = call.answer.hasReportedSize ? call.answer.reportedSize : n;
}

// Notes which pointer arguments were null.
void NoteNull(Call &call, const void *pointer, int bit) {
  if (pointer == nullptr) call.record->nullArguments |= bit;
}

}  // namespace

extern "C" {

#ifndef PLUGIN_DOUBLE_WITHOUT_GetSupplierInfo
void NVX_CALL GetSupplierInfo(void *info) {
  Call call(kPluginGetSupplierInfo);
  NoteOutBuffer(call, static_cast<const char *>(info), NVX_SUPPLIER_INFO_SIZE);
  NoteNull(call, info, PLUGIN_DOUBLE_NULL_OUT);
  call.Answer();
  // Every byte but reportedBitmap is set, so a reader of the wrong offset sees every method supported.
  const int32_t bitmap = call.answer.result;
  if (info != nullptr) {
    unsigned char *bytes = static_cast<unsigned char *>(info);
    std::memset(bytes, 0xFF, NVX_SUPPLIER_INFO_SIZE);
    std::memcpy(bytes + NVX_SUPPLIER_INFO_BITMAP_OFFSET, &bitmap, sizeof bitmap);
  }
  call.Finish(bitmap);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_InitializeSession
int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size) {
  Call call(kPluginInitializeSession);
  Keep(call.record->text, folder);
  Keep(call.record->text2, password);
  NoteNull(call, folder, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, password, PLUGIN_DOUBLE_NULL_TEXT2);
  NoteNull(call, message, PLUGIN_DOUBLE_NULL_MESSAGE);
  NoteMessageBuffer(call, message, size);
  call.Answer();
  WriteError(call, message, size);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_ClearSession
void NVX_CALL ClearSession(void) {
  Call call(kPluginClearSession);
  call.Answer();
  call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_ChangePassword
int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size) {
  Call call(kPluginChangePassword);
  Keep(call.record->text, current);
  Keep(call.record->text2, next);
  NoteNull(call, current, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, next, PLUGIN_DOUBLE_NULL_TEXT2);
  NoteNull(call, message, PLUGIN_DOUBLE_NULL_MESSAGE);
  NoteMessageBuffer(call, message, size);
  call.Answer();
  WriteError(call, message, size);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_GetcustCertDetail
int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize) {
  Call call(kPluginGetcustCertDetail);
  call.record->kind = kind;
  NoteNull(call, out, PLUGIN_DOUBLE_NULL_OUT);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  NoteOutBuffer(call, out, size);
  NoteMessageBuffer(call, error, errorSize);
  call.Answer(kind);
  WriteOut(call, out, size, nullptr);
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_CheckServiceCertValid
int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize) {
  Call call(kPluginCheckServiceCertValid);
  Keep(call.record->text, serverCert);
  NoteNull(call, serverCert, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  NoteMessageBuffer(call, error, errorSize);
  call.Answer();
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_SignData
int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number, char *error,
                      int errorSize) {
  Call call(kPluginSignData);
  Keep(call.record->text, data);
  NoteNull(call, data, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, out, PLUGIN_DOUBLE_NULL_OUT);
  NoteNull(call, outSize, PLUGIN_DOUBLE_NULL_SIZE);
  NoteNull(call, number, PLUGIN_DOUBLE_NULL_NUMBER);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  call.record->length = length;
  const int size = outSize != nullptr ? *outSize : 0;
  NoteOutBuffer(call, out, size);
  call.record->number = number != nullptr ? *number : 0;
  NoteMessageBuffer(call, error, errorSize);
  call.Answer();
  WriteOut(call, out, size, outSize);
  if (call.answer.hasNumber && number != nullptr) *number = call.answer.number;
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_VerifySignData
int NVX_CALL VerifySignData(const char *data, int length, const char *signature, int signatureLength,
                            int algorithm, char *error, int errorSize) {
  Call call(kPluginVerifySignData);
  Keep(call.record->text, data);
  Keep(call.record->text2, signature);
  NoteNull(call, data, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, signature, PLUGIN_DOUBLE_NULL_TEXT2);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  call.record->length = length;
  call.record->length2 = signatureLength;
  call.record->kind = algorithm;
  NoteMessageBuffer(call, error, errorSize);
  call.Answer();
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_Envelope
int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize, char *error,
                      int errorSize) {
  Call call(kPluginEnvelope);
  call.record->kind = kind;
  Keep(call.record->text, in);
  NoteNull(call, in, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, out, PLUGIN_DOUBLE_NULL_OUT);
  NoteNull(call, outSize, PLUGIN_DOUBLE_NULL_SIZE);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  call.record->length = length;
  const int size = outSize != nullptr ? *outSize : 0;
  NoteOutBuffer(call, out, size);
  NoteMessageBuffer(call, error, errorSize);
  call.Answer(kind);
  WriteOut(call, out, size, outSize);
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_DownLoadCertificate
int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error, int errorSize) {
  Call call(kPluginDownLoadCertificate);
  Keep(call.record->text, certificate);
  NoteNull(call, certificate, PLUGIN_DOUBLE_NULL_TEXT);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  call.record->length = length;
  NoteMessageBuffer(call, error, errorSize);
  call.Answer();
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

#ifndef PLUGIN_DOUBLE_WITHOUT_UpTransCertificate
int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize) {
  Call call(kPluginUpTransCertificate);
  NoteNull(call, out, PLUGIN_DOUBLE_NULL_OUT);
  NoteNull(call, size, PLUGIN_DOUBLE_NULL_SIZE);
  NoteNull(call, error, PLUGIN_DOUBLE_NULL_MESSAGE);
  const int outSize = size != nullptr ? *size : 0;
  NoteOutBuffer(call, out, outSize);
  NoteMessageBuffer(call, error, errorSize);
  call.Answer();
  WriteOut(call, out, outSize, size);
  WriteError(call, error, errorSize);
  return call.Finish(call.answer.result);
}
#endif

}  // extern "C"
