// nvx: the command-line host. It loads the engine and the reference transport from its own folder at run
// time, as a real host does, and runs one export or one login flow per invocation:
//
//   nvx version                       the engine's version text
//   nvx init                          NVX_InitInstance with the daily file; the lines it wrote
//   nvx policies                      the policy list
//   nvx prelogin  LOGIN-OPTIONS       NVX_PreLogin: the server sends an SMS code
//   nvx login     LOGIN-OPTIONS --code CODE
//   nvx relogin   LOGIN-OPTIONS --code CODE [--times N]   NVX_Login, then N NVX_ReLogin on its state
//
//   LOGIN-OPTIONS: --server ADDRESS:PORT --account NAME --password TEXT --policy ID
//                  [--timeout MS] [--answer-size BYTES] [--verbose]
//
// Each export call prints its result by name, the elapsed time, and the server's answer or the
// engine's message converted from GBK to UTF-8 (answer field 39, the re-login token, shown as
// "******"); --verbose adds the lines it wrote into the day's log. The request record follows
// peers/server/README.md. Exit status 0 only when every call gave NVX_RESULT_OK.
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
  bool verbose = false;
};

int Usage(const std::string &why) {
  std::fprintf(stderr,
               "nvx: %s\n"
               "usage: nvx version | init | policies\n"
               "       nvx prelogin --server ADDRESS:PORT --account NAME --password TEXT --policy ID\n"
               "       nvx login|relogin --server ADDRESS:PORT --account NAME --password TEXT --policy ID --code CODE\n"
               "       options: --timeout MS (5000), --answer-size BYTES (1024), --times N (relogin, 1), --verbose\n",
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

bool ParseOptions(int argc, char **argv, Options *o, std::string *error) {
  if (argc < 2) {
    *error = "no command";
    return false;
  }
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--verbose") {
      o->verbose = true;
      continue;
    }
    if (i + 1 >= argc) {
      *error = "missing value after " + flag;
      return false;
    }
    const char *value = argv[++i];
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
  explicit Host(const Options &options) : o_(options), log_(host::BaseFolder(host::ExecutableFolder())) {}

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

  // prelogin, login and relogin.
  int Flow() {
    engine_.InitInstance(nullptr);
    const intptr_t endpoint = transport_.OpenEndpoint(o_.address.c_str(), o_.port, o_.timeoutMs, o_.answerSize);
    if (endpoint == 0) {
      std::fprintf(stderr, "nvx: the transport refused the endpoint %s:%d\n", o_.address.c_str(), o_.port);
      engine_.ExitInstance();
      return 2;
    }
    response_.assign(static_cast<size_t>(o_.answerSize), '\0');
    bool allOk = true;

    if (o_.command == "prelogin") {
      const std::string request = Request();
      const int r = Timed("prelogin", [&] {
        return engine_.PreLogin(endpoint, 0, 0, 0, request.c_str(), "", o_.policy, response_.data(), o_.answerSize,
                                0, 0);
      });
      ShowConnection(0);  // the pre-login's own connection
      allOk = r == NVX_RESULT_OK;
    } else {
      const intptr_t cid = transport_.OpenConnection(endpoint);
      const std::string request = Request();
      int r = Timed("login", [&] {
        return engine_.Login(cid, endpoint, 0, 0, 0, request.c_str(), o_.code.c_str(), o_.policy, response_.data(),
                             o_.answerSize, 0, 0);
      });
      ShowConnection(cid);
      allOk = r == NVX_RESULT_OK;
      if (o_.command == "relogin") {
        for (int i = 0; i < o_.times && allOk; ++i) {
          const std::string again = Request();
          r = Timed("relogin", [&] {
            return engine_.ReLogin(endpoint, again.c_str(), response_.data(), o_.answerSize, 0, 0);
          });
          ShowConnection(cid);
          allOk = r == NVX_RESULT_OK;
        }
      }
      if (transport_.IsOpen(cid)) transport_.Close(cid);
    }
    transport_.CloseEndpoint(endpoint);
    engine_.ExitInstance();
    return allOk ? 0 : 1;
  }

 private:
  // The host's login request: fields 0 to 7 as peers/server/README.md lays them out.
  std::string Request() {
    return "NVX|" + o_.account + "|nvx|5001|" + std::to_string(++serial_) + "|||" + o_.password + "|";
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
    if (o_.verbose) {
      for (const auto &line : log_.LinesSinceMark()) std::printf("  log: %s\n", host::GbkToUtf8(line).c_str());
    }
    return r;
  }

  void ShowConnection(intptr_t cid) {
    std::printf("  connection: %s\n", transport_.IsOpen(cid) ? "open" : "closed by the engine");
  }

  const Options &o_;
  host::Engine engine_;
  host::Transport transport_;
  host::DayLog log_;
  std::vector<char> response_;
  int serial_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) return Usage(error);
  const std::string &c = options.command;
  const bool flow = c == "prelogin" || c == "login" || c == "relogin";
  if (!flow && c != "version" && c != "init" && c != "policies") return Usage("unknown command " + c);
  if (flow && (options.address.empty() || options.account.empty())) return Usage("--server and --account are required");

  Host host(options);
  if (!host.Load(&error)) {
    std::fprintf(stderr, "nvx: cannot load the libraries beside nvx: %s\n", error.c_str());
    return 3;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  if (c == "version") return host.Version();
  if (c == "init") return host.Init();
  if (c == "policies") return host.Policies();
  return host.Flow();
}
