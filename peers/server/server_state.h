// What the simulator's request handlers share: the accounts and their state, the server's limits, the
// SMS outbox, a random source, and the console. One mutex guards all of it; handlers hold it for the
// whole of one request (they do no input or output on the network while holding it).
#ifndef NVX_SIM_SERVER_STATE_H
#define NVX_SIM_SERVER_STATE_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "accounts.h"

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
  std::mt19937_64 random{std::random_device{}()};
  std::shared_ptr<CertificateSide> certificates;  // null: the certificate method is not served
  std::mutex mutex;

  // Prints one line on the console (whole lines, flushed, safe from any thread).
  void Say(const std::string &line);
  // Appends an SMS to the outbox file and the console.
  void SendSms(const Account &account, const std::string &code);

 private:
  std::mutex consoleMutex_;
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
