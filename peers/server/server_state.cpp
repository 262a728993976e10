#include "server_state.h"

#include <cstdio>
#include <fstream>

#include "secrets.h"

namespace sim {

void ServerState::Say(const std::string &line) {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ServerState::SendSms(const Account &account, const std::string &code) {
  if (!outboxPath.empty()) {
    std::ofstream out(outboxPath, std::ios::app | std::ios::binary);
    out << account.name << ' ' << account.phone << ' ' << code << '\n';
  }
  Say("sms to " + account.name + " (" + MaskPhone(account.phone) + "): " + code);
}

}  // namespace sim
