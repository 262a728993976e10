/*
 * Carries out the two password changes and reports both the same way: time the call on the steady
 * clock, copy the outcome into a CallReport, hand that to PrintCall and return its exit code. The
 * certificate change goes through the engine's export and adds the log lines the call wrote. The
 * account change builds its own '|' separated record and reads the verdict from the server's
 * answer.
 */
#include "password_change.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "call_output.h"
#include "record_fields.h"

namespace host {

namespace {

constexpr int kMessageSize = 512;
constexpr size_t kStatusField = 3;

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An index past the end gives an empty string, so an answer cut short reads as refused.
std::string Field(const std::string &record, size_t index) {
  const std::vector<std::string> fields = tool::SplitRecord(record);
  return index < fields.size() ? fields[index] : std::string();
}

}  // namespace

int ChangeCertificatePassword(const Engine &engine, DayLog *log, const cli::Options &o, bool unconfigured) {
  std::vector<char> message(kMessageSize, '\0');
  // Set before the call, so that LinesSinceMark returns this call's lines and not earlier ones.
  log->Mark();
  const auto start = std::chrono::steady_clock::now();
  const int r = engine.ChangeSEpassword(o.policy, o.current.value.c_str(), o.next.value.c_str(), message.data(),
                                        kMessageSize);
  CallReport call;
  call.ms = MsSince(start);
  call.label = "passwd";
  call.exportName = "NVX_ChangeSEpassword";
  call.result = r;
  call.resultName = r != 0 ? "CHANGED" : "NOT_CHANGED";
  call.gbkText.assign(message.data(), strnlen(message.data(), message.size()));
  call.logLines = log->LinesSinceMark();
  // With r 0, an unconfigured policy gives 5 and a configured one 4.
  call.exitCode = r != 0 ? cli::kExitOk : unconfigured ? cli::kExitInstallation : cli::kExitEngine;
  PrintCall(call, o.json, o.verbose);
  return call.exitCode;
}

int ChangeAccountPassword(const Transport &transport, intptr_t endpoint, intptr_t cid, const cli::Options &o,
                          int serial, std::vector<char> *response) {
  const std::string request = "NVX|" + o.account + "|nvx|5002|" + std::to_string(serial) + "|||" + o.password.value +
                              "|" + o.newPassword.value + "|";
  // The buffer is reused, so an earlier answer's tail is cleared first.
  std::fill(response->begin(), response->end(), '\0');
  const auto start = std::chrono::steady_clock::now();
  const int code = transport.Send(cid, endpoint, 0, 0, 0, request.c_str(), response->data(), 0, 0);
  CallReport call;
  call.ms = MsSince(start);
  if (code != VUV_OK) {
    // Drops what Send may have left, so gbkText holds the error text alone.
    std::fill(response->begin(), response->end(), '\0');
    transport.ErrorText(code, response->data(), o.answerSize);
  }
  call.gbkText.assign(response->data(), strnlen(response->data(), response->size()));
  const bool accepted = code == VUV_OK && Field(call.gbkText, kStatusField) == "Y";
  call.label = "server-passwd";
  call.result = code;
  call.resultName = code != VUV_OK ? "TRANSPORT_ERROR" : accepted ? "ACCEPTED" : "REFUSED";
  call.answered = code == VUV_OK;
  call.exitCode = code != VUV_OK ? cli::kExitComm : accepted ? cli::kExitOk : cli::kExitRefused;
  PrintCall(call, o.json, o.verbose);
  return call.exitCode;
}

}  // namespace host
