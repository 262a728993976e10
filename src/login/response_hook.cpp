// The hook that the transport calls with the answer of a hooked send: it opens the server's envelope in
// the verification-code mode and keeps the returned code.
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "text.h"

namespace nvx {

namespace {
constexpr int kEnvelopeTextSize = 1024;
constexpr int kOpenedTextSize = 1024;
constexpr int kSmallFieldSize = 16;
constexpr int kOpenKind = 2;
constexpr char kPhaseLoginText[] = "2";    // request field 14 of the login phase
constexpr char kPhaseReLoginText[] = "9";  // and of the re-login phase

int WriteOut(char *out, int outSize, const char *text) {
  if (out == nullptr || outSize < 1) return 0;
  CopyText(out, outSize, text);
  return TextLength(out);
}
}  // namespace

int NVX_CALL ResponseHook(intptr_t connection, const char *request, const char *answer, char *out,
                          int outSize) {
  return TheEngine().OpenResponseEnvelope(connection, request, answer, out, outSize);
}

int LoginEngine::OpenResponseEnvelope(intptr_t connection, const char *requestText, const char *answerText,
                                      char *out, int outSize) {
  char envelope[kEnvelopeTextSize] = {};
  char function[kSmallFieldSize] = {};
  char phase[kSmallFieldSize] = {};
  GetField(answerText, field::kServerSignature, envelope, sizeof envelope, kFieldDelimiter);
  GetField(requestText, field::kFunction, function, sizeof function, kFieldDelimiter);
  GetField(requestText, field::kPhase, phase, sizeof phase, kFieldDelimiter);

  if (!SameText(function, kFunctionLogin) || context.securityMode != kSecurityModeVerificationCode ||
      connection != context.cid) {
    return WriteOut(out, outSize, "");
  }
  char status[kSmallFieldSize] = {};
  GetField(answerText, field::kFunction, status, sizeof status, kFieldDelimiter);
  if (!SameText(status, "Y")) return WriteOut(out, outSize, "");

  const PluginCalls plugin = suppliers.entryPoints();
  if (!plugin.bound()) {
    // No plug-in is active (the transport called the hook outside a certificate login): nothing to open.
    return WriteOut(out, outSize, "");
  }
  char opened[kOpenedTextSize] = {};
  bool fits = false;
  if (!PluginTrue(plugin.Envelope(kOpenKind, envelope, TextLength(envelope), opened, kOpenedTextSize,
                                  context.errorDetail, kErrorDetailSize, &fits))) {
    ReportError(kMsgOpenEnvelopeFailed);
    return WriteOut(out, outSize, "");
  }
  // An opened text that did not fit its buffer would hand the transport a cut payload: a failed opening.
  if (!fits) {
    ReportTooLong(kMsgOpenEnvelopeFailed, kDetailOpenedEnvelopeTooLong);
    return WriteOut(out, outSize, "");
  }

  const int k = TextLength(context.verifyCode);
  const int openedLength = TextLength(opened);
  int written;
  if (SameText(phase, kPhaseLoginText)) {
    written = WriteOut(out, outSize, openedLength > k ? opened + k : "");
  } else if (SameText(phase, kPhaseReLoginText)) {
    written = WriteOut(out, outSize, opened);
  } else {
    written = WriteOut(out, outSize, "");
  }

  ClearBuffer(context.returnedCode);
  CopyText(context.returnedCode, kReturnedCodeSize, opened);
  if (k < kReturnedCodeSize) context.returnedCode[k] = '\0';
  return written;
}

}  // namespace nvx
