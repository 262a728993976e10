// nvx: the command-line host. It loads the engine and the reference transport from its own folder at run
// time, as a real host does, and runs one export or one login flow per command:
//
//   nvx version                       the engine's version text
//   nvx init                          NVX_InitInstance with the daily file; the lines it wrote
//   nvx policies                      the policy list
//   nvx prelogin  LOGIN-OPTIONS       NVX_PreLogin: the server sends an SMS code
//   nvx login     LOGIN-OPTIONS --code CODE
//   nvx relogin   LOGIN-OPTIONS --code CODE [--times N] [--new-password TEXT]
//                                     NVX_Login, then N NVX_ReLogin on its state; with --new-password the
//                                     account's password is then changed at the server (function 5002)
//                                     and one more NVX_ReLogin runs with it
//   nvx passwd    --policy ID --current TEXT --new TEXT   NVX_ChangeSEpassword
//   nvx exit                          NVX_ExitInstance (in a chain: later commands run after it)
//
//   LOGIN-OPTIONS: --server ADDRESS:PORT --account NAME --password TEXT --policy ID
//                  [--timeout MS] [--answer-size BYTES] [--verbose]
//
// Commands from prelogin on can be chained with "+" in one process, on one engine (NVX_InitInstance
// once at the start, NVX_ExitInstance at the end unless an exit ends the chain); each command takes the
// options of the one before it unless it gives its own (--times and --new-password excepted):
//   nvx login --server 127.0.0.1:7001 --account a --password p --policy 3 --code pw + passwd --current pw --new pw2
//
// Each export call prints its result by name, the elapsed time, and the server's answer or the
// engine's message converted from GBK to UTF-8 (answer field 39, the re-login token, shown as
// "******"); --verbose adds the lines it wrote into the day's log. The request record follows
// peers/server/README.md. Exit status 0 only when every call gave NVX_RESULT_OK (a password change:
// changed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "day_log.h"
#include "host_library.h"
#include "host_platform.h"

namespace {

constexpr int kPolicyItems = 16;
constexpr int kPolicyItemSize = 140;
constexpr int kPolicyNameSize = 128;
constexpr int kTokenField = 39;

struct Options {
  std::string command;
  std::string address;
  int port = 0;
  std::string account;
  std::string password;
  std::string code;
  int policy = 0;
  int timeoutMs = 5000;
  int answerSize = 1024;
  int times = 1;
  std::string newPassword;  // relogin: the account's new login password
  std::string current;      // passwd
  std::string next;         // passwd
  bool verbose = false;
};

constexpr char kChain[] = "+";
constexpr int kMessageSize = 512;

int Usage(const std::string &why) {
  std::fprintf(stderr,
               "nvx: %s\n"
               "usage: nvx version | init | policies\n"
               "       nvx prelogin --server ADDRESS:PORT --account NAME --password TEXT --policy ID\n"
               "       nvx login|relogin --server ADDRESS:PORT --account NAME --password TEXT --policy ID --code CODE\n"
               "       nvx passwd --policy ID --current TEXT --new TEXT\n"
               "       nvx exit\n"
               "       options: --timeout MS (5000), --answer-size BYTES (1024), --times N (relogin, 1),\n"
               "                --new-password TEXT (relogin), --verbose\n"
               "       prelogin, login, relogin, passwd and exit chain with +: nvx login ... + passwd ... + exit\n",
               why.c_str());
  return 2;
}

bool ReadInt(const char *text, int low, int high, int *out) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Reads one command and its options from argv[*at] on, up to the next "+" (which *at is left after, with
// *chained set).
bool ParseCommand(int argc, char **argv, int *at, Options *o, bool *chained, std::string *error) {
  *chained = false;
  if (*at >= argc || argv[*at] == std::string(kChain)) {
    *error = "no command";
    return false;
  }
  o->command = argv[(*at)++];
  for (; *at < argc; ++*at) {
    const std::string flag = argv[*at];
    if (flag == kChain) {
      ++*at;
      *chained = true;
      return true;
    }
    if (flag == "--verbose") {
      o->verbose = true;
      continue;
    }
    if (*at + 1 >= argc) {
      *error = "missing value after " + flag;
      return false;
    }
    const char *value = argv[++*at];
    bool ok = true;
    if (flag == "--server") {
      const std::string s = value;
      const size_t colon = s.rfind(':');
      ok = colon != std::string::npos && colon > 0 && ReadInt(s.c_str() + colon + 1, 1, 65535, &o->port);
      o->address = s.substr(0, colon == std::string::npos ? 0 : colon);
    } else if (flag == "--account") {
      o->account = value;
    } else if (flag == "--password") {
      o->password = value;
    } else if (flag == "--code") {
      o->code = value;
    } else if (flag == "--policy") {
      ok = ReadInt(value, -1000000, 1000000, &o->policy);
    } else if (flag == "--timeout") {
      ok = ReadInt(value, 1, 3600000, &o->timeoutMs);
    } else if (flag == "--answer-size") {
      ok = ReadInt(value, 2, VUV_FRAME_LIMIT + 1, &o->answerSize);
    } else if (flag == "--times") {
      ok = ReadInt(value, 0, 1000000, &o->times);
    } else if (flag == "--new-password") {
      o->newPassword = value;
      ok = !o->newPassword.empty();
    } else if (flag == "--current") {
      o->current = value;
    } else if (flag == "--new") {
      o->next = value;
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "bad option " + flag + " " + value;
      return false;
    }
  }
  return true;
}

bool IsFlow(const std::string &c) { return c == "prelogin" || c == "login" || c == "relogin"; }
bool Chainable(const std::string &c) { return IsFlow(c) || c == "passwd" || c == "exit"; }

// The commands of the command line: one, or a chain of chainable ones.
bool ParseCommands(int argc, char **argv, std::vector<Options> *commands, std::string *error) {
  Options o;
  int at = 1;
  bool chained = false;
  do {
    o.times = 1;
    o.newPassword.clear();
    if (!ParseCommand(argc, argv, &at, &o, &chained, error)) return false;
    const std::string &c = o.command;
    if (!Chainable(c) && c != "version" && c != "init" && c != "policies") {
      *error = "unknown command " + c;
      return false;
    }
    if (IsFlow(c) && (o.address.empty() || o.account.empty())) {
      *error = "--server and --account are required";
      return false;
    }
    commands->push_back(o);
  } while (chained);
  if (commands->size() > 1) {
    for (const Options &c : *commands) {
      if (!Chainable(c.command)) {
        *error = c.command + " does not chain";
        return false;
      }
    }
  }
  return true;
}

const char *ResultName(int result) {
  switch (result) {
    case NVX_RESULT_OK: return "NVX_RESULT_OK";
    case NVX_RESULT_REFUSED: return "NVX_RESULT_REFUSED";
    case NVX_RESULT_COMM: return "NVX_RESULT_COMM";
    case NVX_RESULT_FAILED: return "NVX_RESULT_FAILED";
    default: return "unknown result";
  }
}

const char *MethodName(int method) {
  switch (method) {
    case 1: return "code";
    case 2: return "certificate";
    case 3: return "SMS";
    default: return "unknown";
  }
}

// The answer as shown: field 39 (the re-login token) as "******" where present and not empty.
std::string Shown(const std::string &answer) {
  size_t start = 0;
  for (int field = 0; field < kTokenField; ++field) {
    start = answer.find('|', start);
    if (start == std::string::npos) return answer;
    ++start;
  }
  size_t end = answer.find('|', start);
  if (end == std::string::npos) end = answer.size();
  if (end == start) return answer;
  return answer.substr(0, start) + "******" + answer.substr(end);
}

int32_t ReadInt32(const unsigned char *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

class Host {
 public:
  Host() : log_(host::BaseFolder(host::ExecutableFolder())) {}

  bool Load(std::string *error) { return host::LoadHostLibraries(host::ExecutableFolder(), &engine_, &transport_, error); }

  int Version() {
    char buffer[64];
    std::memset(buffer, 0, sizeof buffer);
    engine_.GetDllVersion(buffer, sizeof buffer);
    std::printf("version: %s\n", buffer);
    return 0;
  }

  int Init() {
    log_.Mark();
    engine_.InitInstance(nullptr);
    std::printf("base folder: %s\n", host::BaseFolder(host::ExecutableFolder()).c_str());
    std::printf("log file: %s\n", log_.File().c_str());
    for (const auto &line : log_.LinesSinceMark()) std::printf("  %s\n", host::GbkToUtf8(line).c_str());
    engine_.ExitInstance();
    return 0;
  }

  int Policies() {
    engine_.InitInstance(nullptr);
    std::vector<unsigned char> list(NVX_POLICY_LIST_SIZE, 0);
    engine_.GetNVXpolicyList(list.data());
    int count = ReadInt32(list.data());
    std::printf("policies: %d\n", count);
    if (count > kPolicyItems) count = kPolicyItems;
    for (int k = 0; k < count; ++k) {
      const unsigned char *item = list.data() + 4 + kPolicyItemSize * k;
      const int method = ReadInt32(item + 4);
      const std::string name(reinterpret_cast<const char *>(item + 12),
                             strnlen(reinterpret_cast<const char *>(item + 12), kPolicyNameSize));
      std::printf("  %d  %-11s  option %d  %s\n", ReadInt32(item), MethodName(method), ReadInt32(item + 8),
                  host::GbkToUtf8(name).c_str());
    }
    engine_.ExitInstance();
    return 0;
  }

  // The commands of a chain (or the one command) on one engine: NVX_InitInstance before the first,
  // NVX_ExitInstance after the last unless the last was exit. Every command runs, whatever the one
  // before it gave. 0 only when every call succeeded (2: the transport refused an endpoint).
  int Chain(const std::vector<Options> &commands) {
    engine_.InitInstance(nullptr);
    bool released = false;
    int status = 0;
    for (const Options &o : commands) {
      o_ = &o;
      int r;
      if (o.command == "passwd") {
        r = Passwd();
      } else if (o.command == "exit") {
        r = Exit();
      } else {
        r = Flow();
      }
      released = o.command == "exit";
      if (r > status) status = r;
    }
    if (!released) engine_.ExitInstance();
    return status;
  }

 private:
  // prelogin, login and relogin.
  int Flow() {
    const Options &o = *o_;
    const intptr_t endpoint = transport_.OpenEndpoint(o.address.c_str(), o.port, o.timeoutMs, o.answerSize);
    if (endpoint == 0) {
      std::fprintf(stderr, "nvx: the transport refused the endpoint %s:%d\n", o.address.c_str(), o.port);
      return 2;
    }
    response_.assign(static_cast<size_t>(o.answerSize), '\0');
    bool allOk = true;

    if (o.command == "prelogin") {
      const std::string request = Request(o.password);
      const int r = Timed("prelogin", [&] {
        return engine_.PreLogin(endpoint, 0, 0, 0, request.c_str(), "", o.policy, response_.data(), o.answerSize,
                                0, 0);
      });
      ShowConnection(0);  // the pre-login's own connection
      allOk = r == NVX_RESULT_OK;
    } else {
      const intptr_t cid = transport_.OpenConnection(endpoint);
      const std::string request = Request(o.password);
      int r = Timed("login", [&] {
        return engine_.Login(cid, endpoint, 0, 0, 0, request.c_str(), o.code.c_str(), o.policy, response_.data(),
                             o.answerSize, 0, 0);
      });
      ShowConnection(cid);
      allOk = r == NVX_RESULT_OK;
      if (o.command == "relogin") {
        for (int i = 0; i < o.times && allOk; ++i) allOk = ReLogin(endpoint, cid, o.password);
        if (allOk && !o.newPassword.empty()) {
          allOk = ChangeAccountPassword(endpoint, cid) && ReLogin(endpoint, cid, o.newPassword);
        }
      }
      if (transport_.IsOpen(cid)) transport_.Close(cid);
    }
    transport_.CloseEndpoint(endpoint);
    return allOk ? 0 : 1;
  }

  bool ReLogin(intptr_t endpoint, intptr_t cid, const std::string &password) {
    const std::string again = Request(password);
    const int r = Timed("relogin", [&] {
      return engine_.ReLogin(endpoint, again.c_str(), response_.data(), o_->answerSize, 0, 0);
    });
    ShowConnection(cid);
    return r == NVX_RESULT_OK;
  }

  // The host's own function 5002 on the login connection: the account's login password becomes
  // --new-password. The request carries both passwords and is never shown.
  bool ChangeAccountPassword(intptr_t endpoint, intptr_t cid) {
    const Options &o = *o_;
    const std::string request = "NVX|" + o.account + "|nvx|5002|" + std::to_string(++serial_) + "|||" + o.password +
                                "|" + o.newPassword + "|";
    std::fill(response_.begin(), response_.end(), '\0');
    const auto start = std::chrono::steady_clock::now();
    const int code = transport_.Send(cid, endpoint, 0, 0, 0, request.c_str(), response_.data(), 0, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (code != VUV_OK) {
      std::fill(response_.begin(), response_.end(), '\0');
      transport_.ErrorText(code, response_.data(), o.answerSize);
    }
    const std::string text(response_.data(), strnlen(response_.data(), response_.size()));
    const bool accepted = code == VUV_OK && Field(text, 3) == "Y";
    std::printf("server-passwd: %s (%.1f ms)\n", code != VUV_OK ? "TRANSPORT_ERROR" : accepted ? "ACCEPTED" : "REFUSED",
                ms);
    std::printf("  %s: %s\n", code == VUV_OK ? "answer" : "message", text.c_str());
    return accepted;
  }

  // NVX_ChangeSEpassword with --current and --new.
  int Passwd() {
    const Options &o = *o_;
    std::vector<char> message(kMessageSize, '\0');
    log_.Mark();
    const auto start = std::chrono::steady_clock::now();
    const int r = engine_.ChangeSEpassword(o.policy, o.current.c_str(), o.next.c_str(), message.data(), kMessageSize);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("passwd: %s (%.1f ms)\n", r != 0 ? "CHANGED" : "NOT_CHANGED", ms);
    const std::string text(message.data(), strnlen(message.data(), message.size()));
    std::printf("  message: %s\n", host::GbkToUtf8(text).c_str());
    ShowLog();
    return r != 0 ? 0 : 1;
  }

  // NVX_ExitInstance: the active plug-in is released; the engine keeps its configuration for the
  // commands after it.
  int Exit() {
    log_.Mark();
    const auto start = std::chrono::steady_clock::now();
    engine_.ExitInstance();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("exit: DONE (%.1f ms)\n", ms);
    const std::vector<std::string> lines = log_.LinesSinceMark();
    std::printf("  message: %s\n", lines.empty() ? "" : host::GbkToUtf8(lines.back()).c_str());
    return 0;
  }

  // The host's login request: fields 0 to 7 as peers/server/README.md lays them out.
  std::string Request(const std::string &password) {
    return "NVX|" + o_->account + "|nvx|5001|" + std::to_string(++serial_) + "|||" + password + "|";
  }

  static std::string Field(const std::string &record, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
      start = record.find('|', start);
      if (start == std::string::npos) return "";
      ++start;
    }
    return record.substr(start, record.find('|', start) - start);
  }

  template <typename Call>
  int Timed(const char *label, Call call) {
    log_.Mark();
    std::fill(response_.begin(), response_.end(), '\0');
    const auto start = std::chrono::steady_clock::now();
    const int r = call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %s (%.1f ms)\n", label, ResultName(r), ms);
    const std::string text(response_.data(), strnlen(response_.data(), response_.size()));
    const bool answered = r == NVX_RESULT_OK || r == NVX_RESULT_REFUSED;
    std::printf("  %s: %s\n", answered ? "answer" : "message", host::GbkToUtf8(answered ? Shown(text) : text).c_str());
    ShowLog();
    return r;
  }

  void ShowLog() {
    if (!o_->verbose) return;
    for (const auto &line : log_.LinesSinceMark()) std::printf("  log: %s\n", host::GbkToUtf8(line).c_str());
  }

  void ShowConnection(intptr_t cid) {
    std::printf("  connection: %s\n", transport_.IsOpen(cid) ? "open" : "closed by the engine");
  }

  const Options *o_ = nullptr;
  host::Engine engine_;
  host::Transport transport_;
  host::DayLog log_;
  std::vector<char> response_;
  int serial_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<Options> commands;
  std::string error;
  if (!ParseCommands(argc, argv, &commands, &error)) return Usage(error);

  Host host;
  if (!host.Load(&error)) {
    std::fprintf(stderr, "nvx: cannot load the libraries beside nvx: %s\n", error.c_str());
    return 3;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  const std::string &c = commands.front().command;
  if (c == "version") return host.Version();
  if (c == "init") return host.Init();
  if (c == "policies") return host.Policies();
  return host.Chain(commands);
}
