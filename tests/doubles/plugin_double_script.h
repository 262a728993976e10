// Scripting and call log of the supplier plug-in double. The plug-in double (NVX_<appId>.so / .dll,
// built from plugin_double.cpp) and the test executable both link this one shared library, so every
// loaded copy of the plug-in answers from the script a test sets here and records its calls here.
//
// Each loaded copy knows itself by its file name NVX_<appId>.<ext>: scripts and records carry that
// appId, so two suppliers' plug-ins (two copies under different names) can be told apart. Loading and
// unloading a copy is recorded too (kPluginLoaded / kPluginUnloaded), from the module's own
// initialisation and finalisation, so a test sees whether a module really left the process.
#ifndef NVX_TESTS_PLUGIN_DOUBLE_SCRIPT_H
#define NVX_TESTS_PLUGIN_DOUBLE_SCRIPT_H

#ifdef __cplusplus
extern "C" {
#endif

enum PluginEntry {
  kPluginGetSupplierInfo,
  kPluginInitializeSession,
  kPluginClearSession,
  kPluginChangePassword,
  kPluginGetcustCertDetail,
  kPluginCheckServiceCertValid,
  kPluginSignData,
  kPluginVerifySignData,
  kPluginEnvelope,
  kPluginDownLoadCertificate,
  kPluginUpTransCertificate,
  kPluginEntryCount,
  // Not entry points: the copy was mapped into / removed from the process.
  kPluginLoaded = 100,
  kPluginUnloaded = 101,
};

#define PLUGIN_DOUBLE_APP_ID_SIZE 64
#define PLUGIN_DOUBLE_TEXT_SIZE 4096

// One recorded call. Texts are copied up to PLUGIN_DOUBLE_TEXT_SIZE - 1 bytes (a null text reads "").
struct PluginCall {
  int entry;                             // enum PluginEntry
  char appId[PLUGIN_DOUBLE_APP_ID_SIZE]; // the copy that was called
  // GetcustCertDetail, Envelope: kind. VerifySignData: algorithm.
  int kind;
  // SignData, VerifySignData, Envelope, DownLoadCertificate: the length argument of text.
  int length;
  // VerifySignData: signatureLength.
  int length2;
  // Size of the output buffer as given: GetcustCertDetail's size; *outSize (SignData, Envelope) or
  // *size (UpTransCertificate) on entry; 244 for GetSupplierInfo.
  int size;
  // SignData: *number on entry.
  int number;
  // Size of the message (InitializeSession, ChangePassword) or error buffer.
  int messageSize;
  // 1 when all bytes of the output buffer (size bytes) were zero on entry.
  int outCleared;
  // 1 when all bytes of the message or error buffer (messageSize bytes) were zero on entry.
  int messageCleared;
  // What the entry point returned (GetSupplierInfo: the reportedBitmap it wrote).
  int result;
  // InitializeSession: folder. ChangePassword: current. CheckServiceCertValid: serverCert.
  // SignData, VerifySignData: data. Envelope: in. DownLoadCertificate: certificate.
  char text[PLUGIN_DOUBLE_TEXT_SIZE];
  // InitializeSession: password. ChangePassword: next. VerifySignData: signature.
  char text2[PLUGIN_DOUBLE_TEXT_SIZE];
  // The pointer arguments that were null (PLUGIN_DOUBLE_NULL_ bits); the double itself never
  // dereferences one.
  int nullArguments;
};

// Bits of PluginCall.nullArguments.
#define PLUGIN_DOUBLE_NULL_TEXT 1     // the text recorded in text
#define PLUGIN_DOUBLE_NULL_TEXT2 2    // the text recorded in text2
#define PLUGIN_DOUBLE_NULL_MESSAGE 4  // the message or error buffer
#define PLUGIN_DOUBLE_NULL_OUT 8      // the output buffer (or GetSupplierInfo's record)
#define PLUGIN_DOUBLE_NULL_SIZE 16    // the size pointer of SignData, Envelope, UpTransCertificate
#define PLUGIN_DOUBLE_NULL_NUMBER 32  // SignData's number pointer

// What an entry point does when called.
struct PluginAnswer {
  // Returned (the low byte is the truth value). GetSupplierInfo: the reportedBitmap written at
  // offset 4 of the record; the rest of the record is filled with 0xFF.
  int result;
  // Written into the output buffer (out of GetcustCertDetail, SignData, Envelope, UpTransCertificate),
  // at most its size - 1 bytes and a NUL; *outSize / *size then holds the length written. hasOut 0:
  // the output buffer is not touched.
  int hasOut;
  char out[PLUGIN_DOUBLE_TEXT_SIZE];
  // Written into the message buffer (InitializeSession, ChangePassword) or the error buffer of the
  // other entry points, within its size. hasError 0: not touched.
  int hasError;
  char error[PLUGIN_DOUBLE_TEXT_SIZE];
  // SignData: written into *number when hasNumber is 1.
  int hasNumber;
  int number;
  // A plug-in that breaks the contract (set through PluginDouble_SetAnswerFull / QueueAnswerFull):
  // fillOut 1: the output buffer is filled to its last byte (all of its size) with no NUL, with out
  //   repeated ('X' when out is empty); *outSize / *size then holds the buffer's size.
  int fillOut;
  // fillError 1: the message or error buffer likewise, all of its size, with error repeated ('E' when
  //   error is empty).
  int fillError;
  // hasReportedSize 1: *outSize (SignData, Envelope) or *size (UpTransCertificate) is set to
  //   reportedSize after the output is written, whatever was written (say, beyond the buffer's size).
  int hasReportedSize;
  int reportedSize;
};
// Truth values: result is returned whole. The engine takes a yes/no result by its low byte, so 0x100
// answers false and 0x101 true; CheckServiceCertValid counts as valid when the whole int is above 0.

// Forgets every script and every recorded call. The count of loaded copies is kept: it is a fact about
// the process, not a script.
void PluginDouble_Reset(void);

// The lasting answer of an entry point. appId null or "" answers for every copy; kind 0 for every kind
// (GetcustCertDetail and Envelope; other entry points use 0). out or error null: that buffer is not
// touched. The most specific script wins: (appId, kind), (appId, any), (any, kind), (any, any);
// without one an entry point returns 1 and writes nothing.
void PluginDouble_SetAnswer(const char *appId, int entry, int kind, int result, const char *out,
                            const char *error);
// A one-time answer, used (and forgotten) by the next matching call before any lasting answer; several
// are used in the order they were queued.
void PluginDouble_QueueAnswer(const char *appId, int entry, int kind, int result, const char *out,
                              const char *error);
// The number SignData writes into *number (for the given copy, or every copy with null); not written
// unless set.
void PluginDouble_SetSignNumber(const char *appId, int number);

// The same with a whole answer (every field of struct PluginAnswer, the misbehaviours included); the
// answer is copied.
void PluginDouble_SetAnswerFull(const char *appId, int entry, int kind, const struct PluginAnswer *answer);
void PluginDouble_QueueAnswerFull(const char *appId, int entry, int kind, const struct PluginAnswer *answer);

// Recorded calls (loads and unloads included), in order.
int PluginDouble_CallCount(void);
const struct PluginCall *PluginDouble_Call(int index);
// Recorded calls of one entry (or kPluginLoaded / kPluginUnloaded) by one copy (null: any copy).
int PluginDouble_CountOf(const char *appId, int entry);
// Copies of NVX_<appId> mapped in the process right now (null: of any appId).
int PluginDouble_LoadedCount(const char *appId);

// Used by the plug-in double itself.
void PluginDouble_TakeAnswer(const char *appId, int entry, int kind, struct PluginAnswer *answer);
void PluginDouble_Record(const struct PluginCall *call);
void PluginDouble_NoteLoaded(const char *appId);
void PluginDouble_NoteUnloaded(const char *appId);

// Fault injection. The entry-point call with the given number fails: calls of every entry point of every
// copy are numbered from 1 since the last reset, in the order they are made (loads and unloads are not
// calls). A failing call answers 0 (GetSupplierInfo: a reportedBitmap of 0; CheckServiceCertValid: not
// valid), writes error (null: "") into its message or error buffer within its size, and writes no output
// and no number, whatever the script says (a queued answer it matches is used up). Several calls may be
// set to fail; a reset forgets them.
void PluginDouble_FailCall(int number, const char *error);
// The number of entry-point calls made since the last reset.
int PluginDouble_CallNumber(void);

#ifdef __cplusplus
}
#endif

#endif  // NVX_TESTS_PLUGIN_DOUBLE_SCRIPT_H
