#include "transport_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

struct Scripted {
  int code;
  std::string answer;
  int shape = kShapePolite;
};

// Writes text into buffer as shape says, within capacity bytes.
void WriteShaped(char *buffer, int capacity, const std::string &text, int shape) {
  if (buffer == nullptr || capacity < 1 || (shape & kShapeWritesNothing) != 0) return;
  const bool terminated = (shape & kShapeNoTerminator) == 0;
  const size_t room = static_cast<size_t>(terminated ? capacity - 1 : capacity);
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  if (terminated) buffer[n] = '\0';
}

struct State {
  std::deque<Scripted> script;
  Scripted standing{99, ""};
  std::vector<TransportCall> calls;
  bool recording = true;
  int counts[32] = {};
  std::string lastAnswer;     // the answer of the last send, for the hook when nothing is recorded
  std::vector<char> hookOut;  // reused, so an unrecorded run allocates nothing once warm
  int capacity = TRANSPORT_DOUBLE_TEXT_SIZE;
  int hookOutSize = 1024;
  std::string errorText;
  bool customErrorText = false;
  int errorTextShape = kShapePolite;
};

State &state() {
  static State s;
  return s;
}

// Fault injection (defined at the end of the file): whether the call being made is one set to fail,
// and with which code; forgetting every fault.
bool NextCallFails(int *code);
void ForgetFaults();

void Copy(char *dst, const char *src) {
  std::snprintf(dst, TRANSPORT_DOUBLE_TEXT_SIZE, "%s", src == nullptr ? "" : src);
}

// Counts the call and, while recording, keeps a record of it (null otherwise).
TransportCall *Record(int operation, intptr_t cid) {
  State &s = state();
  if (operation >= 0 && operation < 32) ++s.counts[operation];
  if (!s.recording) return nullptr;
  TransportCall call;
  std::memset(&call, 0, sizeof call);
  call.operation = operation;
  call.cid = cid;
  s.calls.push_back(call);
  return &s.calls.back();
}

// Takes the next scripted answer (the standing one when the script is empty); writes it into response
// within the capacity. Returns the send's code.
int Answer(TransportCall *call, char *response) {
  State &s = state();
  const bool scripted = !s.script.empty();
  const Scripted &next = scripted ? s.script.front() : s.standing;
  int faultCode = 0;
  const bool fails = NextCallFails(&faultCode);
  const int code = fails ? faultCode : next.code;
  if (call != nullptr) {
    call->code = code;
    Copy(call->answer, next.answer.c_str());
  } else {
    s.lastAnswer.assign(next.answer);
  }
  if (code == 0 || fails || (next.shape & kShapeWritesOnError) != 0) {
    WriteShaped(response, s.capacity, next.answer, next.shape);
  }
  if (scripted) s.script.pop_front();
  return code;
}

// Calls the hook of a hooked send that got an answer, as a real transport does before it returns.
void RunHook(TransportCall *call, int code, ResponseHook hook, intptr_t cid, const char *request,
             const char *answer) {
  if (hook == nullptr || code != 0) return;
  State &s = state();
  s.hookOut.assign(static_cast<size_t>(s.hookOutSize > 0 ? s.hookOutSize : 1), '\0');
  const int result = hook(cid, request, answer, s.hookOut.data(), s.hookOutSize);
  if (call == nullptr) return;
  call->hookCalled = 1;
  call->hookResult = result;
  Copy(call->hookOut, s.hookOut.data());
}

// The answer of the send just made, as the hook is given it: a copy of the recorded one (the record may
// move while the hook runs), or the kept last answer when nothing is recorded.
const char *AnswerOfLastSend(const TransportCall *call, std::string &copy) {
  if (call == nullptr) return state().lastAnswer.c_str();
  copy = call->answer;
  return copy.c_str();
}

// Records a send of a request record with all the host values it carries.
TransportCall *RecordRequest(int operation, intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                             int hostValue2, const char *request, intptr_t hostContext, int hostValue3) {
  TransportCall *call = Record(operation, cid);
  if (call != nullptr) {
    call->hostHandle = hostHandle;
    call->hostHandle2 = hostHandle2;
    call->hostValue1 = hostValue1;
    call->hostValue2 = hostValue2;
    call->hostContext = hostContext;
    call->hostValue3 = hostValue3;
    Copy(call->request, request);
  }
  return call;
}

// Records a send by function number.
TransportCall *RecordFunction(int operation, intptr_t cid, int function, const char *record, intptr_t hostContext,
                              int hostValue3) {
  TransportCall *call = Record(operation, cid);
  if (call != nullptr) {
    call->function = function;
    call->hostContext = hostContext;
    call->hostValue3 = hostValue3;
    Copy(call->request, record);
  }
  return call;
}

}  // namespace

extern "C" {

void TransportDouble_Reset(void) {
  state() = State();
  ForgetFaults();
}

void TransportDouble_Push(int code, const char *answer) { TransportDouble_PushShaped(code, answer, kShapePolite); }

void TransportDouble_SetStandingAnswer(int code, const char *answer) {
  state().standing = Scripted{code, answer == nullptr ? "" : answer};
}

void TransportDouble_SetRecording(int on) { state().recording = on != 0; }

void TransportDouble_SetResponseCapacity(int capacity) { state().capacity = capacity; }
void TransportDouble_SetHookOutSize(int size) { state().hookOutSize = size; }

void TransportDouble_SetErrorText(const char *text) {
  state().errorText = text == nullptr ? "" : text;
  state().customErrorText = true;
}

void TransportDouble_PushShaped(int code, const char *answer, int shape) {
  state().script.push_back(Scripted{code, answer == nullptr ? "" : answer, shape});
}

void TransportDouble_SetErrorTextShape(int shape) { state().errorTextShape = shape; }

int TransportDouble_CallCount(void) { return static_cast<int>(state().calls.size()); }

const TransportCall *TransportDouble_Call(int index) {
  if (index < 0 || index >= TransportDouble_CallCount()) return nullptr;
  return &state().calls[static_cast<size_t>(index)];
}

int TransportDouble_CountOf(int operation) {
  return operation >= 0 && operation < 32 ? state().counts[operation] : 0;
}

int NVX_CALL SendRequest(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                         const char *request, char *response, intptr_t hostContext, int hostValue3) {
  TransportCall *call = RecordRequest(kOpSendRequest, cid, hostHandle, hostHandle2, hostValue1, hostValue2,
                                      request, hostContext, hostValue3);
  return Answer(call, response);
}

int NVX_CALL SendRequestHooked(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                               int hostValue2, const char *request, char *response, intptr_t hostContext,
                               int hostValue3, ResponseHook hook) {
  TransportCall *call = RecordRequest(kOpSendRequestHooked, cid, hostHandle, hostHandle2, hostValue1, hostValue2,
                                      request, hostContext, hostValue3);
  const int code = Answer(call, response);
  std::string copy;
  RunHook(call, code, hook, cid, request, AnswerOfLastSend(call, copy));
  return code;
}

int NVX_CALL SendFunction(intptr_t cid, int function, const char *record, char *response, intptr_t hostContext,
                          int hostValue3) {
  TransportCall *call = RecordFunction(kOpSendFunction, cid, function, record, hostContext, hostValue3);
  return Answer(call, response);
}

int NVX_CALL SendFunctionHooked(intptr_t cid, int function, const char *request, char *response,
                                intptr_t hostContext, int hostValue3, ResponseHook hook) {
  TransportCall *call = RecordFunction(kOpSendFunctionHooked, cid, function, request, hostContext, hostValue3);
  const int code = Answer(call, response);
  std::string copy;
  RunHook(call, code, hook, cid, request, AnswerOfLastSend(call, copy));
  return code;
}

int NVX_CALL GetErrorText(int code, char *response, int responseSize) {
  TransportCall *call = Record(kOpGetErrorText, 0);
  if (call != nullptr) {
    call->code = code;
    call->responseSize = responseSize;
  }
  int faultCode = 0;
  if (NextCallFails(&faultCode)) return faultCode;
  if (response == nullptr || responseSize < 1) return 0;
  char text[TRANSPORT_DOUBLE_TEXT_SIZE];
  if (state().customErrorText) {
    Copy(text, state().errorText.c_str());
  } else {
    std::snprintf(text, sizeof text, "transport error %d", code);
  }
  WriteShaped(response, responseSize, text, state().errorTextShape);
  return 0;
}

int NVX_CALL CloseConnection(intptr_t cid) {
  Record(kOpCloseConnection, cid);
  int faultCode = 0;
  return NextCallFails(&faultCode) ? faultCode : 0;
}

}  // extern "C"

// Fault injection: which calls fail, by their number since the last reset.
namespace {

struct Faults {
  int calls = 0;                 // calls made since the last reset, of every operation
  std::map<int, int> failing;    // call number -> the code it returns
};

Faults &faults() {
  static Faults f;
  return f;
}

bool NextCallFails(int *code) {
  Faults &f = faults();
  const auto it = f.failing.find(++f.calls);
  if (it == f.failing.end()) return false;
  *code = it->second;
  return true;
}

void ForgetFaults() { faults() = Faults(); }

}  // namespace

extern "C" {

void TransportDouble_FailCall(int number, int code) { faults().failing[number] = code == 0 ? -1 : code; }

int TransportDouble_CallNumber(void) { return faults().calls; }

}  // extern "C"
