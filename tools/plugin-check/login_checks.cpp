/*
 * Runs logins through the engine against a server and reports how the plug-in did in each.
 * RunLoginChecks, in the checker, works out which steps are possible, sorts them into three
 * sequences and, for each that is not empty, lays out a host folder and runs the program copied
 * there. In that child RunLoginSequence hands the steps to a Sequence, which keeps connection,
 * passwords and plug-in state from one step to the next. Order therefore matters: a download comes
 * before the other logins, and the change of the certificate password comes last. WriteAccounts
 * and the child derive the same account passwords independently.
 */
#include "login_checks.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

#include "child_checks.h"
#include "child_process.h"
#include "host_library.h"
#include "host_platform.h"
#include "record_fields.h"

namespace plugincheck {

namespace fs = std::filesystem;

namespace {

// Given to the endpoint as well as to the engine's calls, and the size of the buffers that receive
// the answers.
constexpr int kAnswerSize = 1024;
constexpr int kPolicy = 1;
constexpr int kTimeoutMs = 5000;

// The simulator's accounts: name, security mode and what its certificate side does.
struct Account {
  // Also the account's name: RunStep passes the step to Login, which puts it in the request.
  const char *step;     // the step that logs in with it
  // Written out as it stands, so a bar inside it starts a further column: "mode=1|cert=upload"
  // fills two.
  const char *columns;  // key=value columns beside the client's name
};
// The steps pw and pw0 have no row because they log in as m1 and m0.
const Account kAccounts[] = {
    {"m0", "mode=0"},
    {"m1", "mode=1"},
    {"m1u", "mode=1|cert=upload"},
    {"m1d", "mode=1|server=download"},
    {"m2", "mode=2"},
    {"m2u", "mode=2|cert=upload"},
    {"m2d", "mode=2|server=download"},
    {"foreign", "mode=2|server=download|fault=foreign-cert"},
};

// WriteAccounts gives it to the server and Sequence::Password to the login, so it need not be
// handed to the child; a change here must reach both sides.
std::string AccountPassword(const std::string &account) { return account + "-account-pw-7301"; }

// What each step checks, for its result line.
struct StepInfo {
  const char *step;
  const char *id;
  const char *what;
};
// pw and pw0 share an id, since RunLoginChecks plans one or the other.
const StepInfo kSteps[] = {
    {"m0", "login.mode0", "mode 0 (the server proves itself with the plug-in's kind-2 key text)"},
    {"m1", "login.mode1", "mode 1 (certificate login)"},
    {"m1u", "login.mode1.upload", "mode 1 with the client certificate uploaded"},
    {"m1d", "login.mode1.download", "mode 1 with the server certificate downloaded"},
    {"m2", "login.mode2", "mode 2 (verification code in envelopes)"},
    {"m2u", "login.mode2.upload", "mode 2 with the client certificate uploaded"},
    {"m2d", "login.mode2.download", "mode 2 with the server certificate downloaded"},
    {"foreign", "login.download.foreign-ca", "a downloaded certificate of another CA"},
    {"pw", "login.password-change", "NVX_ChangeSEpassword, then the new password and not the old one"},
    {"pw0", "login.password-change", "NVX_ChangeSEpassword, then the new password and not the old one (mode 0)"},
};

// Null for a name not in the table; Run passes over such a step.
const StepInfo *Info(const std::string &step) {
  for (const StepInfo &s : kSteps) {
    if (step == s.step) return &s;
  }
  return nullptr;
}

// The ids a sequence of steps may report: each step's, the re-logins of m1 and m2, and its setup.
std::vector<std::string> SequenceIds(const std::vector<std::string> &steps) {
  // Must cover the ids Run can emit. For "m1,pw" they are login.setup, login.mode1,
  // relogin.mode1.short, relogin.mode1.full and login.password-change.
  std::vector<std::string> ids = {"login.setup"};
  for (const std::string &step : steps) {
    const StepInfo *info = Info(step);
    if (info != nullptr) ids.push_back(info->id);
    if (step == "m1" || step == "m2") {
      const std::string mode = step == "m1" ? "mode1" : "mode2";
      ids.insert(ids.end(), {"relogin." + mode + ".short", "relogin." + mode + ".full"});
    }
  }
  return ids;
}

// "下载证书失败", the engine's message for a download the plug-in refused (GBK).
const char kDownloadFailed[] = "\xCF\xC2\xD4\xD8\xD6\xA4\xCA\xE9\xCA\xA7\xB0\xDC";

// A global, because the callback is given nothing but the line. Login and ReLogin clear it, so
// afterwards it holds the lines logged since the latest of them began.
std::string g_log;
int NVX_CALL KeepLogLine(const char *line) {
  g_log += line == nullptr ? "" : line;
  g_log += '\n';
  return 0;
}

// Field n of a '|' record, "" when it has none.
std::string Field(const std::string &record, int n) {
  const std::vector<std::string> fields = tool::SplitRecord(record);
  return n < static_cast<int>(fields.size()) ? fields[static_cast<size_t>(n)] : std::string();
}

// One child's run over a list of steps. A step builds on what earlier ones left: the open
// connection, the changed account passwords and whatever the plug-in has stored.
class Sequence {
 public:
  Sequence(std::string address, int port, std::string password)
      : address_(std::move(address)), port_(port), password_(std::move(password)) {}

  // Returns 3 when the setup fails and 0 otherwise, even after a failed step, because the verdicts
  // are in the emitted lines.
  int Run(const std::string &steps) {
    std::string why;
    if (!host::LoadHostLibraries(host::ExecutableFolder(), &engine_, &transport_, &why)) {
      Emit(Status::kFail, "login.setup", "the engine does not load beside the checker: " + why);
      EmitEnd();
      return 3;
    }
    // Exchanged reads the lines this callback keeps; without it no upload or download would be
    // noticed.
    engine_.InitInstance(KeepLogLine);
    endpoint_ = transport_.OpenEndpoint(address_.c_str(), port_, kTimeoutMs, kAnswerSize);
    if (endpoint_ == 0) {
      Emit(Status::kFail, "login.setup",
           "the transport opens no endpoint to " + address_ + ":" + std::to_string(port_));
      EmitEnd();
      return 3;
    }
    std::stringstream list(steps);
    std::string step, failedStep;
    while (std::getline(list, step, ',')) {
      const StepInfo *info = Info(step);
      if (info == nullptr) continue;
      // After a failure the state left behind is unknown, so the remaining steps are skipped, but
      // each still gets its line: if m1 fails in "m1,m1u,m0", both m1u and m0 name login.mode1 as
      // the cause.
      if (!failedStep.empty()) {
        Emit(Status::kSkip, info->id, std::string("not run after the failure of ") + failedStep);
        continue;
      }
      EmitBegin(info->id);
      // A step that emits a skip returns true as well, so it does not stop the sequence.
      if (!RunStep(step, *info)) failedStep = info->id;
    }
    engine_.ExitInstance();
    EmitEnd();
    return 0;
  }

 private:
  // What the answer buffer says, without what an answer record may carry (a re-login token, a payload):
  // a refusal's reason, the engine's message, or only the size of any other answer.
  std::string Reason() const {
    const std::string text(answer_);
    // A refusal has something other than "Y" in field 3, its number in field 4 and its text in
    // field 5: "NVX|m1|x|N|12|locked" reads "the server refused: locked (reason 12)".
    if (Field(text, 0) == "NVX" && Field(text, 3) != "Y" && !Field(text, 5).empty()) {
      return "the server refused: " + Field(text, 5) + " (reason " + Field(text, 4) + ")";
    }
    if (Field(text, 0) == "NVX") return "an answer record of " + std::to_string(text.size()) + " bytes";
    return "\"" + host::GbkToUtf8(text).substr(0, 160) + "\"";
  }

  std::string Request(const std::string &account) {
    // The password is field 7, behind two empty ones. The serial number also rises in
    // ChangeAccountPassword, so no two requests of a run carry the same one.
    return "NVX|" + account + "|nvx-plugin-check|5001|" + std::to_string(++serial_) + "|||" + Password(account) +
           "|";
  }
  std::string Password(const std::string &account) {
    // The map holds only passwords changed during this run; any other account still has its
    // derived one.
    auto it = accountPasswords_.find(account);
    return it == accountPasswords_.end() ? AccountPassword(account) : it->second;
  }

  int Login(const std::string &account, const std::string &certPassword) {
    // Each login gets a connection of its own. The new one stays open afterwards, since
    // ChangeAccountPassword sends on it.
    if (cid_ != 0 && transport_.IsOpen(cid_)) transport_.Close(cid_);
    cid_ = transport_.OpenConnection(endpoint_);
    // Cleared so that Reason cannot quote the answer of an earlier call.
    std::memset(answer_, 0, sizeof answer_);
    g_log.clear();
    const std::string request = Request(account);
    return engine_.Login(cid_, endpoint_, 0, 0, 0, request.c_str(), certPassword.c_str(), kPolicy, answer_,
                         kAnswerSize, 0, 0);
  }

  // Takes neither a connection nor the certificate password: it builds on the login the same step
  // has just made.
  int ReLogin(const std::string &account) {
    std::memset(answer_, 0, sizeof answer_);
    g_log.clear();
    const std::string request = Request(account);
    return engine_.ReLogin(endpoint_, request.c_str(), answer_, kAnswerSize, 0, 0);
  }

  // The host's own password change of the account at the server (function 5002).
  bool ChangeAccountPassword(const std::string &account) {
    const std::string next = Password(account) + "-next";
    const std::string request = "NVX|" + account + "|nvx-plugin-check|5002|" + std::to_string(++serial_) + "|||" +
                                Password(account) + "|" + next + "|";
    char answer[kAnswerSize] = {};
    // The transport's 0 says only that an answer came back; the server's consent is the "Y" in
    // field 3.
    if (transport_.Send(cid_, endpoint_, 0, 0, 0, request.c_str(), answer, 0, 0) != 0 || Field(answer, 3) != "Y")
      return false;
    // Recorded only once the server has agreed. The full re-login then sends the new password, and
    // so does a later pw step, which logs in as m1 again.
    accountPasswords_[account] = next;
    return true;
  }

  static bool Exchanged(const char *function) {
    // The bars make the number match as a whole field, so 5493 is not found inside a longer
    // number.
    return g_log.find(std::string("|") + function + "|") != std::string::npos;
  }

  // Returns false so that a step can end with it, which makes Run skip the steps that follow.
  bool Fail(const StepInfo &info, const std::string &seen, const std::string &contract) {
    Emit(Status::kFail, info.id, seen, contract);
    return false;
  }

  bool RunStep(const std::string &step, const StepInfo &info) {
    const char *contract =
        "a certificate login through the engine succeeds against a server of the plug-in's PKI (the result 1)";
    // The password changes branch off first: they restart the engine and log in under another
    // account's name.
    if (step == "pw") return PasswordChange(info, "m1");
    if (step == "pw0") return PasswordChange(info, "m0");
    const bool download = step == "m1d" || step == "m2d" || step == "foreign";
    const bool upload = step == "m1u" || step == "m2u";
    const int r = Login(step, password_);
    // Asked right after the login, because a re-login clears the log.
    const bool downloaded = Exchanged("5493");
    // The one login that is meant to fail. A success without a download proves nothing about the
    // refusal and is a skip; a failure passes only when the answer holds the engine's download
    // message.
    if (step == "foreign") {
      if (!downloaded && r == 1) {
        Emit(Status::kSkip, info.id,
             "the plug-in holds a valid server certificate already: no download was asked");
        return true;
      }
      if (r != 1 && std::string(answer_).find(kDownloadFailed) != std::string::npos) {
        Emit(Status::kPass, info.id, "the certificate of another CA was refused: " + Reason());
        return true;
      }
      return Fail(info,
                  "the plug-in stored a server certificate of another CA (the login then gave " +
                      std::to_string(r) + ": " + Reason() + ")",
                  "DownLoadCertificate stores only a certificate of the plug-in's own CA, and answers false for "
                  "any other");
    }
    if (r != 1)
      return Fail(info, std::string(info.what) + ": the login gave " + std::to_string(r) + ": " + Reason(),
                  contract);
    // The login worked but the download was not exercised, so this is a skip and not a pass.
    if (download && !downloaded) {
      Emit(Status::kSkip, info.id,
           std::string(info.what) +
               ": logged in, but the plug-in held a valid server certificate "
               "already, so no download was asked");
    } else if (upload && !Exchanged("5492")) {
      return Fail(info, std::string(info.what) + ": logged in without an upload",
                  "the server asked for the upload (answer field 35 is 0)");
    } else {
      Emit(Status::kPass, info.id, std::string(info.what) + ": logged in");
    }
    // Just these two go on to the re-logins, which need the session opened above.
    if (step != "m1" && step != "m2") return true;
    const std::string mode = step == "m1" ? "mode1" : "mode2";
    EmitBegin("relogin." + mode + ".short");
    // The account password is unchanged here, which is what allows the short form.
    const int shortR = ReLogin(step);
    if (shortR != 1) {
      Emit(Status::kFail, "relogin." + mode + ".short",
           "NVX_ReLogin with the same password gave " + std::to_string(shortR) + ": " + Reason(),
           "the short re-login (phase 9) of the open session succeeds");
      return false;
    }
    Emit(Status::kPass, "relogin." + mode + ".short", "phase 9 on the open session: logged in");
    EmitBegin("relogin." + mode + ".full");
    if (!ChangeAccountPassword(step)) {
      // The refusal came from the server and says nothing about the plug-in, so the step still
      // counts as done and the sequence goes on.
      Emit(Status::kSkip, "relogin." + mode + ".full",
           "the server did not change the account's password (function 5002)");
      return true;
    }
    // Request now picks up the new password from accountPasswords_, which the session has not seen
    // before and which calls for the full login.
    const int fullR = ReLogin(step);
    if (fullR != 1) {
      Emit(Status::kFail, "relogin." + mode + ".full",
           "NVX_ReLogin with a new account password gave " + std::to_string(fullR) + ": " + Reason(),
           "the full re-login (a new certificate login on the open session) succeeds");
      return false;
    }
    Emit(Status::kPass, "relogin." + mode + ".full",
         "a new account password: the full certificate login ran again and logged in");
    return true;
  }

  // password_ keeps the old value although the plug-in's copy now has the new one. A later login
  // in the same sequence would send the wrong password, so RunLoginChecks puts this step last.
  bool PasswordChange(const StepInfo &info, const std::string &account) {
    const std::string next = password_ + "-changed";
    const char *contract =
        "NVX_ChangeSEpassword changes the certificate password: the new one opens the certificate, the old one no "
        "longer";
    // Starts the change on a new engine instance instead of the one that served the earlier
    // logins.
    engine_.ExitInstance();
    engine_.InitInstance(KeepLogLine);
    char message[512] = {};
    const int changed =
        engine_.ChangeSEpassword(kPolicy, password_.c_str(), next.c_str(), message, sizeof message);
    if (changed == 0) {
      return Fail(info, "NVX_ChangeSEpassword gave 0: \"" + host::GbkToUtf8(message) + "\"", contract);
    }
    int r = Login(account, next);
    if (r != 1)
      return Fail(info, "a login with the new password gave " + std::to_string(r) + ": " + Reason(), contract);
    // Restarted again, so that the old password is tried on an instance that has not logged in
    // with the new one.
    engine_.ExitInstance();
    engine_.InitInstance(KeepLogLine);
    r = Login(account, password_);
    // Here success is the failure: the old password must have stopped working.
    if (r == 1) return Fail(info, "a login with the old password still succeeded", contract);
    Emit(Status::kPass, info.id, "changed; the new password logs in, the old one is refused: " + Reason());
    return true;
  }

  std::string address_;
  int port_;
  std::string password_;
  host::Engine engine_;
  host::Transport transport_;
  intptr_t endpoint_ = 0;
  // 0 until the first login has opened a connection.
  intptr_t cid_ = 0;
  long long serial_ = 0;
  std::map<std::string, std::string> accountPasswords_;
  char answer_[kAnswerSize] = {};
};

bool Exists(const fs::path &p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string FindSim(const LoginSetup &s) {
  // A path given by the user is taken as it is; the search covers only the two usual places, and
  // "" means neither has the program.
  if (!s.sim.empty()) return s.sim;
  const fs::path here = fs::path(s.self).parent_path();
  for (const fs::path &p : {here / "nvx-sim", here / ".." / "peers" / "bin" / "nvx-sim"}) {
    if (Exists(p)) return p.string();
  }
  return std::string();
}

// Errors are told through *why, not through the result: a named client is returned even when its
// certificate is missing, so callers test *why.
std::string FindClient(const LoginSetup &s, std::string *why) {
  if (!s.client.empty()) {
    if (!Exists(fs::path(s.pki) / "clients" / (s.client + ".crt")))
      *why = s.pki + "/clients has no " + s.client + ".crt";
    return s.client;
  }
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code a missing folder yields no entries, and the message below then speaks of 0
  // certificates.
  for (const auto &e : fs::directory_iterator(fs::path(s.pki) / "clients", ec)) {
    if (e.path().extension() == ".crt") names.push_back(e.path().stem().string());
  }
  // With two or more there is no telling which one belongs to the plug-in, so the choice is left
  // to --client.
  if (names.size() != 1) {
    *why = s.pki + "/clients holds " + std::to_string(names.size()) +
           " client certificates: name the plug-in's with --client";
    return std::string();
  }
  return names.front();
}

// A host folder for one sequence: the engine and its peers, this program, the configuration and a copy
// of the plug-in's folder. The copy of this program's path in *program.
bool LayOutHost(const LoginSetup &s, const fs::path &folder, std::string *program, std::string *why) {
  std::error_code ec;
  const fs::path here = fs::path(s.self).parent_path();
  fs::create_directories(folder / "NVXdll", ec);
  // Put beside the copied program, because Run loads them from the folder of the running
  // executable.
  for (const char *file : {host::kEngineFile, host::kTransportFile, host::kCryptoFile}) {
    fs::copy_file(here / file, folder / file, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *why = std::string("the engine's ") + file + " is not beside nvx-plugin-check (" + here.string() + ")";
      return false;
    }
  }
  const fs::path self = folder / fs::path(s.self).filename();
  fs::copy_file(s.self, self, fs::copy_options::overwrite_existing, ec);
  // A copy for each sequence, so that what the plug-in changes in its folder during one, such as a
  // stored certificate, reaches neither the original nor the other sequences.
  fs::copy(s.paths.folder, folder / "NVXdll" / s.paths.appId,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot copy the plug-in's folder into " + folder.string() + ": " + ec.message();
    return false;
  }
  // Named as the module the engine loads, whatever the file given was called.
  fs::copy_file(s.paths.module,
                folder / "NVXdll" / s.paths.appId /
                    (std::string("NVX_") + s.paths.appId + fs::path(s.paths.module).extension().string()),
                fs::copy_options::overwrite_existing, ec);
  // Binary mode keeps the line ends as written on each platform. For the appId A the supplier line
  // reads 1=A,A,1.
  std::ofstream(folder / "NVXdll" / "Norvessa.ini", std::ios::binary)
      << "; written by nvx-plugin-check: the certificate method of the plug-in under check\r\n"
      << "[SafePolicy]\r\n2=cert\r\n[SafeSupplier]\r\n1=" << s.paths.appId << "," << s.paths.appId << ",1\r\n"
      << "[SupplierPolicy]\r\n1=1,2\r\n";
  *program = self.string();
  return true;
}

}  // namespace

int RunLoginSequence(const std::string &steps, const std::string &address, int port, const std::string &password,
                     const std::vector<std::string> &preload) {
  // Opened before Run loads the engine, for a module whose own libraries the loader would not
  // find.
  for (const std::string &lib : preload) {
    std::string why;
    host::OpenLibrary(lib, &why);
  }
  return Sequence(address, port, password).Run(steps);
}

bool WriteAccounts(const std::string &file, const std::string &pki, const std::string &clientGiven,
                   std::string *why) {
  LoginSetup s;
  s.pki = pki;
  s.client = clientGiven;
  const std::string client = FindClient(s, why);
  // *why must be empty on entry, since any text in it is taken for a failure of FindClient.
  if (!why->empty()) return false;
  std::ofstream accounts(file, std::ios::binary);
  accounts << "# accounts of nvx-plugin-check for the client " << client << " (nvx-sim --accounts)\n";
  // For the step m1u and a client C the line ends in "|||mode=1|cert=upload|client=C".
  for (const Account &a : kAccounts)
    accounts << a.step << "|" << AccountPassword(a.step) << "|||" << a.columns << "|client=" << client << "\n";
  // Closed before the stream is tested, so that a write failing in the last flush is noticed too.
  accounts.close();
  if (!accounts) *why = "cannot write " + file;
  return why->empty();
}

void RunLoginChecks(const LoginSetup &s, Report *report,
                    const std::function<void(const std::string &)> &progress) {
  // For obstacles that rule out the logins altogether: one line under "login" in place of one for
  // each step.
  auto skipAll = [&](const std::string &why) { report->Add(Status::kSkip, "login", why); };
  if (s.pki.empty()) return skipAll("no --pki given: whole logins not run");
  // A server given with --server needs nothing started, so this obstacle counts only without one.
  if (s.server.empty() && !kCanStartServer) {
    return skipAll(
        "this build cannot start nvx-sim (a Linux program): give --server HOST:PORT of an nvx-sim started with "
        "the "
        "accounts of --write-accounts, or run the Linux build");
  }
  if (s.password.empty()) return skipAll("no certificate password given (--password-file)");
  const std::string sim = s.server.empty() ? FindSim(s) : std::string();
  if (s.server.empty() && sim.empty())
    return skipAll("nvx-sim not found beside nvx-plugin-check or in ../peers/bin: give it with --sim FILE");
  std::string why;
  const std::string client = FindClient(s, &why);
  if (!why.empty()) return skipAll(why);
  const fs::path pki(s.pki);
  const bool serverCert = Exists(pki / "server.crt") && Exists(pki / "server.key");
  const bool keyText = Exists(pki / "clients" / (client + ".proof.key"));

  const fs::path work = fs::path(s.work) / "login";
  std::error_code ec;
  fs::create_directories(work, ec);
  // Needed only for a server started here; one given with --server already has its accounts.
  if (s.server.empty() && !WriteAccounts((work / "accounts.txt").string(), s.pki, client, &why))
    return skipAll(why);
  // Which steps the PKI, the plug-in and --modes allow.
  std::vector<std::string> a, b, c;
  const std::string noServer =
      "the PKI has no server certificate and key (server.crt, server.key in " + s.pki + ")";
  // A step that cannot run is reported as skipped with its reason, so it does not silently drop
  // out of the report.
  auto want = [&](std::vector<std::string> *seq, const char *step, bool possible, const std::string &reason) {
    if (possible) {
      seq->push_back(step);
    } else {
      report->Add(Status::kSkip, Info(step)->id, reason);
    }
  };
  // The first reason that rules a step out, or "".
  auto reason = [&](std::initializer_list<std::string> reasons) {
    for (const std::string &r : reasons) {
      if (!r.empty()) return r;
    }
    return std::string();
  };
  auto asked = [&](char mode) {
    return s.modes.find(mode) != std::string::npos
               ? std::string()
               : std::string("mode ") + mode + " not asked for (--modes " + s.modes + ")";
  };
  const std::string noServerReason = serverCert ? "" : noServer;
  // Empty when mode 1 can run, else the first obstacle. asked comes first, so a mode the user left
  // out is explained by --modes and not by a gap in the PKI.
  const std::string mode1 = reason({asked('1'), noServerReason, s.noSigning});
  const std::string mode2 = reason({asked('2'), noServerReason, s.noSigning, s.noEnvelope});
  // Mode 0 depends on the client's key text and not on the server's certificate or on signing, so
  // it can remain when the other modes are ruled out.
  const std::string mode0 = reason(
      {asked('0'), keyText ? "" : "the PKI has no key text for the client (clients/" + client + ".proof.key)"});
  // First, while the copy may still lack a server certificate; after another login there might be
  // nothing left to download.
  want(&a, "m1d", mode1.empty(), mode1);
  want(&a, "m1", mode1.empty(), mode1);
  want(&a, "m1u", reason({mode1, s.noUpload}).empty(), reason({mode1, s.noUpload}));
  want(&a, "m0", mode0.empty(), mode0);
  want(&a, "m2", mode2.empty(), mode2);
  want(&a, "m2u", reason({mode2, s.noUpload}).empty(), reason({mode2, s.noUpload}));
  // The password change logs in with mode 1, or with mode 0 when that is all the plug-in does.
  const bool pwWithMode0 = !mode1.empty() && mode0.empty();
  // pw if mode 1 can run, pw0 if only mode 0 can. If neither can, the skip line gives the obstacle
  // of mode 1. Last in its sequence, as the certificate password differs afterwards.
  want(&a, pwWithMode0 ? "pw0" : "pw", mode1.empty() || mode0.empty(), reason({mode1, mode0}));
  want(&b, "m2d", mode2.empty(), mode2);
  want(&c, "foreign", mode2.empty(), mode2);

  // Declared outside the loop, so that one server serves the three sequences.
  ServerProcess server;
  std::string address = "127.0.0.1";
  std::string port;
  if (s.server.empty()) {
    progress("starting nvx-sim on " + s.pki);
    std::string first;
    // Port 0 lets the system choose a free port; the number in use is then read from the server's
    // first line.
    if (!server.Start(sim, {"--accounts", (work / "accounts.txt").string(), "--pki", s.pki, "--port", "0"}, 10000,
                      &first, &why)) {
      report->Add(Status::kSkip, "login", "nvx-sim did not start: " + why);
      return;
    }
    const size_t colon = first.rfind(':');
    // What follows the last colon: a line ending in ":40123" gives "40123".
    port = colon == std::string::npos ? std::string() : first.substr(colon + 1);
  } else {
    const size_t colon = s.server.rfind(':');
    address = s.server.substr(0, colon);
    port = s.server.substr(colon + 1);
  }
  int n = 0;
  for (const std::vector<std::string> *seq : {&a, &b, &c}) {
    // Counted before an empty sequence is passed over, so folder and group numbers stay fixed:
    // without any step in a, b still runs in host2.
    ++n;
    if (seq->empty()) continue;
    std::string steps;
    for (const std::string &st : *seq) steps += (steps.empty() ? "" : ",") + st;
    progress("[logins " + std::to_string(n) + "/3] " + steps);
    std::string program;
    const fs::path folder = work / ("host" + std::to_string(n));
    if (!LayOutHost(s, folder, &program, &why)) {
      report->Add(Status::kSkip, "login", why);
      // A host folder that cannot be laid out ends the remaining sequences as well.
      return;
    }
    std::vector<std::string> args = {"--child-login", steps, "--address",       address,
                                     "--port",        port,  "--password-stdin"};
    // The preload paths point into the original folder and are moved to the copy: /p/A/libx.so
    // becomes NVXdll/A/libx.so under the host folder.
    for (const std::string &p : s.preload) {
      args.insert(args.end(),
                  {"--preload", (folder / "NVXdll" / s.paths.appId / fs::path(p).filename()).string()});
    }
    ChildChecks run;
    run.program = program;
    run.args = args;
    // Sent on standard input, which keeps the certificate password off the child's command line.
    run.input = s.password + "\n";
    // In milliseconds, with six times the given seconds because one child runs a whole sequence:
    // 10 gives 60,000.
    run.timeoutMs = s.timeoutSeconds * 6000;
    run.group = "login-" + std::to_string(n);
    run.fallbackId = "login";
    run.expected = SequenceIds(*seq);
    run.crashContract = "a login through the engine neither crashes nor hangs the host";
    for (const Check &c : RunChildChecks(run).checks) report->Add(c);
  }
}

}  // namespace plugincheck
