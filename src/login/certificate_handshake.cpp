// The certificate login: prepare phase, the server's proof, the sign step with the verification-code
// envelope, the login phase, and the phase-9 step of the short re-login.
#include <cstring>

#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "text.h"

namespace nvx {

namespace {
constexpr int kPemBufferSize = 64;
constexpr int kCertDetailBufferSize = 128;
constexpr int kSecurityModeTextSize = 32;
constexpr int kServerCertItemSize = 256;
constexpr int kSignBufferSize = 1024;
constexpr int kEnvelopeBufferSize = 1024;
constexpr int kCodeLengthTextSize = 8;
constexpr int kNumberTextSize = 8;
constexpr int kDescriptorSize = 256;
constexpr int kCertDetailKind = 1;
constexpr int kSealKind = 1;
constexpr char kServerHasNoCertificate[] = "-1000";
constexpr char kSignRecordDelimiters[] = "#|";  // the signature record is a '#' record in a '|' field
constexpr char kRequestDelimiters[] = "|";

}  // namespace

bool LoginEngine::FitsInRecord(const char *text, const char *delimiters, const char *message,
                               const char *detailFormat) {
  const char *found = std::strpbrk(text, delimiters);
  if (found == nullptr) return true;
  FormatText(context.errorDetail, kErrorDetailSize, detailFormat, *found);
  ReportError(message);
  return false;
}

bool LoginEngine::SignRecordFits(const char *signature, const char *envelope, const char *method,
                                 const char *codeLength) {
  const int length =
      TextLength(signature) + TextLength(envelope) + TextLength(method) + TextLength(codeLength) + 4;
  return length <= kSignBufferSize - 1;
}

void LoginEngine::ReportTooLong(const char *message, const char *detail) {
  FormatText(context.errorDetail, kErrorDetailSize, "%s", detail);
  ReportError(message);
}

int LoginEngine::CertificatePrepare() {
  ClearBuffer(context.errorDetail);
  char pem[kPemBufferSize] = {};
  ClearBuffer(context.savedPassword);
  GetField(context.request, field::kPassword, context.savedPassword, kSavedPasswordSize, kFieldDelimiter);
  SetRequestField(field::kPassword, "");

  std::memset(context.challenge, 0, kChallengeSize);
  MakeChallenge(context.challenge, kChallengeSize, pem, kPemBufferSize);
  SetRequestField(field::kChallenge, pem);

  char detail[kCertDetailBufferSize] = {};
  if (!PluginTrue(suppliers.entryPoints().GetcustCertDetail(detail, kCertDetailBufferSize, kCertDetailKind,
                                                            context.errorDetail, kErrorDetailSize))) {
    ReportError(kMsgSupplierCallFailed);
    return NVX_RESULT_FAILED;
  }
  if (!FitsInRecord(detail, kRequestDelimiters, kMsgSupplierCallFailed, kDetailCertDetailDelimiter)) {
    return NVX_RESULT_FAILED;
  }
  ClearBuffer(context.custCertDetail);
  CopyText(context.custCertDetail, kCustCertDetailSize, detail);
  SetRequestField(field::kCertDetail, detail);

  const int r = RoundTrip5001(PHASE_PREPARE);
  if (r < NVX_RESULT_OK) return r;

  SetRequestField(field::kChallenge, "");
  SetRequestField(field::kCertDetail, "");

  ReadAnswerField(field::kServerSignature, context.serverSignature, kServerSignatureSize);
  ReadAnswerField(field::kSignAlgorithm, context.signAlgorithm, kSignAlgorithmSize);
  ReadAnswerField(field::kSignSource, context.signSource, kSignSourceSize);
  ReadAnswerField(field::kServerCertStatus, context.serverCertStatus, kServerCertStatusSize);
  ReadAnswerField(field::kClientCertStatus, context.clientCertStatus, kClientCertStatusSize);
  ReadAnswerField(field::kAnswerToken, context.certInfo, kCertInfoSize);
  char mode[kSecurityModeTextSize];
  ReadAnswerField(field::kSecurityMode, mode, sizeof mode);
  context.securityMode = ReadDecimal(mode);

  if (context.securityMode != kSecurityModeVerificationCode)
    SetRequestField(field::kPassword, context.savedPassword);
  return NVX_RESULT_OK;
}

int LoginEngine::CertificateLogin() {
  int r = CertificatePrepare();
  if (r < NVX_RESULT_OK) return r;

  if (context.securityMode == kSecurityModeNoClientCertificate) {
    return ConfirmServerChallenge() ? LoginWithoutCertificate() : NVX_RESULT_FAILED;
  }

  const int clientStatus = ReadDecimal(context.clientCertStatus);
  if (clientStatus == 0) {
    r = UploadClientCertificate();
    if (r < NVX_RESULT_OK) return r;
  } else if (clientStatus == -1) {
    ReportError(kMsgServerLacksClientCert);
    return NVX_RESULT_FAILED;
  } else {
    ClearBuffer(context.clientCertSerial);
    CopyText(context.clientCertSerial, kClientCertSerialSize, context.clientCertStatus);
  }

  char item[kServerCertItemSize] = {};
  GetField(context.serverCertStatus, 0, item, sizeof item, kListDelimiter);
  context.serverCertMissing = SameText(item, kServerHasNoCertificate);
  if (context.serverCertMissing) {
    if (!ConfirmServerChallenge()) return NVX_RESULT_FAILED;
  } else {
    ClearBuffer(context.errorDetail);
    if (suppliers.entryPoints().CheckServiceCertValid(item, context.errorDetail, kErrorDetailSize) <= 0) {
      ClearBuffer(item);
      GetField(context.serverCertStatus, 1, item, sizeof item, kListDelimiter);
      if (!SameText(item, "1")) {
        ReportError(kMsgClientLacksServerCert);
        return NVX_RESULT_FAILED;
      }
      r = DownloadServerCertificate();
      if (r < NVX_RESULT_OK) return r;
    }
    if (!VerifyServerSignature()) return NVX_RESULT_FAILED;
  }

  if (!SignForLogin()) return NVX_RESULT_FAILED;
  r = CertificateLoginPhase();
  if (r < NVX_RESULT_OK) return r;
  if (context.securityMode == kSecurityModeVerificationCode && !CompareVerifyCode()) return NVX_RESULT_FAILED;
  return NVX_RESULT_OK;
}

// Used where no server certificate takes part: the supplier manager checks serverSignature as the
// answer to our challenge, in place of the plug-in's VerifySignData.
bool LoginEngine::ConfirmServerChallenge() {
  const char *challenge = reinterpret_cast<const char *>(context.challenge);
  if (!suppliers.CheckChallengeAnswer(challenge, BoundedLength(challenge, kChallengeSize), context.serverSignature,
                                      TextLength(context.serverSignature), context.errorDetail,
                                      kErrorDetailSize)) {
    ReportError(kMsgChallengeAnswerWrong);
    return false;
  }
  return true;
}

// Counterpart of ConfirmServerChallenge for a server with a certificate. The algorithm number
// comes from the prepare answer as text, and an empty one is passed as 0.
bool LoginEngine::VerifyServerSignature() {
  const char *challenge = reinterpret_cast<const char *>(context.challenge);
  if (!PluginTrue(suppliers.entryPoints().VerifySignData(
          challenge, BoundedLength(challenge, kChallengeSize), context.serverSignature,
          TextLength(context.serverSignature), ReadDecimal(context.signAlgorithm), context.errorDetail,
          kErrorDetailSize))) {
    ReportError(kMsgServerSignatureWrong);
    return false;
  }
  return true;
}

bool LoginEngine::SignForLogin() {
  ClearBuffer(context.signRecord);
  // Kept for the short re-login, at most 511 characters: a longer one is flagged, never sent cut.
  context.signRecordCut = false;
  char signature[kSignBufferSize] = {};
  char envelope[kEnvelopeBufferSize] = {};
  char codeLength[kCodeLengthTextSize] = {};
  char method[kSignBufferSize] = {};
  FormatText(method, sizeof method, "%d", context.loginMethod);
  char numberText[kNumberTextSize] = {};

  const PluginCalls plugin = suppliers.entryPoints();
  bool signatureFits = false;
  int number = 0;
  if (!PluginTrue(plugin.SignData(context.signSource, TextLength(context.signSource), signature, kSignBufferSize,
                                  &number, context.errorDetail, kErrorDetailSize, &signatureFits))) {
    ReportError(kMsgSignFailed);
    return false;
  }
  FormatText(numberText, sizeof numberText, "%d", number);
  // A signature that did not fit its buffer would reach the server cut.
  if (!signatureFits) {
    ReportTooLong(kMsgSignFailed, kDetailSignatureBeyondBuffer);
    return false;
  }
  if (!FitsInRecord(signature, kSignRecordDelimiters, kMsgSignFailed, kDetailSignatureDelimiter)) {
    return false;
  }

  if (context.securityMode == kSecurityModeVerificationCode) {
    const int x = RandomInt();
    FormatText(context.verifyCode, kVerifyCodeSize, "%d", x);
    FormatText(codeLength, sizeof codeLength, "%d", TextLength(context.verifyCode));
    // The signature must leave room in the record for the envelope's delimiters, method and code length.
    if (!SignRecordFits(signature, "", method, codeLength)) {
      ReportTooLong(kMsgSignFailed, kDetailSignatureTooLong);
      return false;
    }
    char envelopeText[kEnvelopeBufferSize];
    FormatText(envelopeText, sizeof envelopeText, "%d%s", x, context.savedPassword);
    context.signRecordCut =
        FormatText(context.signRecord, kSignRecordSize, "%s#%d#%s#", signature, context.loginMethod, codeLength) <
        TextLength(signature) + TextLength(method) + TextLength(codeLength) + 3;
    bool envelopeFits = false;
    if (!PluginTrue(plugin.Envelope(kSealKind, envelopeText, TextLength(envelopeText), envelope,
                                    kEnvelopeBufferSize, context.errorDetail, kErrorDetailSize, &envelopeFits))) {
      ReportError(kMsgSealFailed);
      return false;
    }
    if (!envelopeFits) {
      ReportTooLong(kMsgSealFailed, kDetailEnvelopeBeyondBuffer);
      return false;
    }
    if (!SignRecordFits(signature, envelope, method, codeLength)) {
      ReportTooLong(kMsgSealFailed, kDetailEnvelopeTooLong);
      return false;
    }
    if (!FitsInRecord(envelope, kSignRecordDelimiters, kMsgSealFailed, kDetailEnvelopeDelimiter)) {
      return false;
    }
  } else {
    if (!SignRecordFits(signature, "", method, "")) {
      ReportTooLong(kMsgSignFailed, kDetailSignatureTooLong);
      return false;
    }
    context.signRecordCut = FormatText(context.signRecord, kSignRecordSize, "%s#%d##", signature,
                                       context.loginMethod) < TextLength(signature) + TextLength(method) + 3;
  }

  // The signature record: signature#envelope#method#code length#, which holds whole in its buffer
  // (checked above); the login phase checks the request for room before it is sent.
  const int length = TextLength(signature);
  signature[length] = kSubFieldDelimiter;
  SetField(envelope, TextLength(envelope), 1, signature, kSignBufferSize, kSubFieldDelimiter);
  SetField(method, TextLength(method), 2, signature, kSignBufferSize, kSubFieldDelimiter);
  SetField(codeLength, TextLength(codeLength), 3, signature, kSignBufferSize, kSubFieldDelimiter);

  SetRequestField(field::kCode, signature);
  SetRequestField(field::kMethod, numberText);
  return true;
}

int LoginEngine::CertificateLoginPhase() {
  char descriptor[kDescriptorSize] = {};
  BuildCertDescriptor(descriptor, sizeof descriptor);
  SetRequestField(field::kToken, descriptor);
  const int r = RoundTrip5001(PHASE_LOGIN);
  if (r < NVX_RESULT_OK) return r;
  // The same answer field supplied certInfo in the prepare phase; here it is stored separately, so
  // certInfo stays available for the descriptor of a later re-login.
  ReadAnswerField(field::kAnswerToken, context.reloginToken, kReloginTokenSize);
  return NVX_RESULT_OK;
}

bool LoginEngine::CompareVerifyCode() {
  // Compared as text, not as numbers, so "7" and "07" would differ.
  if (!SameText(context.verifyCode, context.returnedCode)) {
    ReportError(kMsgVerifyCodeMismatch);
    return false;
  }
  return true;
}

int LoginEngine::CertificateReLoginStep() {
  if (context.securityMode == kSecurityModeVerificationCode) SetRequestField(field::kPassword, "");
  char descriptor[kDescriptorSize] = {};
  BuildCertDescriptor(descriptor, sizeof descriptor);
  SetRequestField(field::kToken, descriptor);
  const int r = RoundTrip5001(PHASE_RELOGIN);
  return r < NVX_RESULT_OK ? r : NVX_RESULT_OK;
}

// Splits certInfo at its first '#' and places the certificate's identity between the two parts.
// With certInfo "A1#B2" and serial "55" the result is "A1,55,,#B2"; with no serial and detail "D"
// it is "A1,,D,#B2". The rest keeps its leading '#'. outSize must hold the first part whole, or
// the rest would begin in the middle of it.
void LoginEngine::BuildCertDescriptor(char *out, int outSize) {
  if (out == nullptr || outSize < 1) return;
  GetField(context.certInfo, 0, out, outSize, kSubFieldDelimiter);
  const int lengthA = TextLength(out);
  const char *rest = context.certInfo + lengthA;  // A is a prefix of certInfo
  char a[kCertInfoSize] = {};
  CopyText(a, sizeof a, out);
  char descriptor[kDescriptorSize];
  // Serial and detail have separate positions and only one is filled, so the number of commas
  // added is the same either way.
  if (context.clientCertSerial[0] == '\0') {
    FormatText(descriptor, sizeof descriptor, "%s,,%s,%s", a, context.custCertDetail, rest);
  } else {
    FormatText(descriptor, sizeof descriptor, "%s,%s,,%s", a, context.clientCertSerial, rest);
  }
  CopyText(out, outSize, descriptor);
}

}  // namespace nvx
