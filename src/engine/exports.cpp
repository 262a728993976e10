// The eight exports: thin entries into the one LoginEngine.
#include "login_engine.h"
#include "messages.h"
#include "platform.h"
#include "qvNorvessa.h"
#include "text.h"

using nvx::TheEngine;

extern "C" {

int NVX_CALL NVX_InitInstance(LogSink logCallback) {
  // The whole executable path, however long (the base folder needs only its folder part to be short):
  // one that could not be had whole gives no base folder (an empty path). Static, as the host's calls
  // are serialised, to keep 64 KiB off the host's stack.
  static char path[nvx::platform::kLongestExecutablePathSize];
  nvx::ClearBuffer(path, static_cast<int>(sizeof path));
  nvx::platform::ExecutablePath(path, static_cast<int>(sizeof path));
  return TheEngine().InitInstance(logCallback, path);
}

int NVX_CALL NVX_ExitInstance(void) { return TheEngine().ExitInstance(); }

// The unnamed text parameter holds its place in the exported signature, so the arguments after it
// line up; its value is not passed on.
int NVX_CALL NVX_PreLogin(intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                          const char *request, const char * /*unused*/, int supplierPolicyId, char *response,
                          int responseSize, intptr_t hostContext, int hostValue3) {
  return TheEngine().PreLogin(hostHandle, hostHandle2, hostValue1, hostValue2, request, supplierPolicyId,
                              response, responseSize, hostContext, hostValue3);
}

int NVX_CALL NVX_Login(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                       int hostValue2, const char *request, const char *loginCode, int supplierPolicyId,
                       char *response, int responseSize, intptr_t hostContext, int hostValue3) {
  return TheEngine().Login(cid, hostHandle, hostHandle2, hostValue1, hostValue2, request, loginCode,
                           supplierPolicyId, response, responseSize, hostContext, hostValue3);
}

int NVX_CALL NVX_ReLogin(intptr_t hostHandle, const char *request, char *response, int responseSize,
                         intptr_t hostContext, int hostValue3) {
  return TheEngine().ReLogin(hostHandle, request, response, responseSize, hostContext, hostValue3);
}

// The manager's uint8_t result widens to int, so the host sees 0 to 255 and no negative code.
int NVX_CALL NVX_ChangeSEpassword(int supplierPolicyId, const char *current, const char *next, char *message,
                                  int messageSize) {
  return TheEngine().suppliers.ChangeSupplierPassword(supplierPolicyId, current, next, message, messageSize);
}

int NVX_CALL NVX_GetNVXpolicyList(void *list) {
  TheEngine().CopyPolicyList(list);
  // The result is fixed and tells the host nothing about the copy.
  return 1;
}

char *NVX_CALL NVX_GetDllVersion(char *buffer, int size) {
  // Past this check size - 1 is at least 0, so a size of 1 writes nothing.
  if (buffer == nullptr || size < 1) return buffer;
  const char *version = nvx::kVersionText;
  const int length = nvx::TextLength(version);
  // Writes bytes 0 to size - 2, with NULs after the text. For size 8 and a five-character version,
  // bytes 0 to 4 take the text, 5 and 6 become NUL, and byte 7 keeps the caller's value.
  for (int i = 0; i < size - 1; ++i) buffer[i] = i < length ? version[i] : '\0';
  return buffer;
}

}  // extern "C"
