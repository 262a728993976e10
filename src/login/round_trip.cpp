// The exchange of function 5001 through the host's transport, and the login steps built on it alone.
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "text.h"
#include "transport.h"

namespace nvx {

namespace {
constexpr int kPrefixSize = 256;
constexpr int kFunctionLoginNumber = 5001;  // the number of kFunctionLogin, the text request field 3 holds
}  // namespace

void LoginEngine::EndConnection() { CloseConnection(context.cid); }

int LoginEngine::CommunicationFailed(int code, const char *prefix) {
  ClearResponse();
  GetErrorText(code, context.response, context.responseSize);
  LogAnswer(prefix, kMaskNone);
  return NVX_RESULT_COMM;
}

bool LoginEngine::RequestHoldsItsFields() {
  const int cut = wholeRequest_.FirstCut(field::kToken);
  if (cut < 0) return true;
  FormatText(context.errorDetail, kErrorDetailSize, kDetailRequestFieldCut, cut);
  ReportError(kMsgRequestTooLong);
  return false;
}

int LoginEngine::RoundTrip5001(int phase) {
  SetRequestNumber(field::kPhase, phase);
  const int method = context.loginMethod;
  // A certificate request whose fields up to 22 were cut would tell the server other than was meant.
  if (method == LOGIN_METHOD_CERT && trackWholeRequest_ && !RequestHoldsItsFields()) return NVX_RESULT_FAILED;
  ClearResponse();

  int code;
  if (method == LOGIN_METHOD_CERT && phase == PHASE_LOGIN) {
    code = SendFunctionHooked(context.cid, kFunctionLoginNumber, context.request, context.response,
                              context.hostContext, context.hostValue3, ResponseHook);
  } else if (method == LOGIN_METHOD_CERT && phase == PHASE_RELOGIN) {
    code = SendRequestHooked(context.cid, context.hostHandle, context.hostHandle2, context.hostValue1,
                             context.hostValue2, context.request, context.response, context.hostContext,
                             context.hostValue3, ResponseHook);
  } else {
    code = SendRequest(context.cid, context.hostHandle, context.hostHandle2, context.hostValue1,
                       context.hostValue2, context.request, context.response, context.hostContext,
                       context.hostValue3);
  }

  // The logged copies never show a credential: the password always, the typed or SMS code and the
  // re-login token of methods 1 and 3, and the token in answers to the login and re-login phases.
  unsigned requestMasks = kMaskPassword;
  if (method == LOGIN_METHOD_CODE || method == LOGIN_METHOD_SMS) {
    requestMasks |= kMaskLoginCode;
    if (phase == PHASE_RELOGIN) requestMasks |= kMaskRequestToken;
  }
  const unsigned answerMasks = (phase == PHASE_LOGIN || phase == PHASE_RELOGIN) ? kMaskAnswerToken : kMaskNone;

  char prefix[kPrefixSize];
  FormatText(prefix, sizeof prefix, kExchangeRequest, kFunctionLogin, phase);
  LogExchange(prefix, context.request, requestMasks);

  if (code != 0) {
    FormatText(prefix, sizeof prefix, kExchangeCommError, kFunctionLogin, phase);
    return CommunicationFailed(code, prefix);
  }

  FormatText(prefix, sizeof prefix, kExchangeAnswer, kFunctionLogin, phase);
  LogAnswer(prefix, answerMasks);

  if (AnswerAccepted()) return NVX_RESULT_OK;
  EndConnection();
  return NVX_RESULT_REFUSED;
}

int LoginEngine::LoginWithoutCertificate() {
  SetRequestField(field::kCode, "0");
  SetRequestField(field::kMethod, "0");
  SetRequestField(field::kToken, "-1");
  return RoundTrip5001(PHASE_LOGIN);
}

int LoginEngine::ShortCertificateReLogin() {
  // A signature record that did not fit its 512 bytes would reach the server cut, without its '#'.
  if (context.signRecordCut) {
    ReportTooLong(kMsgSignFailed, kDetailSignRecordTooLong);
    return NVX_RESULT_FAILED;
  }
  SetRequestField(field::kCode, context.signRecord);
  const int r = CertificateReLoginStep();
  return r <= 0 ? r : NVX_RESULT_OK;
}

}  // namespace nvx
