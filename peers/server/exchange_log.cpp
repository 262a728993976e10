/*
 * Builds the lines of the exchange log. The masking functions parse the request to learn which
 * fields hold credentials, then mask them in the raw text, so the logged record keeps its layout.
 * ExchangeLine escapes but does not mask, so a record has to be masked before it gets there.
 */
#include "exchange_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "dispatch.h"

namespace sim {

namespace {

// text with each listed field that is present and not empty replaced by the mask; the fields' layout
// (a last field without '|' after it included) stays as it is.
std::string MaskFields(const std::string &text, std::initializer_list<int> fields) {
  std::string out;
  size_t start = 0;
  int index = 0;
  while (start <= text.size()) {
    const size_t bar = text.find('|', start);
    const size_t end = bar == std::string::npos ? text.size() : bar;
    bool masked = false;
    // An empty field stays empty, so the log shows that nothing was sent. With field 1 listed,
    // "A|pw|" becomes "A|******|" and "A||" stays as it is.
    for (int f : fields) masked = masked || (f == index && end > start);
    out.append(masked ? std::string(kMask) : text.substr(start, end - start));
    if (bar == std::string::npos) break;
    out += '|';
    start = bar + 1;
    ++index;
  }
  return out;
}

}  // namespace

std::string MaskedRequest(const std::string &request) {
  const Record r = Record::Parse(request);
  const std::string &method = r.Get(field::kMethod);
  // Field 22 is the token only for these methods; the certificate method puts its descriptor
  // there, which stays readable.
  if (r.Get(field::kFunction) == "5001" && (method == "1" || method == "3")) {
    return MaskFields(request, {field::kPassword, field::kNewPassword, field::kCode, field::kToken});
  }
  return MaskFields(request, {field::kPassword, field::kNewPassword});
}

std::string MaskedAnswer(const std::string &request, const std::string &answer) {
  const Record r = Record::Parse(request);
  // Field 39 carries certificate information in phase 1, so the phase of the request decides
  // whether it is masked.
  const std::string &phase = r.Get(field::kPhase);
  if (r.Get(field::kFunction) == "5001" && (phase == "2" || phase == "9")) {
    return MaskFields(answer, {field::kAnswerToken});
  }
  return answer;
}

std::string Escaped(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be escaped
    // as control bytes.
    const unsigned char c = static_cast<unsigned char>(ch);
    // Doubled, so that a backslash and an n in the record do not read as an escaped newline.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string ExchangeLine(const std::string &peer, char direction, const std::string &record) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return std::string(stamp) + " " + peer + " " + direction + " " + Escaped(record);
}

}  // namespace sim
