// The LoginEngine: the single engine object of the library (a static object), holding the supplier
// tables and plug-in, the policy list and the login context, and every operation behind the exports.
// Beside it live the two process-wide values logSink and baseFolder. Calls are serialised by the host;
// nothing here locks or throws.
#ifndef NVX_ENGINE_LOGIN_ENGINE_H
#define NVX_ENGINE_LOGIN_ENGINE_H

#include <cstdint>

#include "login_context.h"
#include "policy_list.h"
#include "qvNorvessa.h"
#include "record_room.h"
#include "supplier_manager.h"

namespace nvx {

constexpr int kBaseFolderSize = 512;

// Masks applied to the logged copy of a record; the record itself is never changed.
enum LogMask : unsigned {
  kMaskNone = 0,
  kMaskPassword = 1u << 0,      // request field 7, written as field writing writes it (may extend)
  kMaskLoginCode = 1u << 1,     // request field 18, only where present and not empty
  kMaskRequestToken = 1u << 2,  // request field 22, only where present and not empty
  kMaskAnswerToken = 1u << 3,   // answer field 39, only where present and not empty
};

class LoginEngine {
 public:
  LoginEngine();
  virtual ~LoginEngine();
  LoginEngine(const LoginEngine &) = delete;
  LoginEngine &operator=(const LoginEngine &) = delete;

  // Lifetime (behind NVX_InitInstance / NVX_ExitInstance). executablePath is the host's executable.
  int InitInstance(LogSink logCallback, const char *executablePath);
  int ExitInstance();

  // Login flows; each returns an NVX_RESULT_ code.
  int PreLogin(intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2, const char *request,
               int supplierPolicyId, char *response, int responseSize, intptr_t hostContext, int hostValue3);
  int Login(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
            const char *request, const char *loginCode, int supplierPolicyId, char *response,
            int responseSize, intptr_t hostContext, int hostValue3);
  int ReLogin(intptr_t hostHandle, const char *request, char *response, int responseSize,
              intptr_t hostContext, int hostValue3);

  // The policy list: rebuilt from the tables; copied out whole (nothing written to a null buffer).
  bool BuildPolicyList();
  void CopyPolicyList(void *buffer) const;

  // Logging and failure reports.
  void LogExchange(const char *prefix, const char *record, unsigned masks);
  // LogExchange of the text in the host's response buffer, read only within responseSize bytes (a
  // buffer of size 0 holds no NUL, and nothing obliges the transport to leave one).
  void LogAnswer(const char *prefix, unsigned masks);
  void ReportError(const char *prefix);

  // The response hook's work: reads request and answer only from its arguments.
  int OpenResponseEnvelope(intptr_t connection, const char *requestText, const char *answerText, char *out,
                           int outSize);

  SupplierManager suppliers;
  PolicyList policyList;
  LoginContext context;

  // Login context and request preparation.
  void ResetLoginContext();
  void PrepareRequest();

  // Exchanges with the server.
  int RoundTrip5001(int phase);
  int LoginWithoutCertificate();
  int ShortCertificateReLogin();
  void EndConnection();
  // The end of every send the transport failed with code: response cleared and then holding the
  // transport's text (GetErrorText), logged with prefix (no mask); returns NVX_RESULT_COMM.
  int CommunicationFailed(int code, const char *prefix);

  // Certificate handshake.
  int CertificateLogin();
  int CertificatePrepare();
  bool ConfirmServerChallenge();
  bool VerifyServerSignature();
  bool SignForLogin();
  int CertificateLoginPhase();
  bool CompareVerifyCode();
  int CertificateReLoginStep();
  void BuildCertDescriptor(char *out, int outSize);

  // Certificate transfers.
  int UploadClientCertificate();
  int DownloadServerCertificate();

 private:
  void StoreRequest(const char *request);
  void SetRequestField(int index, const char *value);
  void SetRequestNumber(int index, int value);
  void ReadAnswerField(int index, char *out, int outSize) const;
  bool AnswerAccepted() const;
  void ClearResponse();
  bool RequirePlugin();
  // Whether the login code (methods 1 and 3) can go into request field 18: it holds no '|'. On one, the
  // engine's message is reported (without the code) and the answer is false.
  bool CodeFitsRequest();
  // A plug-in text bound for a field of a record may hold none of the delimiters of the records around
  // it: the record cannot carry one, and the server would read other fields than were sent. On one,
  // errorDetail names it (detailFormat takes the character), message is reported, and the answer is false.
  bool FitsInRecord(const char *text, const char *delimiters, const char *message, const char *detailFormat);
  // Whether the signature record signature#envelope#method#code length# holds whole in its 1024-byte
  // buffer.
  bool SignRecordFits(const char *signature, const char *envelope, const char *method, const char *codeLength);
  // Reports message with detail (a text that did not fit where it must go whole) as errorDetail.
  void ReportTooLong(const char *message, const char *detail);
  // Whether a certificate request about to be sent still holds fields 0 to 22 whole (the host's and the
  // engine's own; the host's fields after 22 may be cut, as every field write cuts). When not, reports
  // the request and the first field that was cut, and answers false.
  bool RequestHoldsItsFields();

  // The request as the field writes would leave it without the 1023-character bound, kept beside
  // context.request during certificate logins (the other methods send what the bound leaves).
  WholeRecord wholeRequest_{context.request, kRequestSize};
  bool trackWholeRequest_ = false;
};

// The one engine of the process.
LoginEngine &TheEngine();

// Process-wide values beside the engine.
extern LogSink logSink;
extern char baseFolder[kBaseFolderSize];

// The built-in log sink: appends the line to <baseFolder>/NVXyyyymmdd.txt.
int NVX_CALL WriteDailyLog(const char *text);

// Computes the base folder from the whole executable path: the path up to its last separator (found by
// a forward GBK scan, so that a trail byte 0x5C is no separator), then subFolder (cut so that the whole
// stays within 259 characters), into destination (at most destinationSize - 1). The folder part must lie
// within the first 259 characters, where a 260-byte path buffer would see it: a last separator beyond
// them gives no base folder (destination empty), as a cut path would lead to another folder. A path
// without a separator is copied unchanged if it has at most 259 characters, and gives no base folder
// otherwise.
void ComputeBaseFolder(const char *executablePath, char separator, const char *subFolder, char *destination,
                       int destinationSize);

// The hook handed to the transport with the hooked sends.
int NVX_CALL ResponseHook(intptr_t connection, const char *request, const char *answer, char *out,
                          int outSize);

// Challenge primitives over the crypto library.
void MakeChallenge(unsigned char *challengeOut, int challengeSize, char *textOut, int textSize);
int RandomInt();

}  // namespace nvx

#endif  // NVX_ENGINE_LOGIN_ENGINE_H
