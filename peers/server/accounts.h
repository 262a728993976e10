// The simulator's accounts: what the accounts file says of each, and the state the server keeps for it
// (failed attempts and lock, the SMS code issued, the re-login session).
#ifndef NVX_SIM_ACCOUNTS_H
#define NVX_SIM_ACCOUNTS_H

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

// A mutex that a copy of its owner does not share: a copy gets a new, unlocked one (a test or the fuzzer
// keeps a copy of an account to compare with).
struct OwnMutex : std::mutex {
  OwnMutex() = default;
  OwnMutex(const OwnMutex &) : std::mutex() {}
  OwnMutex &operator=(const OwnMutex &) { return *this; }
};

struct Account {
  // From the accounts file.
  int line = 0;  // where in the file
  std::string name;
  std::string password;
  std::string typedCode;  // the code the user types with login method 1
  std::string phone;      // where SMS codes (login method 3) go; empty: no SMS
  // Columns after the fourth, as key=value. Read here for the certificate side (README.md): "mode"
  // (security mode 0, 1 or 2; an account without it is not offered the certificate method), "cert"
  // (the server's knowledge of the client's certificate), "server" (the server's own certificate),
  // "client" (the client's name in the PKI folder) and "fault" (a deliberate fault of the server).
  std::map<std::string, std::string> options;
  int securityMode = 0;
  std::string certState;
  bool certificateLogin = false;  // a "mode" column was given
  std::string serverCert;         // "present", "download" or "none"
  std::string clientName;         // the account name unless "client" names another
  std::string certFault;          // empty, or one of kCertificateFaults

  // State kept by the server, under mutex: a handler holds it while it reads or changes the account's
  // state, never across cryptography or network input and output.
  OwnMutex mutex;
  // Failed attempts since the last accepted login (or re-login) or the last lock. Nothing else clears
  // them: not a password change, not a pre-login.
  int failures = 0;
  Clock::time_point lockedUntil{};
  std::string smsCode;  // the code of the last pre-login, until used or expired
  Clock::time_point smsExpiry{};
  std::deque<Clock::time_point> preLogins;  // when the SMS of the rate window were sent, oldest first
  // The re-login session handed out by the last accepted login.
  std::string token;
  std::string tokenCode;  // the code of that login: a re-login sends it again
  int tokenMethod = 0;
  Clock::time_point tokenExpiry{};
};

// The values the certificate columns may take, each list ended by a null: the first of the states is the
// default; an account has no fault unless it names one.
extern const char *const kCertStates[];         // known, upload, revoked
extern const char *const kServerCertStates[];   // present, download, none
extern const char *const kCertificateFaults[];  // proof, envelope, code, cert-text, foreign-cert
// The key=value columns an account may have.
extern const char *const kAccountColumns[];  // mode, cert, server, client, fault

class AccountBook {
 public:
  // Reads the accounts file: one account a line, fields separated by '|':
  //   account|password|typed code|phone|key=value|...
  // Blank lines and lines starting with '#' are skipped. False with "PATH: line N: reason" on the first
  // bad line: no name or password, an account named twice, a column of another form than key=value, an
  // unknown key, a key given twice, or a value outside its list.
  bool Load(const std::string &path, std::string *error);
  // Parses the file's text (Load's work); the error starts "line N: ".
  bool LoadText(const std::string &text, std::string *error);

  // The account of that name, or null. Accounts are neither added nor removed after loading, so finding
  // one needs no lock.
  Account *Find(const std::string &name);
  size_t Size() const { return accounts_.size(); }
  const std::vector<std::unique_ptr<Account>> &All() const { return accounts_; }
  // The first account (in file order) offered the certificate method, or null.
  const Account *FirstCertificateAccount() const;

 private:
  std::vector<std::unique_ptr<Account>> accounts_;
  std::unordered_map<std::string, Account *> byName_;
};

}  // namespace sim

#endif  // NVX_SIM_ACCOUNTS_H
