// What the simulator's request handlers share: the accounts and their state, the server's limits, the
// SMS outbox, the console, the exchange log and the counters. There is no lock around a request: each
// account's state is under the account's own mutex (held only while a handler reads or changes it, never
// across cryptography or network input and output), the certificate side's changing parts under its
// own, and the console and the exchange log are written by threads of their own.
#ifndef NVX_SIM_SERVER_STATE_H
#define NVX_SIM_SERVER_STATE_H

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "accounts.h"
#include "counters.h"
#include "line_writer.h"

namespace sim {

// The certificate side (cert_side.h): the server's credentials and what it knows of its clients, and
// the progress of one certificate login on a connection. Absent without --pki.
struct CertificateSide;
struct CertificateConversation;

struct Limits {
  int lockAfter = 5;                            // failed attempts in a row that lock an account
  std::chrono::seconds lockFor{300};            // how long a lock lasts
  std::chrono::seconds codeValidity{300};       // life of an SMS code
  std::chrono::seconds tokenValidity{8 * 3600};  // life of a re-login token
  int preLoginLimit = 5;                        // SMS pre-logins accepted per account within preLoginWindow
  std::chrono::seconds preLoginWindow{60};
};

struct ServerState {
  AccountBook accounts;
  Limits limits;
  std::string outboxPath;  // SMS codes are appended here ("account phone code" lines) when set
  std::shared_ptr<CertificateSide> certificates;  // null: the certificate method is not served
  Counters counters;
  // Whether the console shows a line for every accepted request (--console all) or only refusals,
  // locks, SMS, starts and summaries (--console quiet).
  bool sayAccepted = true;

  ServerState() = default;
  ~ServerState();
  ServerState(const ServerState &) = delete;
  ServerState &operator=(const ServerState &) = delete;

  // Prints one line on the console (whole lines, in order, safe from any thread; written by a thread of
  // its own, so the caller does not wait for the terminal).
  void Say(std::string line);
  // Waits until every line said so far is on the console.
  void FlushConsole() { console_.Flush(); }
  // Appends an SMS to the outbox file (before it returns) and the console.
  void SendSms(const Account &account, const std::string &code);

  // Opens the exchange log (--log): appended to, one line per request and answer. False with the reason.
  bool OpenExchangeLog(const std::string &path, std::string *error);
  // Whether there is an exchange log to write to.
  bool LogsExchanges() const { return exchangeLog_ != nullptr; }
  // Writes one request or answer (direction '>' or '<') of the connection from peer, masked; nothing
  // without an exchange log.
  void LogRequest(const std::string &peer, const std::string &request);
  void LogAnswer(const std::string &peer, const std::string &request, const std::string &answer);

 private:
  std::mutex outboxMutex_;
  LineWriter console_{stdout};
  std::FILE *exchangeFile_ = nullptr;
  std::unique_ptr<LineWriter> exchangeLog_;
};

// What one client connection carries from one request to the next. The code and SMS methods need
// nothing of it; a method whose exchanges span several requests (a certificate login with transfers)
// keeps its progress here.
struct ConnectionState {
  int claimedMethod = 0;  // when set, function 5001 goes to this method whatever field 19 says
  std::string account;
  std::map<std::string, std::string> values;
  std::shared_ptr<CertificateConversation> certificate;  // the certificate login of this connection
};

}  // namespace sim

#endif  // NVX_SIM_SERVER_STATE_H
