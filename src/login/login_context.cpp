// Resetting the login context and completing the request with the engine's fields.
#include <cstring>

#include "field_record.h"
#include "login_engine.h"
#include "text.h"

namespace nvx {

namespace {
// Fills the engine's login context and the request text kept in it, and reads fields back from the
// host's answer buffer. A login flow stores its request and supplierPolicyId first; PrepareRequest
// then looks up the supplier by that id and writes its fields into the stored copy. The round trip
// adds the phase through the same setters and judges the answer with AnswerAccepted.
constexpr int kNumberTextSize = 16;
constexpr int kAppIdFieldSize = 16;  // request field 21 carries at most 15 characters of the appId
}  // namespace

// Also wipes the saved password, sign record and re-login token, which ReLogin still needs, so
// only PreLogin and Login call it.
void LoginEngine::ResetLoginContext() { std::memset(&context, 0, sizeof context); }

void LoginEngine::StoreRequest(const char *request) {
  ClearBuffer(context.request);
  CopyText(context.request, kRequestSize, request);
  trackWholeRequest_ = false;
}

void LoginEngine::SetRequestField(int index, const char *value) {
  if (trackWholeRequest_) {
    wholeRequest_.Set(index, value);
  } else {
    SetField(value, TextLength(value), index, context.request, kRequestSize, kFieldDelimiter);
  }
}

void LoginEngine::SetRequestNumber(int index, int value) {
  char text[kNumberTextSize];
  // The longest int, -2147483648, takes 11 characters and a NUL, well within the 16 bytes.
  FormatText(text, sizeof text, "%d", value);
  SetRequestField(index, text);
}

void LoginEngine::ReadAnswerField(int index, char *out, int outSize) const {
  ClearBuffer(out, outSize);
  if (context.response == nullptr || context.responseSize < 1) return;
  // The answer is read only within the host's buffer, even if the transport left no NUL in it.
  GetFieldOf(context.response, BoundedLength(context.response, context.responseSize), index, out, outSize,
             kFieldDelimiter);
}

bool LoginEngine::AnswerAccepted() const {
  char status[kNumberTextSize];
  ReadAnswerField(field::kFunction, status, sizeof status);
  // With no response buffer the status stays empty, which counts as not accepted.
  return SameText(status, "Y");
}

void LoginEngine::ClearResponse() { ClearBuffer(context.response, context.responseSize); }

void LoginEngine::PrepareRequest() {
  // A certificate login checks its requests for room before each send: from here on every field write
  // is kept beside the request without the bound as well.
  trackWholeRequest_ = suppliers.GetLoginMethod(context.supplierPolicyId) == LOGIN_METHOD_CERT;
  if (trackWholeRequest_) wholeRequest_.Reset();
  SetRequestField(field::kRequestKind, "3");
  context.supplierId = suppliers.GetSupplierId(context.supplierPolicyId);
  ClearBuffer(context.supplierName);
  suppliers.GetSupplierName(context.supplierPolicyId, context.supplierName, kSupplierNameSize);
  SetRequestNumber(field::kSupplierId, context.supplierId);
  context.loginMethod = suppliers.GetLoginMethod(context.supplierPolicyId);
  SetRequestNumber(field::kMethod, context.loginMethod);
  char appId[kAppIdFieldSize] = {};
  suppliers.GetSupplierAppId(context.supplierPolicyId, appId, sizeof appId);
  SetRequestField(field::kAppId, appId);
  if (context.loginMethod == LOGIN_METHOD_CODE || context.loginMethod == LOGIN_METHOD_SMS) {
    SetRequestField(field::kCode, context.loginCode);
  }
}

}  // namespace nvx
