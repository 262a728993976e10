/*
 * Queues console and exchange-log lines to LineWriter objects, and appends SMS codes to the outbox
 * file directly, under that file's own mutex. Requests and answers are masked before they are
 * queued. The exchange writer exists only once OpenExchangeLog has succeeded; until then the log
 * calls do nothing.
 */
#include "server_state.h"

#include <cstdio>
#include <fstream>

#include "exchange_log.h"
#include "secrets.h"

namespace sim {

ServerState::~ServerState() {
  // The writer holds the same FILE pointer, so it has to be gone before fclose.
  exchangeLog_.reset();  // writes what is queued
  if (exchangeFile_ != nullptr) std::fclose(exchangeFile_);
}

void ServerState::Say(std::string line) { console_.Write(std::move(line)); }

void ServerState::SendSms(const Account &account, const std::string &code) {
  if (!outboxPath.empty()) {
    // Written before the answer goes out: a test reads the code as soon as it has the answer.
    std::lock_guard<std::mutex> lock(outboxMutex_);
    // Declared after the lock, so the stream is flushed and closed before the mutex is released.
    std::ofstream out(outboxPath, std::ios::app | std::ios::binary);
    out << account.name << ' ' << account.phone << ' ' << code << '\n';
  }
  Say("sms to " + account.name + " (" + MaskPhone(account.phone) + "): " + code);
}

bool ServerState::OpenExchangeLog(const std::string &path, std::string *error) {
  exchangeFile_ = std::fopen(path.c_str(), "ab");
  if (exchangeFile_ == nullptr) {
    *error = "cannot write " + path;
    return false;
  }
  exchangeLog_ = std::make_unique<LineWriter>(exchangeFile_, LineWriter::WhenFull::kWait);
  return true;
}

void ServerState::LogRequest(const std::string &peer, const std::string &request) {
  if (exchangeLog_ != nullptr) exchangeLog_->Write(ExchangeLine(peer, '>', MaskedRequest(request)));
}

void ServerState::LogAnswer(const std::string &peer, const std::string &request, const std::string &answer) {
  if (exchangeLog_ != nullptr) exchangeLog_->Write(ExchangeLine(peer, '<', MaskedAnswer(request, answer)));
}

}  // namespace sim
