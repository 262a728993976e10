// The three login entry flows: pre-login (SMS code), login and re-login.
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "transport.h"
#include "text.h"

namespace nvx {

namespace {
constexpr int kReLoginPasswordSize = 64;
constexpr char kCodeDelimiters[] = {kFieldDelimiter, '\0'};
}  // namespace

bool LoginEngine::CodeFitsRequest() {
  // The code goes into request field 18 as it is: a '|' in it would give the server other fields than
  // were sent. The report names the delimiter, never the code.
  return FitsInRecord(context.loginCode, kCodeDelimiters, kMsgLoginCodeRefused, kDetailCodeDelimiter);
}

int LoginEngine::PreLogin(intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                          const char *request, int supplierPolicyId, char *response, int responseSize,
                          intptr_t hostContext, int hostValue3) {
  ResetLoginContext();
  // CloseConnection takes 0 as the pre-login's connection, so the EndConnection below ends that
  // one.
  context.cid = 0;
  context.hostHandle = hostHandle;
  context.hostHandle2 = hostHandle2;
  context.hostValue1 = hostValue1;
  context.hostValue2 = hostValue2;
  StoreRequest(request);
  context.supplierPolicyId = supplierPolicyId;
  context.response = response;
  context.responseSize = responseSize;
  context.hostContext = hostContext;
  context.hostValue3 = hostValue3;
  if (response == nullptr) return NVX_RESULT_FAILED;  // no buffer the transport could answer into
  PrepareRequest();

  switch (context.loginMethod) {
    case LOGIN_METHOD_SMS: {
      const int r = RoundTrip5001(PHASE_PREPARE);
      EndConnection();
      return r;
    }
    case LOGIN_METHOD_CODE:
    case LOGIN_METHOD_CERT:
      ReportError(kMsgPreLoginNotSms);
      return NVX_RESULT_FAILED;
    default:
      ReportError(kMsgUnknownLoginMethod);
      return NVX_RESULT_FAILED;
  }
}

int LoginEngine::Login(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                       const char *request, const char *loginCode, int supplierPolicyId, char *response,
                       int responseSize, intptr_t hostContext, int hostValue3) {
  ResetLoginContext();
  context.cid = cid;
  context.hostHandle = hostHandle;
  context.hostHandle2 = hostHandle2;
  context.hostValue1 = hostValue1;
  context.hostValue2 = hostValue2;
  StoreRequest(request);
  CopyText(context.loginCode, kLoginCodeSize, loginCode);  // a longer code is cut to 31 characters
  context.supplierPolicyId = supplierPolicyId;
  context.response = response;
  context.responseSize = responseSize;
  context.hostContext = hostContext;
  context.hostValue3 = hostValue3;
  if (response == nullptr) {
    EndConnection();
    return NVX_RESULT_FAILED;
  }
  PrepareRequest();

  int r;
  switch (context.loginMethod) {
    case LOGIN_METHOD_CODE:
    case LOGIN_METHOD_SMS:
      if (!CodeFitsRequest()) {
        EndConnection();
        return NVX_RESULT_FAILED;
      }
      r = RoundTrip5001(PHASE_LOGIN);
      if (r == NVX_RESULT_OK) ReadAnswerField(field::kAnswerToken, context.reloginToken, kReloginTokenSize);
      break;
    case LOGIN_METHOD_CERT:
      if (!suppliers.ActivateSupplier(context.supplierPolicyId, context.loginCode, context.errorDetail,
                                      kErrorDetailSize)) {
        ReportError(context.supplierName);
        EndConnection();
        return NVX_RESULT_FAILED;
      }
      r = CertificateLogin();
      break;
    default:
      ReportError(kMsgUnknownLoginMethod);
      EndConnection();
      return NVX_RESULT_FAILED;
  }
  if (r == NVX_RESULT_FAILED) EndConnection();
  return r;
}

int LoginEngine::ReLogin(intptr_t hostHandle, const char *request, char *response, int responseSize,
                         intptr_t hostContext, int hostValue3) {
  ClearBuffer(context.errorDetail);
  context.hostHandle = hostHandle;
  StoreRequest(request);
  context.response = response;
  context.responseSize = responseSize;
  context.hostContext = hostContext;
  context.hostValue3 = hostValue3;
  if (response == nullptr) {
    EndConnection();
    return NVX_RESULT_FAILED;
  }

  char password[kReLoginPasswordSize] = {};
  GetField(context.request, field::kPassword, password, sizeof password, kFieldDelimiter);
  PrepareRequest();

  int r;
  switch (context.loginMethod) {
    case LOGIN_METHOD_CODE:
    case LOGIN_METHOD_SMS:
      if (!CodeFitsRequest()) {
        EndConnection();
        return NVX_RESULT_FAILED;
      }
      SetRequestField(field::kToken, context.reloginToken);
      r = RoundTrip5001(PHASE_RELOGIN);
      break;
    case LOGIN_METHOD_CERT:
      if (!RequirePlugin()) {
        r = NVX_RESULT_FAILED;
      } else if (SameText(password, context.savedPassword)) {
        r = ShortCertificateReLogin();
      } else {
        r = CertificateLogin();
      }
      break;
    default:
      ReportError(kMsgUnknownLoginMethod);
      EndConnection();
      return NVX_RESULT_FAILED;
  }
  if (r == NVX_RESULT_FAILED) EndConnection();
  return r;
}

bool LoginEngine::RequirePlugin() {
  if (suppliers.HasActivePlugin()) return true;
  ClearBuffer(context.errorDetail);
  // No plug-in call has run that could have filled the detail text, so it is set here.
  CopyText(context.errorDetail, kErrorDetailSize, kDetailNoActiveSupplier);
  ReportError(kMsgSupplierCallFailed);
  return false;
}

}  // namespace nvx
