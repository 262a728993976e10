#include "plugin_double_script.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

struct Script {
  std::string appId;  // "" for every copy
  int entry;
  int kind;           // 0 for every kind
  PluginAnswer answer;
};

struct State {
  std::vector<Script> lasting;
  std::deque<Script> queued;
  std::map<std::string, int> signNumbers;  // "" for every copy
  std::vector<PluginCall> calls;
  std::map<std::string, int> loaded;       // survives Reset
};

// Fault injection (defined at the end of the file): turns the answer of the entry-point call being
// made into a failure when it is one set to fail; forgets every fault.
void ApplyFault(PluginAnswer *answer);
void ForgetFaults();

// Never destroyed: a plug-in copy still mapped at process exit records its unload after the test
// executable's own statics are gone.
State &state() {
  static State *s = new State;
  return *s;
}

std::string Key(const char *appId) { return appId == nullptr ? std::string() : std::string(appId); }

void CopyBounded(char *dst, int size, const char *src) {
  if (src == nullptr) src = "";
  const size_t n = std::min(std::strlen(src), static_cast<size_t>(size - 1));
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

Script MakeScript(const char *appId, int entry, int kind, int result, const char *out, const char *error) {
  Script s{Key(appId), entry, kind, PluginAnswer{}};
  s.answer.result = result;
  s.answer.hasOut = out != nullptr;
  CopyBounded(s.answer.out, PLUGIN_DOUBLE_TEXT_SIZE, out);
  s.answer.hasError = error != nullptr;
  CopyBounded(s.answer.error, PLUGIN_DOUBLE_TEXT_SIZE, error);
  return s;
}

bool Matches(const Script &s, const std::string &appId, int entry, int kind) {
  return s.entry == entry && (s.appId.empty() || s.appId == appId) && (s.kind == 0 || s.kind == kind);
}

// Higher for a script naming the copy, then for one naming the kind.
int Specificity(const Script &s) { return (s.appId.empty() ? 0 : 2) + (s.kind == 0 ? 0 : 1); }

void RecordLifetime(const char *appId, int entry) {
  PluginCall call{};
  call.entry = entry;
  CopyBounded(call.appId, PLUGIN_DOUBLE_APP_ID_SIZE, appId);
  state().calls.push_back(call);
}

}  // namespace

extern "C" {

void PluginDouble_Reset(void) {
  State &s = state();
  s.lasting.clear();
  s.queued.clear();
  s.signNumbers.clear();
  s.calls.clear();
  ForgetFaults();
}

void PluginDouble_SetAnswer(const char *appId, int entry, int kind, int result, const char *out,
                            const char *error) {
  const Script script = MakeScript(appId, entry, kind, result, out, error);
  PluginDouble_SetAnswerFull(appId, entry, kind, &script.answer);
}

void PluginDouble_QueueAnswer(const char *appId, int entry, int kind, int result, const char *out,
                              const char *error) {
  state().queued.push_back(MakeScript(appId, entry, kind, result, out, error));
}

void PluginDouble_SetAnswerFull(const char *appId, int entry, int kind, const PluginAnswer *answer) {
  Script script{Key(appId), entry, kind, *answer};
  for (Script &s : state().lasting) {
    if (s.appId == script.appId && s.entry == entry && s.kind == kind) {
      s = script;
      return;
    }
  }
  state().lasting.push_back(script);
}

void PluginDouble_QueueAnswerFull(const char *appId, int entry, int kind, const PluginAnswer *answer) {
  state().queued.push_back(Script{Key(appId), entry, kind, *answer});
}

void PluginDouble_SetSignNumber(const char *appId, int number) { state().signNumbers[Key(appId)] = number; }

int PluginDouble_CallCount(void) { return static_cast<int>(state().calls.size()); }

const PluginCall *PluginDouble_Call(int index) {
  const std::vector<PluginCall> &calls = state().calls;
  if (index < 0 || index >= static_cast<int>(calls.size())) return nullptr;
  return &calls[static_cast<size_t>(index)];
}

int PluginDouble_CountOf(const char *appId, int entry) {
  int n = 0;
  for (const PluginCall &call : state().calls) {
    if (call.entry == entry && (appId == nullptr || std::strcmp(call.appId, appId) == 0)) ++n;
  }
  return n;
}

int PluginDouble_LoadedCount(const char *appId) {
  int n = 0;
  for (const auto &[name, count] : state().loaded) {
    if (appId == nullptr || name == appId) n += count;
  }
  return n;
}

void PluginDouble_TakeAnswer(const char *appId, int entry, int kind, PluginAnswer *answer) {
  State &s = state();
  const std::string id = Key(appId);
  *answer = PluginAnswer{};
  answer->result = 1;
  bool found = false;
  for (auto it = s.queued.begin(); it != s.queued.end(); ++it) {
    if (Matches(*it, id, entry, kind)) {
      *answer = it->answer;
      s.queued.erase(it);
      found = true;
      break;
    }
  }
  if (!found) {
    const Script *best = nullptr;
    for (const Script &script : s.lasting) {
      if (Matches(script, id, entry, kind) && (best == nullptr || Specificity(script) > Specificity(*best))) {
        best = &script;
      }
    }
    if (best != nullptr) *answer = best->answer;
  }
  if (entry == kPluginSignData) {
    auto number = s.signNumbers.find(id);
    if (number == s.signNumbers.end()) number = s.signNumbers.find(std::string());
    if (number != s.signNumbers.end()) {
      answer->hasNumber = 1;
      answer->number = number->second;
    }
  }
  ApplyFault(answer);
}

void PluginDouble_Record(const PluginCall *call) { state().calls.push_back(*call); }

void PluginDouble_NoteLoaded(const char *appId) {
  ++state().loaded[Key(appId)];
  RecordLifetime(appId, kPluginLoaded);
}

void PluginDouble_NoteUnloaded(const char *appId) {
  --state().loaded[Key(appId)];
  RecordLifetime(appId, kPluginUnloaded);
}

}  // extern "C"

// Fault injection: which entry-point calls fail, by their number since the last reset.
namespace {

struct Faults {
  int calls = 0;                        // entry-point calls since the last reset, of every copy
  std::map<int, std::string> failing;   // call number -> the text the failing call writes
};

// Never destroyed, like the state above.
Faults &faults() {
  static Faults *f = new Faults;
  return *f;
}

void ApplyFault(PluginAnswer *answer) {
  Faults &f = faults();
  const auto it = f.failing.find(++f.calls);
  if (it == f.failing.end()) return;
  *answer = PluginAnswer{};
  answer->hasError = 1;
  CopyBounded(answer->error, PLUGIN_DOUBLE_TEXT_SIZE, it->second.c_str());
}

void ForgetFaults() {
  faults().calls = 0;
  faults().failing.clear();
}

}  // namespace

extern "C" {

void PluginDouble_FailCall(int number, const char *error) { faults().failing[number] = Key(error); }

int PluginDouble_CallNumber(void) { return faults().calls; }

}  // extern "C"
