#include "transport_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Scripted {
  int code;
  std::string answer;
};

struct State {
  std::deque<Scripted> script;
  std::vector<TransportCall> calls;
  int capacity = TRANSPORT_DOUBLE_TEXT_SIZE;
  int hookOutSize = 1024;
  std::string errorText;
  bool customErrorText = false;
};

State &state() {
  static State s;
  return s;
}

void Copy(char *dst, const char *src) {
  std::snprintf(dst, TRANSPORT_DOUBLE_TEXT_SIZE, "%s", src == nullptr ? "" : src);
}

TransportCall &Record(int operation, intptr_t cid) {
  TransportCall call;
  std::memset(&call, 0, sizeof call);
  call.operation = operation;
  call.cid = cid;
  state().calls.push_back(call);
  return state().calls.back();
}

// Takes the next scripted answer; writes it into response within the capacity.
int Answer(TransportCall &call, char *response) {
  State &s = state();
  Scripted next{99, ""};
  if (!s.script.empty()) {
    next = s.script.front();
    s.script.pop_front();
  }
  call.code = next.code;
  Copy(call.answer, next.answer.c_str());
  if (next.code == 0 && response != nullptr && s.capacity > 0) {
    size_t n = next.answer.size();
    if (n > static_cast<size_t>(s.capacity - 1)) n = static_cast<size_t>(s.capacity - 1);
    std::memcpy(response, next.answer.data(), n);
    response[n] = '\0';
  }
  return next.code;
}

void RunHook(TransportCall &call, ResponseHook hook, intptr_t cid, const char *request, const char *response) {
  if (hook == nullptr || call.code != 0) return;
  std::vector<char> out(static_cast<size_t>(state().hookOutSize > 0 ? state().hookOutSize : 1), '\0');
  call.hookCalled = 1;
  call.hookResult = hook(cid, request, response, out.data(), state().hookOutSize);
  Copy(call.hookOut, out.data());
}

}  // namespace

extern "C" {

void TransportDouble_Reset(void) { state() = State(); }

void TransportDouble_Push(int code, const char *answer) {
  state().script.push_back(Scripted{code, answer == nullptr ? "" : answer});
}

void TransportDouble_SetResponseCapacity(int capacity) { state().capacity = capacity; }
void TransportDouble_SetHookOutSize(int size) { state().hookOutSize = size; }

void TransportDouble_SetErrorText(const char *text) {
  state().errorText = text == nullptr ? "" : text;
  state().customErrorText = true;
}

int TransportDouble_CallCount(void) { return static_cast<int>(state().calls.size()); }

const TransportCall *TransportDouble_Call(int index) {
  if (index < 0 || index >= TransportDouble_CallCount()) return nullptr;
  return &state().calls[static_cast<size_t>(index)];
}

int TransportDouble_CountOf(int operation) {
  int n = 0;
  for (const TransportCall &call : state().calls) n += call.operation == operation ? 1 : 0;
  return n;
}

int NVX_CALL SendRequest(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                         const char *request, char *response, intptr_t hostContext, int hostValue3) {
  TransportCall &call = Record(kOpSendRequest, cid);
  call.hostHandle = hostHandle;
  call.hostHandle2 = hostHandle2;
  call.hostValue1 = hostValue1;
  call.hostValue2 = hostValue2;
  call.hostContext = hostContext;
  call.hostValue3 = hostValue3;
  Copy(call.request, request);
  return Answer(call, response);
}

int NVX_CALL SendRequestHooked(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                               int hostValue2, const char *request, char *response, intptr_t hostContext,
                               int hostValue3, ResponseHook hook) {
  TransportCall &call = Record(kOpSendRequestHooked, cid);
  call.hostHandle = hostHandle;
  call.hostHandle2 = hostHandle2;
  call.hostValue1 = hostValue1;
  call.hostValue2 = hostValue2;
  call.hostContext = hostContext;
  call.hostValue3 = hostValue3;
  Copy(call.request, request);
  const int code = Answer(call, response);
  const size_t index = state().calls.size() - 1;
  std::string answer = state().calls[index].answer;
  RunHook(state().calls[index], hook, cid, request, answer.c_str());
  return code;
}

int NVX_CALL SendFunction(intptr_t cid, int function, const char *record, char *response, intptr_t hostContext,
                          int hostValue3) {
  TransportCall &call = Record(kOpSendFunction, cid);
  call.function = function;
  call.hostContext = hostContext;
  call.hostValue3 = hostValue3;
  Copy(call.request, record);
  return Answer(call, response);
}

int NVX_CALL SendFunctionHooked(intptr_t cid, int function, const char *request, char *response,
                                intptr_t hostContext, int hostValue3, ResponseHook hook) {
  TransportCall &call = Record(kOpSendFunctionHooked, cid);
  call.function = function;
  call.hostContext = hostContext;
  call.hostValue3 = hostValue3;
  Copy(call.request, request);
  const int code = Answer(call, response);
  const size_t index = state().calls.size() - 1;
  std::string answer = state().calls[index].answer;
  RunHook(state().calls[index], hook, cid, request, answer.c_str());
  return code;
}

int NVX_CALL GetErrorText(int code, char *response, int responseSize) {
  TransportCall &call = Record(kOpGetErrorText, 0);
  call.code = code;
  call.responseSize = responseSize;
  if (response == nullptr || responseSize < 1) return 0;
  char text[TRANSPORT_DOUBLE_TEXT_SIZE];
  if (state().customErrorText) {
    Copy(text, state().errorText.c_str());
  } else {
    std::snprintf(text, sizeof text, "transport error %d", code);
  }
  std::snprintf(response, static_cast<size_t>(responseSize), "%s", text);
  return 0;
}

int NVX_CALL CloseConnection(intptr_t cid) {
  Record(kOpCloseConnection, cid);
  return 0;
}

}  // extern "C"
