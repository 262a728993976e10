// The output of nvx: one block of text, or one JSON object (one line), per export call, with the
// answer's fields by number (credentials masked), the message in UTF-8 and the exchanges the call logged.
#ifndef NVX_TOOLS_CALL_OUTPUT_H
#define NVX_TOOLS_CALL_OUTPUT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

struct CallReport {
  std::string label;       // the command's name for the call: prelogin, login, relogin, passwd, exit, ...
  std::string exportName;  // NVX_Login, ... (empty for a call that is not the engine's)
  int result = 0;
  std::string resultName;  // NVX_RESULT_OK, CHANGED, DONE, ...
  double ms = 0;
  bool answered = false;   // text is the server's answer (else the engine's or transport's message)
  std::string gbkText;     // the answer (credentials masked) or the message, in GBK
  std::string connection;  // "open", "closed by the engine", or empty
  std::vector<std::string> logLines;  // the lines the call wrote into the day's log (GBK)
  int exitCode = 0;
};

// The call's block of text (--verbose: with its log lines) or its JSON object.
void PrintCall(const CallReport &call, bool json, bool verbose);

// A JSON object on one line of standard output (texts that are no valid UTF-8 are replaced).
void PrintJson(const nlohmann::json &object);

// The exchanges and reports of log lines, for JSON: one object per line.
nlohmann::json ExchangesJson(const std::vector<std::string> &gbkLines);

// A record's fields by number ("0": ..., "1": ...), empty fields left out.
nlohmann::json FieldsJson(const std::vector<std::string> &fields);

// The answer with field 39 (the re-login token) masked where present and not empty.
std::string MaskedAnswer(const std::string &answer);

}  // namespace host

#endif  // NVX_TOOLS_CALL_OUTPUT_H
