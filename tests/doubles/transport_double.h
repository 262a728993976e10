// Test double of the host's transport VUVuravE: answers every send from a script the test sets, calls
// the hook of a hooked send as a real transport does, and records every call with all its arguments.
// Built as a real shared library under the real name, so the engine under test imports it as it would
// the host's. The control functions below are exported by name.
#ifndef NVX_TESTS_TRANSPORT_DOUBLE_H
#define NVX_TESTS_TRANSPORT_DOUBLE_H

#include <stdint.h>

#include "transport.h"

#ifdef __cplusplus
extern "C" {
#endif

enum TransportOperation {
  kOpSendRequest = 6,
  kOpCloseConnection = 8,
  kOpSendFunction = 11,
  kOpGetErrorText = 17,
  kOpSendFunctionHooked = 24,
  kOpSendRequestHooked = 25,
};

#define TRANSPORT_DOUBLE_TEXT_SIZE 4096

struct TransportCall {
  int operation;
  intptr_t cid;
  intptr_t hostHandle;
  intptr_t hostHandle2;
  int hostValue1;
  int hostValue2;
  int function;              // SendFunction / SendFunctionHooked
  intptr_t hostContext;
  int hostValue3;
  int code;                  // the code returned (sends), or the code asked for (GetErrorText)
  int responseSize;          // GetErrorText's size
  int hookCalled;            // hooked sends: whether the hook ran
  int hookResult;            // what the hook returned
  char hookOut[TRANSPORT_DOUBLE_TEXT_SIZE];
  char request[TRANSPORT_DOUBLE_TEXT_SIZE];  // the request or transfer record as sent
  char answer[TRANSPORT_DOUBLE_TEXT_SIZE];   // the scripted answer given
};

// Forgets the script and the recorded calls; restores the defaults below.
void TransportDouble_Reset(void);
// Queues the answer of the next send: code 0 writes answer into response; another code returns it.
void TransportDouble_Push(int code, const char *answer);
// Bytes the double may write into a response, NUL included (the host's buffer size); default 4096.
// A longer answer is cut to capacity - 1 bytes and a NUL; capacity 0 writes nothing.
void TransportDouble_SetResponseCapacity(int capacity);
// Size of the hook's output buffer (default 1024).
void TransportDouble_SetHookOutSize(int size);
// The text GetErrorText writes (default "transport error <code>").
void TransportDouble_SetErrorText(const char *text);
// The answer of every send made while the script is empty (default: code 99, no answer).
void TransportDouble_SetStandingAnswer(int code, const char *answer);
// Whether calls are recorded (default 1). With 0 nothing is kept per call, so a long run (a benchmark)
// neither grows nor allocates; TransportDouble_CountOf still counts, TransportDouble_CallCount stays 0.
void TransportDouble_SetRecording(int on);
// Recorded calls, in order.
int TransportDouble_CallCount(void);
const struct TransportCall *TransportDouble_Call(int index);
// Number of recorded calls of one operation.
int TransportDouble_CountOf(int operation);

// Fault injection. The call with the given number fails: calls are numbered from 1 since the last reset,
// every operation counted in the order it is made (sends, GetErrorText, CloseConnection). A failing send
// still writes the scripted answer it takes into the response, as a transport that fails after the
// answer came in, but returns code (a code of 0 counts as -1) and calls no hook; a failing GetErrorText
// returns code and writes nothing; a failing CloseConnection returns code. Several calls may be set to
// fail; a reset forgets them.
void TransportDouble_FailCall(int number, int code);
// The number of calls made since the last reset (recorded or not).
int TransportDouble_CallNumber(void);

// How a sloppy or hostile transport writes into the host's buffer (flags; 0 writes as a polite one does:
// the answer, cut to the capacity less one, and a NUL).
enum TransportShape {
  kShapePolite = 0,
  // The answer's bytes, at most the capacity, and no NUL after them: an answer as long as the capacity
  // fills the host's buffer to its last byte, a shorter one leaves what the buffer held behind its own.
  kShapeNoTerminator = 1,
  // Nothing is written into the buffer, whatever the code (a send that returns 0 and writes nothing).
  kShapeWritesNothing = 2,
  // The answer is written also when the code is not 0 (a send that fails after writing).
  kShapeWritesOnError = 4,
};

// Queues the answer of the next send, written as shape says (TransportShape flags).
void TransportDouble_PushShaped(int code, const char *answer, int shape);
// How GetErrorText writes its text from now on: kShapePolite (default), kShapeNoTerminator (its bytes,
// at most responseSize, no NUL) or kShapeWritesNothing.
void TransportDouble_SetErrorTextShape(int shape);

#ifdef __cplusplus
}
#endif

#endif  // NVX_TESTS_TRANSPORT_DOUBLE_H
