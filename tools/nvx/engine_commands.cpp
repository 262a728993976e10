#include "engine_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "call_output.h"
#include "password_change.h"
#include "day_log.h"
#include "host_library.h"
#include "host_platform.h"
#include "installation.h"
#include "terminal_text.h"
#include "tool_conventions.h"

namespace host {

namespace {

constexpr int kPolicyItems = 16;
// An item is three 4-byte integers followed by the name field: 12 + 128 = 140 bytes.
constexpr int kPolicyItemSize = 140;
constexpr int kPolicyNameSize = 128;
constexpr int kVersionSize = 64;

// The function pointers in both tables are null until LoadEngine has succeeded; calling through
// them earlier would crash.
Engine engine;
Transport transport;

const char *ResultName(int result) {
  switch (result) {
    case NVX_RESULT_OK: return "NVX_RESULT_OK";
    case NVX_RESULT_REFUSED: return "NVX_RESULT_REFUSED";
    case NVX_RESULT_COMM: return "NVX_RESULT_COMM";
    case NVX_RESULT_FAILED: return "NVX_RESULT_FAILED";
    default: return "unknown result";
  }
}

// NVX_RESULT_FAILED has no case of its own and ends as kExitEngine together with unlisted values.
// Flow tests for that code when it decides whether to blame the installation.
int ExitCodeOf(int result) {
  switch (result) {
    case NVX_RESULT_OK: return cli::kExitOk;
    case NVX_RESULT_REFUSED: return cli::kExitRefused;
    case NVX_RESULT_COMM: return cli::kExitComm;
    default: return cli::kExitEngine;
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

// Puts the integer together from little-endian bytes, so neither alignment nor the host's byte
// order matters: 02 01 00 00 gives 2 + 256 = 258. The shifts are done unsigned, because a high top
// byte would otherwise be shifted into the sign bit.
int32_t ReadInt32(const unsigned char *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

// Uses the steady clock, so a change of the system time during a call does not distort the
// duration.
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Says what is missing of the configuration (exit 5), or nothing.
bool ConfigurationMissing() {
  const std::string missing = MissingConfiguration();
  if (missing.empty()) return false;
  std::fprintf(stderr, "nvx: %s\n", missing.c_str());
  return true;
}

// Says that a policy is not in the configuration, naming the file the engine read.
bool PolicyMissing(int policy) {
  // The configuration is read anew on each call. True means missing, and the message is already on
  // stderr by then.
  const std::vector<int> ids = ConfiguredPolicies();
  if (std::find(ids.begin(), ids.end(), policy) != ids.end()) return false;
  std::string list;
  // Ids 1 and 3 come out as "1, 3". An empty list selects the other wording in the message below.
  for (int id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
  std::fprintf(stderr, "nvx: policy %d is not configured: %s has no [SupplierPolicy] entry %d (%s%s; see nvx policies)\n",
               policy, ConfigurationFile(EngineBaseFolder()).c_str(), policy,
               list.empty() ? "it has no policy" : "it has ", list.c_str());
  return true;
}

// The commands of a chain on one engine.
class Session {
 public:
  Session() : log_(EngineBaseFolder()) {}

  int Run(const std::vector<cli::Options> &commands) {
    engine.InitInstance(nullptr);
    // Follows the last command, not whether an exit ever ran: for login, exit, login it ends false
    // and ExitInstance is called once more after the loop.
    bool released = false;
    int status = cli::kExitOk;
    for (const cli::Options &o : commands) {
      // Points into the caller's vector, which therefore has to outlive Run. The helpers below
      // read their options through it.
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
      if (status == cli::kExitOk) status = r;  // the first failure decides
    }
    if (!released) engine.ExitInstance();
    return status;
  }

 private:
  int Flow() {
    const cli::Options &o = *o_;
    // An unconfigured policy is reported but does not stop the flow: the engine is still called,
    // and the flag comes into play when the exit code is chosen.
    const bool unconfigured = PolicyMissing(o.policy);
    const intptr_t endpoint = transport.OpenEndpoint(o.address.c_str(), o.port, o.timeoutMs, o.answerSize);
    if (endpoint == 0) {
      std::fprintf(stderr, "nvx: the transport refused the endpoint %s:%d\n", o.address.c_str(), o.port);
      return cli::kExitComm;
    }
    // Sized for this command's answerSize, the same length the engine is given as its limit.
    // Commands in a chain may differ in it.
    response_.assign(static_cast<size_t>(o.answerSize), '\0');
    int status = cli::kExitOk;
    if (o.command == "prelogin") {
      const std::string request = Request(o.password.value);
      status = Timed("prelogin", "NVX_PreLogin", 0, [&] {
        // Prelogin opens no connection, so the endpoint is all the engine gets to reach the
        // server.
        return engine.PreLogin(endpoint, 0, 0, 0, request.c_str(), "", o.policy, response_.data(), o.answerSize, 0, 0);
      });
    } else {
      const intptr_t cid = transport.OpenConnection(endpoint);
      const std::string request = Request(o.password.value);
      status = Timed("login", "NVX_Login", cid, [&] {
        return engine.Login(cid, endpoint, 0, 0, 0, request.c_str(), o.code.value.c_str(), o.policy,
                            response_.data(), o.answerSize, 0, 0);
      });
      if (o.command == "relogin") {
        // Stops at the first failure: with times = 3 and a failing second call, the third is not
        // made and the password change below is skipped.
        for (int i = 0; i < o.times && status == cli::kExitOk; ++i) status = ReLogin(endpoint, cid, o.password.value);
        if (status == cli::kExitOk && o.newPassword.given()) {
          status = ChangeAccountPassword(endpoint, cid);
          // Proves the new password by logging in again with it on the same endpoint, once the
          // change itself has succeeded.
          if (status == cli::kExitOk) status = ReLogin(endpoint, cid, o.newPassword.value);
        }
      }
      // The engine may already have closed the connection during a call, so its state is asked
      // before closing it here. The endpoint is closed last, after the connection that was opened
      // on it.
      if (transport.IsOpen(cid)) transport.Close(cid);
    }
    transport.CloseEndpoint(endpoint);
    // An engine failure with a policy known to be absent counts as an installation problem.
    // Refusals and communication errors keep their own codes.
    if (unconfigured && status == cli::kExitEngine) return cli::kExitInstallation;
    return status;
  }

  int ReLogin(intptr_t endpoint, intptr_t cid, const std::string &password) {
    const std::string again = Request(password);
    return Timed("relogin", "NVX_ReLogin", cid, [&] {
      return engine.ReLogin(endpoint, again.c_str(), response_.data(), o_->answerSize, 0, 0);
    });
  }

  int ChangeAccountPassword(intptr_t endpoint, intptr_t cid) {
    // Takes the next number of the same serial counter as the login requests, so the numbers keep
    // rising through the whole chain, and reuses the answer buffer.
    return host::ChangeAccountPassword(transport, endpoint, cid, *o_, ++serial_, &response_);
  }

  int Passwd() { return ChangeCertificatePassword(engine, &log_, *o_, PolicyMissing(o_->policy)); }

  // Does by hand what Timed does for logins, because ExitInstance has no answer buffer and its
  // return value is no NVX_RESULT code. The last log line stands in for the answer text, and the
  // command counts as successful whatever the engine returns.
  int Exit() {
    log_.Mark();
    const auto start = std::chrono::steady_clock::now();
    const int r = engine.ExitInstance();
    CallReport call;
    call.ms = MsSince(start);
    call.label = "exit";
    call.exportName = "NVX_ExitInstance";
    call.result = r;
    call.resultName = "DONE";
    call.logLines = log_.LinesSinceMark();
    call.gbkText = call.logLines.empty() ? "" : call.logLines.back();
    PrintCall(call, o_->json, o_->verbose);
    return cli::kExitOk;
  }

  // The host's login request: fields 0 to 7 as peers/server/README.md lays them out.
  std::string Request(const std::string &password) {
    // For account 1001, password pw and the first request this gives NVX|1001|nvx|5001|1|||pw|
    // with the serial in field 4, fields 5 and 6 empty and the password in field 7.
    return "NVX|" + o_->account + "|nvx|5001|" + std::to_string(++serial_) + "|||" + password + "|";
  }

  // Runs one engine call between a log mark and a clock reading, then prints the report and
  // returns the exit code. The call is a lambda that writes into response_, so the buffer has to
  // be allocated before this is used.
  template <typename Call>
  int Timed(const char *label, const char *exportName, intptr_t cid, Call call) {
    log_.Mark();
    // Clears the previous call's answer; a call that writes nothing would otherwise be reported
    // with old text.
    std::fill(response_.begin(), response_.end(), '\0');
    const auto start = std::chrono::steady_clock::now();
    const int r = call();
    CallReport report;
    report.ms = MsSince(start);
    report.label = label;
    report.exportName = exportName;
    report.result = r;
    report.resultName = ResultName(r);
    // The length is bounded by the buffer, so an answer that fills it without a terminating zero
    // is not read past its end.
    const std::string text(response_.data(), strnlen(response_.data(), response_.size()));
    // With these two results the buffer is treated as a server answer and goes through
    // MaskedAnswer before printing. With the others it is printed as the engine left it.
    report.answered = r == NVX_RESULT_OK || r == NVX_RESULT_REFUSED;
    report.gbkText = report.answered ? MaskedAnswer(text) : text;
    report.connection = transport.IsOpen(cid) ? "open" : "closed by the engine";
    report.logLines = log_.LinesSinceMark();
    report.exitCode = ExitCodeOf(r);
    PrintCall(report, o_->json, o_->verbose);
    return report.exitCode;
  }

  const cli::Options *o_ = nullptr;
  DayLog log_;
  std::vector<char> response_;
  int serial_ = 0;
};

std::string EngineVersion() {
  char buffer[kVersionSize];
  // Zeroed first, so the result is an empty string if the engine writes nothing.
  std::memset(buffer, 0, sizeof buffer);
  engine.GetDllVersion(buffer, sizeof buffer);
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace

bool LoadEngine(std::string *error) {
  const std::string folder = ExecutableFolder();
  struct Library {
    const char *file;
    const char *what;
  };
  const Library libraries[] = {{kTransportFile, "the transport"}, {kCryptoFile, "the crypto library"},
                               {kEngineFile, "the engine"}};
  for (const Library &l : libraries) {
    // Presence is checked for the three files before loading any, so the message can name the
    // absent file and the folder instead of passing on the loader's wording.
    const std::string path = folder + kSeparator + l.file;
    if (!FileExists(path)) {
      *error = std::string("cannot find ") + l.file + " (" + l.what + "): nvx loads it from its own folder " + folder +
               " and searches no other; put it there";
      return false;
    }
  }
  std::string why;
  if (!LoadHostLibraries(folder, &engine, &transport, &why)) {
    *error = "cannot load the libraries in " + folder + ": " + why;
    return false;
  }
  return true;
}

// nvx's version line, then the engine's where nvx finds it (its absence is said, but --version still
// succeeds: it answers what nvx is).
int PrintVersions(bool json) {
  std::string error;
  const bool loaded = LoadEngine(&error);
  const std::string version = loaded ? tool::EscapeForTerminal(EngineVersion()) : "";
  if (json) {
    nlohmann::json o = {{"command", "--version"}, {"nvx", NVX_VERSION_TEXT}};
    if (loaded) o["engine"] = version;
    PrintJson(o);
  } else {
    std::printf("%s\n", tool::VersionLine("nvx").c_str());
    if (loaded) std::printf("engine %s\n", version.c_str());
  }
  if (!loaded) std::fprintf(stderr, "nvx: no engine version: %s\n", error.c_str());
  return cli::kExitOk;
}

int RunVersion(const cli::Options &o) {
  const std::string version = EngineVersion();
  if (o.json) {
    PrintJson({{"command", "version"}, {"export", "NVX_GetDllVersion"}, {"version", version},
               {"nvx", NVX_VERSION_TEXT}});
  } else {
    std::printf("version: %s\n", tool::EscapeForTerminal(version).c_str());
  }
  return cli::kExitOk;
}

int RunInit(const cli::Options &o) {
  DayLog log(EngineBaseFolder());
  const std::string missing = MissingConfiguration();
  engine.InitInstance(nullptr);
  const std::vector<std::string> lines = log.LinesSinceMark();
  if (o.json) {
    nlohmann::json text = nlohmann::json::array();
    for (const std::string &line : lines) text.push_back(GbkToUtf8(line));
    nlohmann::json out = {{"command", "init"}, {"export", "NVX_InitInstance"}, {"result", 1},
                          {"baseFolder", EngineBaseFolder()}, {"logFile", log.File()}, {"lines", text}};
    if (!missing.empty()) out["problem"] = missing;
    PrintJson(out);
  } else {
    std::printf("base folder: %s\n", EngineBaseFolder().c_str());
    std::printf("log file: %s\n", log.File().c_str());
    for (const std::string &line : lines) std::printf("  %s\n", tool::EscapeForTerminal(GbkToUtf8(line)).c_str());
  }
  engine.ExitInstance();
  if (!missing.empty()) {
    std::fprintf(stderr, "nvx: %s\n", missing.c_str());
    return cli::kExitInstallation;
  }
  return cli::kExitOk;
}

int RunPolicies(const cli::Options &o) {
  if (ConfigurationMissing()) return cli::kExitInstallation;
  engine.InitInstance(nullptr);
  std::vector<unsigned char> list(NVX_POLICY_LIST_SIZE, 0);
  engine.GetNVXpolicyList(list.data());
  const int count = ReadInt32(list.data());
  nlohmann::json items = nlohmann::json::array();
  if (!o.json) std::printf("policies: %d\n", count);
  for (int k = 0; k < std::min(count, kPolicyItems); ++k) {
    const unsigned char *item = list.data() + 4 + kPolicyItemSize * k;
    const int method = ReadInt32(item + 4);
    const std::string name(reinterpret_cast<const char *>(item + 12),
                           strnlen(reinterpret_cast<const char *>(item + 12), kPolicyNameSize));
    if (o.json) {
      items.push_back({{"id", ReadInt32(item)}, {"method", method}, {"methodName", MethodName(method)},
                       {"option", ReadInt32(item + 8)}, {"name", GbkToUtf8(name)}});
    } else {
      std::printf("  %d  %-11s  option %d  %s\n", ReadInt32(item), MethodName(method), ReadInt32(item + 8),
                  tool::EscapeForTerminal(GbkToUtf8(name)).c_str());
    }
  }
  if (o.json) {
    PrintJson({{"command", "policies"}, {"export", "NVX_GetNVXpolicyList"}, {"count", count}, {"policies", items}});
  }
  engine.ExitInstance();
  if (count == 0) {
    std::fprintf(stderr, "nvx: %s holds no supplier policy the engine can list\n",
                 ConfigurationFile(EngineBaseFolder()).c_str());
    return cli::kExitInstallation;
  }
  return cli::kExitOk;
}

int RunChain(const std::vector<cli::Options> &commands) {
  // Checked before the Session exists, so with a missing configuration neither the log nor the
  // engine is touched.
  if (ConfigurationMissing()) return cli::kExitInstallation;
  Session session;
  return session.Run(commands);
}

}  // namespace host
