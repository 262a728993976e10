#include "call_output.h"

#include <cstdio>

#include "host_platform.h"
#include "log_records.h"
#include "record_fields.h"
#include "terminal_text.h"

namespace host {

namespace {

constexpr size_t kTokenField = 39;

const char *KindName(LineKind kind) {
  switch (kind) {
    case LineKind::kRequest: return "request";
    case LineKind::kAnswer: return "answer";
    case LineKind::kCommError: return "communication error";
    case LineKind::kReport: return "report";
    case LineKind::kVersion: return "version";
    case LineKind::kInit: return "init";
    case LineKind::kExit: return "exit";
    default: return "other";
  }
}

}  // namespace

std::string MaskedAnswer(const std::string &answer) {
  std::vector<std::string> fields = tool::SplitRecord(answer);
  if (fields.size() <= kTokenField || fields[kTokenField].empty()) return answer;
  fields[kTokenField] = kMask;
  std::string masked = tool::JoinRecord(fields);
  if (answer.back() != '|') masked.pop_back();
  return masked;
}

void PrintJson(const nlohmann::json &object) {
  // -1 keeps the object on one line and false leaves non-ASCII characters unescaped. The replace
  // handler matters because dump would otherwise throw on invalid UTF-8.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  // Flushed per object, so a program reading through a pipe gets this result while later calls
  // still run.
  std::fflush(stdout);
}

nlohmann::json FieldsJson(const std::vector<std::string> &fields) {
  // Made an object explicitly: a record with no filled fields prints as {} and not as null.
  nlohmann::json out = nlohmann::json::object();
  for (size_t i = 0; i < fields.size(); ++i) {
    // The key is the original index, so gaps show: "a", "", "b" becomes "0" and "2".
    if (!fields[i].empty()) out[std::to_string(i)] = fields[i];
  }
  return out;
}

nlohmann::json ExchangesJson(const std::vector<std::string> &gbkLines) {
  nlohmann::json out = nlohmann::json::array();
  int number = 0;
  for (const std::string &raw : gbkLines) {
    const LogLine line = ParseLogLine(raw, ++number);
    nlohmann::json item = {{"line", KindName(line.kind)}};
    // Lines without a route belong to no exchange and carry just their text.
    if (line.route != Route::kNone) {
      item["exchange"] = RouteName(line.route, line.phase);
      item["cid"] = line.cid;
      if (line.kind == LineKind::kCommError) {
        item["text"] = line.fields.empty() ? "" : line.fields.front();
      } else {
        item["fields"] = FieldsJson(line.fields);
      }
    } else {
      item["text"] = line.text;
    }
    out.push_back(item);
  }
  return out;
}

void PrintCall(const CallReport &call, bool json, bool verbose) {
  const std::string text = GbkToUtf8(call.gbkText);
  if (json) {
    nlohmann::json o = {{"command", call.label}, {"result", call.result}, {"resultName", call.resultName},
                        {"elapsedMs", call.ms}, {"exitCode", call.exitCode}};
    if (!call.exportName.empty()) o["export"] = call.exportName;
    if (call.answered) {
      std::vector<std::string> fields = tool::SplitRecord(call.gbkText);
      for (std::string &f : fields) f = GbkToUtf8(f);
      o["answer"] = {{"text", text}, {"fields", FieldsJson(fields)}};
    } else {
      o["message"] = text;
    }
    if (!call.connection.empty()) o["connection"] = call.connection;
    o["exchanges"] = ExchangesJson(call.logLines);
    PrintJson(o);
    return;
  }
  // The answer, the message and the log lines came from the server, the engine or the plug-in: shown
  // escaped, so that none of them can drive the terminal.
  std::printf("%s: %s (%.1f ms)\n", call.label.c_str(), call.resultName.c_str(), call.ms);
  std::printf("  %s: %s\n", call.answered ? "answer" : "message", tool::EscapeForTerminal(text).c_str());
  if (!call.connection.empty()) std::printf("  connection: %s\n", call.connection.c_str());
  if (verbose) {
    int n = 0;
    for (const std::string &line : call.logLines) {
      std::printf("  log: %s\n", tool::EscapeForTerminal(ParseLogLine(line, ++n).text).c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace host
