// The exchange log of nvx-sim --log: one line per request and per answer, with every credential masked
// and every control byte escaped, so that neither a password nor a forged line gets into the file.
#ifndef NVX_SIM_EXCHANGE_LOG_H
#define NVX_SIM_EXCHANGE_LOG_H

#include <string>

namespace sim {

// The mask that stands for a credential.
constexpr char kMask[] = "******";

// The request record as logged: field 7 (password) and 8 (new password) masked, and in login requests
// of the code and SMS methods (field 19 "1" or "3") field 18 (the code) and 22 (the re-login token).
std::string MaskedRequest(const std::string &request);
// The answer as logged: field 39 (the re-login token) masked in answers to phases 2 and 9.
std::string MaskedAnswer(const std::string &request, const std::string &answer);

// Bytes below 0x20, 0x7F and '\' written as \r, \n, \t, \\ or \xHH; everything else as it is.
std::string Escaped(const std::string &text);

// "2026-12-23 23:30:01.123 127.0.0.1:40512 > record" (direction '<' for an answer), escaped.
std::string ExchangeLine(const std::string &peer, char direction, const std::string &record);

}  // namespace sim

#endif  // NVX_SIM_EXCHANGE_LOG_H
