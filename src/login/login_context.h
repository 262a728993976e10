// The login context: every value that one login call needs, in the declared order, with the sizes of
// the system's tables (sizes include the terminating NUL). One context per engine, hence per process.
#ifndef NVX_LOGIN_LOGIN_CONTEXT_H
#define NVX_LOGIN_LOGIN_CONTEXT_H

#include <cstdint>

namespace nvx {

constexpr int kChallengeSize = 9;
constexpr int kVerifyCodeSize = 9;
constexpr int kSupplierNameSize = 128;
constexpr int kClientCertSerialSize = 32;
constexpr int kSavedPasswordSize = 128;
constexpr int kSignRecordSize = 512;
constexpr int kCustCertDetailSize = 256;
constexpr int kServerSignatureSize = 256;
constexpr int kSignAlgorithmSize = 8;
constexpr int kSignSourceSize = 32;
constexpr int kCertInfoSize = 16;
constexpr int kServerCertStatusSize = 256;
constexpr int kClientCertStatusSize = 32;
constexpr int kReloginTokenSize = 16;
constexpr int kReturnedCodeSize = 9;
constexpr int kRequestSize = 1024;
constexpr int kLoginCodeSize = 32;
constexpr int kLogLineSize = 512;
constexpr int kErrorDetailSize = 512;

// Login methods (request field 19, SafePolicy keys) and the phases below keep the protocol's own names,
// not the kName of the other constants: a reader who knows the system's vocabulary finds them so (the
// host header's NVX_LOGIN_METHOD_* carry the same values).
constexpr int LOGIN_METHOD_CODE = 1;
constexpr int LOGIN_METHOD_CERT = 2;
constexpr int LOGIN_METHOD_SMS = 3;

// Phases of function 5001 (request field 14).
constexpr int PHASE_PREPARE = 1;
constexpr int PHASE_LOGIN = 2;
constexpr int PHASE_RELOGIN = 9;

// Security modes, answer field 40 of the prepare phase (any other value: certificate login without code).
constexpr int kSecurityModeNoClientCertificate = 0;
constexpr int kSecurityModeVerificationCode = 2;

// Request and answer field numbers.
namespace field {
constexpr int kFunction = 3;      // request: function number; answer: status
constexpr int kCount = 4;         // first download answer: pieces that follow
constexpr int kPassword = 7;
constexpr int kRequestKind = 11;  // "3"
constexpr int kPhase = 14;
constexpr int kSupplierId = 15;
constexpr int kChallenge = 16;
constexpr int kCertDetail = 17;
constexpr int kCode = 18;
constexpr int kMethod = 19;
constexpr int kAppId = 21;
constexpr int kToken = 22;
constexpr int kServerSignature = 31;
constexpr int kSignAlgorithm = 32;
constexpr int kSignSource = 33;
constexpr int kServerCertStatus = 34;
constexpr int kClientCertStatus = 35;
constexpr int kAnswerToken = 39;
constexpr int kSecurityMode = 40;
}  // namespace field

struct LoginContext {
  unsigned char challenge[kChallengeSize];
  char verifyCode[kVerifyCodeSize];
  int32_t supplierId;
  char supplierName[kSupplierNameSize];
  char clientCertSerial[kClientCertSerialSize];
  int32_t loginMethod;
  bool serverCertMissing;
  char savedPassword[kSavedPasswordSize];
  char signRecord[kSignRecordSize];
  char custCertDetail[kCustCertDetailSize];
  char serverSignature[kServerSignatureSize];
  char signAlgorithm[kSignAlgorithmSize];
  char signSource[kSignSourceSize];
  char certInfo[kCertInfoSize];
  char serverCertStatus[kServerCertStatusSize];
  char clientCertStatus[kClientCertStatusSize];
  int32_t securityMode;
  char reloginToken[kReloginTokenSize];
  char returnedCode[kReturnedCodeSize];
  intptr_t cid;
  intptr_t hostHandle;
  intptr_t hostHandle2;
  int32_t hostValue1;
  int32_t hostValue2;
  char request[kRequestSize];
  int32_t supplierPolicyId;
  char *response;
  int32_t responseSize;
  intptr_t hostContext;
  int32_t hostValue3;
  char loginCode[kLoginCodeSize];
  char logLine[kLogLineSize];
  char errorDetail[kErrorDetailSize];
  // Beside the table's members, the engine's own: signRecord was cut to its 511 characters by the last
  // sign step, so the short re-login must not send it.
  bool signRecordCut;
};

}  // namespace nvx

#endif  // NVX_LOGIN_LOGIN_CONTEXT_H
