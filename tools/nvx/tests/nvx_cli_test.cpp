// nvx as a user and a script run it: the help forms, usage errors, each exit code, each way of giving a
// secret, --json parsed back, and the messages for a missing installation. Against the simulator on
// 127.0.0.1 with the end-to-end accounts (alice: password alice-pw-7741, typed code 318272).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "nvx_host_folder.h"
#include "sim_process.h"

namespace nvxtest {
namespace {

// Policy 1 typed code, 2 SMS (GBK display names).
const std::string kIni =
    "[SafePolicy]\n1=\xB6\xAF\xCC\xAC\xBF\xDA\xC1\xEE\n3=\xB6\xCC\xD0\xC5\n[SafeSupplier]\n1=Sim,nvxsim,1\n"
    "[SupplierPolicy]\n1=1,1\n2=1,3\n";
const char kPassword[] = "alice-pw-7741";
const char kCode[] = "318272";

// A port on which nothing listens: taken from the system and let go.
int DeadPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // sin_port stays 0, which lets the system choose a free port; getsockname reads the choice back
  // after the bind.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  // The socket was bound but never listened, and closing it frees the port, so a connection there
  // is refused unless another process takes the port meanwhile.
  close(s);
  return ntohs(a.sin_port);
}

// Shares one simulator among the tests of a suite, while each test makes host folders of its own.
// NvxInvocation derives from this class and is a suite of its own, so the set-up and tear-down run
// for it separately and the static members are filled anew.
class NvxCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new e2e::SimProcess();
    dead_ = DeadPort();
  }
  static void TearDownTestSuite() {
    delete sim_;
    // Reset so that nothing keeps a pointer to the deleted simulator between the suites.
    sim_ = nullptr;
  }
  // Needs the running simulator, so it may be called from a test body but not while the static
  // tables are built.
  static std::string Server() { return "127.0.0.1:" + std::to_string(sim_->port()); }
  static std::string DeadServer() { return "127.0.0.1:" + std::to_string(dead_); }

  // Replaces {server} and {dead} in the arguments.
  static std::vector<std::string> Expand(std::vector<std::string> args) {
    for (std::string &a : args) {
      // A placeholder is replaced only when it is the whole argument. The rows need placeholders
      // because the table is built at program start, before the simulator has a port.
      if (a == "{server}") a = Server();
      if (a == "{dead}") a = DeadServer();
    }
    return args;
  }

  static e2e::SimProcess *sim_;
  static int dead_;
};
e2e::SimProcess *NvxCli::sim_ = nullptr;
int NvxCli::dead_ = 0;

using Env = std::vector<std::pair<std::string, std::string>>;

// One run of nvx and what it must give: arguments, environment variables and standard input go in;
// the exit code and pieces of text come out. The name becomes part of the test's name, so it has
// to be unique and made of letters, digits and underscores.
struct Invocation {
  const char *name;
  std::vector<std::string> args;
  Env env;
  std::string stdinText;
  int exit;
  // Pieces that must occur somewhere in standard output; errHas does the same for standard error.
  // Their order is not checked.
  std::vector<std::string> outHas;
  std::vector<std::string> errHas;
  // Pieces that must not occur in standard error. The default lets a row leave this member out.
  std::vector<std::string> errLacks = {};
};

// Has to stand above kInvocations: objects in one source file are initialized from top to bottom,
// and the rows call Login, which copies this list.
const std::vector<std::string> kAlice = {"--server", "{server}", "--account", "alice", "--policy", "1"};
// The options in more come after those of who, so a row can override one. Login({"--policy", "7"})
// gives --policy 1 and then --policy 7, and the row policy_not_configured relies on the later one
// counting.
std::vector<std::string> Login(std::vector<std::string> more, const std::vector<std::string> &who = kAlice) {
  std::vector<std::string> args = {"login"};
  args.insert(args.end(), who.begin(), who.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}
// Gives both secrets through the environment, the way that draws no warning, so that a row can
// test something else.
const Env kSecrets = {{"NVX_PASSWORD", kPassword}, {"NVX_CODE", kCode}};

// Each row changes one thing about a run, and its exit code says how far the run should get. Rows
// that read standard input depend on the order of the lines: in chain_exits_with_its_first_failure
// the first login takes 000000 and is refused, the second takes the right code and succeeds, and
// the exit code is still 1. In stdin_ended the password uses up the single line, so nothing is
// left for the code and the run ends as a usage error.
const Invocation kInvocations[] = {
    // Help: standard output, exit 0.
    {"help_short", {"-h"}, {}, "", 0, {"usage: nvx", "Exit status:"}, {}},
    {"help_long", {"--help"}, {}, "", 0, {"usage: nvx", "5  installation problem"}, {}},
    {"help_command", {"help"}, {}, "", 0, {"Commands:", "doctor", "log"}, {}},
    {"help_of_login", {"help", "login"}, {}, "", 0, {"usage: nvx login", "--password-file FILE"}, {}},
    {"login_help", {"login", "--help"}, {}, "", 0, {"usage: nvx login"}, {}},
    {"login_h_after_options", {"login", "--account", "x", "-h"}, {}, "", 0, {"usage: nvx login"}, {}},
    {"doctor_help", {"doctor", "--help"}, {}, "", 0, {"usage: nvx doctor"}, {}},
    {"log_help", {"help", "log"}, {}, "", 0, {"usage: nvx log", "--html FILE"}, {}},
    {"version_option", {"--version"}, {}, "", 0, {"nvx 1.1.2012", "engine 1.1.2012.0718"}, {}},
    // Usage errors: exit 2, the option or command named.
    {"no_command", {}, {}, "", 2, {}, {"no command"}},
    {"help_unknown_command", {"help", "frobnicate"}, {}, "", 2, {}, {"unknown command frobnicate"}},
    {"unknown_command", {"frobnicate"}, {}, "", 2, {}, {"unknown command frobnicate"}},
    {"unknown_global_option", {"--frobnicate"}, {}, "", 2, {}, {"unknown option --frobnicate"}},
    {"unknown_option", Login({"--frobnicate", "1"}), kSecrets, "", 2, {}, {"unknown option --frobnicate for login"}},
    {"missing_value", {"login", "--server"}, {}, "", 2, {}, {"--server needs a value"}},
    {"bad_server", {"login", "--server", "nohost"}, {}, "", 2, {}, {"bad value for --server: 'nohost'"}},
    {"bad_policy", Login({"--policy", "one"}), kSecrets, "", 2, {}, {"--policy takes a number", "not 'one'"}},
    {"option_of_another_command", Login({"--times", "2"}), kSecrets, "", 2, {},
     {"--times is not an option of login (see nvx help login)"}},
    {"missing_policy", {"login", "--server", "{server}", "--account", "alice"}, kSecrets, "", 2, {},
     {"login needs --policy"}},
    {"missing_server_and_account", {"prelogin", "--policy", "2"}, kSecrets, "", 2, {},
     {"prelogin needs --server --account"}},
    {"missing_password", Login({}), {{"NVX_CODE", kCode}}, "", 2, {}, {"needs the account's password"}},
    {"missing_code", Login({}), {{"NVX_PASSWORD", kPassword}}, "", 2, {}, {"needs a code"}},
    {"passwd_missing_new", {"passwd", "--policy", "1"}, {{"NVX_CERT_PASSWORD", "x"}}, "", 2, {},
     {"passwd needs the new password"}},
    {"not_chainable", {"policies", "+", "login"}, {}, "", 2, {}, {"does not chain"}},
    {"nothing_after_chain", Login({"+"}), kSecrets, "", 2, {}, {"no command after +"}},
    {"secret_file_missing", Login({"--password-file", "no-such-file"}), {{"NVX_CODE", kCode}}, "", 2, {},
     {"cannot read the secret file no-such-file"}},
    {"stdin_ended", Login({"--password-stdin", "--code-stdin"}), {}, "only-one-line\n", 2, {},
     {"standard input ended"}},
    // One exit code per outcome.
    {"ok", Login({}), kSecrets, "", 0, {"login: NVX_RESULT_OK", "connection: open"}, {}, {"warning"}},
    {"refused", Login({}), {{"NVX_PASSWORD", kPassword}, {"NVX_CODE", "000000"}}, "", 1, {"login: NVX_RESULT_REFUSED"},
     {}},
    {"communication", Login({"--timeout", "2000"}, {"--server", "{dead}", "--account", "alice", "--policy", "1"}),
     kSecrets, "", 3, {"login: NVX_RESULT_COMM", "cannot connect"}, {}},
    {"engine_failure", {"prelogin", "--server", "{server}", "--account", "alice", "--policy", "1"}, kSecrets, "", 4,
     {"prelogin: NVX_RESULT_FAILED"}, {}},
    {"policy_not_configured", Login({"--policy", "7"}), kSecrets, "", 5, {"login: NVX_RESULT_FAILED"},
     {"policy 7 is not configured", "NVXdll/Norvessa.ini has no [SupplierPolicy] entry 7", "it has 1, 2"}},
    // A chain exits with its first failure, even when a later command succeeds.
    {"chain_exits_with_its_first_failure",
     {"login", "--server", "{server}", "--account", "alice", "--policy", "1", "--code-stdin", "+", "login",
      "--code-stdin"},
     {{"NVX_PASSWORD", kPassword}}, "000000\n" + std::string(kCode) + "\n", 1,
     {"login: NVX_RESULT_REFUSED", "login: NVX_RESULT_OK"}, {}},
    {"passwd_not_changed", {"passwd", "--policy", "1", "--current-stdin", "--new-stdin"}, {}, "a\nb\n", 4,
     {"passwd: NOT_CHANGED"}, {}},
    // Each way of giving the password and the code.
    {"password_argument_warns", Login({"--password", kPassword}), {{"NVX_CODE", kCode}}, "", 0,
     {"login: NVX_RESULT_OK"}, {"warning: --password puts the secret where every user of this machine can see it"}},
    {"code_argument_warns", Login({"--code", kCode}), {{"NVX_PASSWORD", kPassword}}, "", 0, {"login: NVX_RESULT_OK"},
     {"warning: --code"}},
    {"password_file", Login({"--password-file", "pw.txt"}), {{"NVX_CODE", kCode}}, "", 0, {"login: NVX_RESULT_OK"}, {},
     {"warning"}},
    {"wrong_password_file_is_read", Login({"--password-file", "wrong.txt"}), {{"NVX_CODE", kCode}}, "", 1,
     {"wrong account or password"}, {}},
    {"password_stdin", Login({"--password-stdin"}), {{"NVX_CODE", kCode}}, std::string(kPassword) + "\n", 0,
     {"login: NVX_RESULT_OK"}, {}, {"warning"}},
    {"password_file_dash_is_stdin", Login({"--password-file", "-"}), {{"NVX_CODE", kCode}},
     std::string(kPassword) + "\r\n", 0, {"login: NVX_RESULT_OK"}, {}},
    {"password_and_code_stdin", Login({"--password-stdin", "--code-stdin"}), {},
     std::string(kPassword) + "\n" + kCode + "\n", 0, {"login: NVX_RESULT_OK"}, {}, {"warning"}},
    {"code_file", Login({"--code-file", "code.txt"}), {{"NVX_PASSWORD", kPassword}}, "", 0, {"login: NVX_RESULT_OK"}, {}},
    {"code_from_cert_password_variable", Login({}), {{"NVX_PASSWORD", kPassword}, {"NVX_CERT_PASSWORD", kCode}}, "", 0,
     {"login: NVX_RESULT_OK"}, {}},
    {"environment_wins_over_nothing_else", Login({"--code-stdin"}), {{"NVX_PASSWORD", kPassword}},
     std::string(kCode) + "\n", 0, {"login: NVX_RESULT_OK"}, {}},
};

// Joins the simulator of NvxCli with the rows of the table as test parameters.
class NvxInvocation : public NvxCli, public ::testing::WithParamInterface<Invocation> {};

TEST_P(NvxInvocation, ExitsAndSaysAsExpected) {
  const Invocation &c = GetParam();
  // Port 0 is taken as a simulator that did not start; its output is printed to show why.
  ASSERT_NE(sim_->port(), 0) << sim_->Output();
  // A new folder for each row, so that no log or file of one row can affect another.
  HostFolder host(kIni);
  // All rows get the three secret files, which the table names by relative path. Two hold right
  // values with a line end that nvx has to drop; wrong.txt proves that the file's content is
  // really used, since its row must be refused.
  host.Write("pw.txt", std::string(kPassword) + "\n");
  host.Write("wrong.txt", "not-the-password\n");
  host.Write("code.txt", std::string(kCode) + "\n");
  // The placeholders are filled in here, when the ports are known.
  const Outcome run = host.Nvx(Expand(c.args), c.env, c.stdinText);
  EXPECT_EQ(run.exit, c.exit) << "stdout:\n" << run.out << "stderr:\n" << run.err;
  for (const std::string &t : c.outHas) EXPECT_NE(run.out.find(t), std::string::npos) << t << " in\n" << run.out;
  for (const std::string &t : c.errHas) EXPECT_NE(run.err.find(t), std::string::npos) << t << " in\n" << run.err;
  for (const std::string &t : c.errLacks) EXPECT_EQ(run.err.find(t), std::string::npos) << t << " in\n" << run.err;
  // Help that was asked for is a success, so nothing may go to standard error. The test for empty
  // arguments comes first because args[0] needs an element.
  if (c.exit == 0 && !c.args.empty() && (c.args[0] == "-h" || c.args[0] == "--help" || c.args[0] == "help")) {
    EXPECT_EQ(run.err, "");
  }
  // No secret ever reaches nvx's output.
  if (c.exit != 2) {
    EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
  }
}

// Uses the row's name in place of an index, so that one row can be picked with a test filter and a
// failure names its row.
INSTANTIATE_TEST_SUITE_P(Table, NvxInvocation, ::testing::ValuesIn(kInvocations),
                         [](const ::testing::TestParamInfo<Invocation> &info) { return std::string(info.param.name); });

// Expects one complete JSON value on each line. Any other text on standard output makes parse
// throw, so the callers also prove that nothing else is printed there; empty output gives an empty
// list.
std::vector<nlohmann::json> JsonLines(const std::string &out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// Runs one relogin command, which logs in first and then logs in again on that connection, and
// follows its two JSON objects.
TEST_F(NvxCli, JsonGivesOneObjectPerExportCallWithMaskedFieldsAndExchanges) {
  ASSERT_NE(sim_->port(), 0);
  HostFolder host(kIni);
  const Outcome run = host.Nvx(Expand({"relogin", "--json", "--server", "{server}", "--account", "alice", "--policy", "1"}),
                           kSecrets);
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::vector<nlohmann::json> calls;
  // The assignment stands inside the macro so that a parse error fails the test with the raw
  // output shown, instead of ending it with a bare exception.
  ASSERT_NO_THROW(calls = JsonLines(run.out)) << run.out;
  // Two objects for one command: NVX_Login first, then NVX_ReLogin.
  ASSERT_EQ(calls.size(), 2u) << run.out;
  const nlohmann::json &login = calls[0];
  EXPECT_EQ(login["command"], "login");
  EXPECT_EQ(login["export"], "NVX_Login");
  EXPECT_EQ(login["result"], 1);
  EXPECT_EQ(login["resultName"], "NVX_RESULT_OK");
  EXPECT_EQ(login["exitCode"], 0);
  EXPECT_TRUE(login["elapsedMs"].is_number());
  // Fields are keyed by their index in the record, written as a string. Field 3 is the status, and
  // Y means accepted.
  EXPECT_EQ(login["answer"]["fields"]["3"], "Y");
  EXPECT_EQ(login["answer"]["fields"]["39"], "******");  // the re-login token
  EXPECT_EQ(login["connection"], "open");
  // The request and the answer of exchange 5001-2 are separate entries, so one login shows two.
  ASSERT_EQ(login["exchanges"].size(), 2u);
  EXPECT_EQ(login["exchanges"][0]["line"], "request");
  EXPECT_EQ(login["exchanges"][0]["exchange"], "5001-2");
  // Field 7 carries the password and field 18 the code; both went to the server and must come out
  // masked.
  EXPECT_EQ(login["exchanges"][0]["fields"]["7"], "******");
  EXPECT_EQ(login["exchanges"][0]["fields"]["18"], "******");
  EXPECT_EQ(login["exchanges"][1]["line"], "answer");
  EXPECT_EQ(calls[1]["export"], "NVX_ReLogin");
  // Searches the raw output, so a code outside the fields checked above is found as well.
  EXPECT_EQ(run.out.find(kCode), std::string::npos);
}

TEST_F(NvxCli, JsonOfAFailureCarriesTheEnginesMessageInUtf8) {
  ASSERT_NE(sim_->port(), 0);
  HostFolder host(kIni);
  // Policy 1 has method 1 in kIni, the typed code, while prelogin asks for an SMS code. The engine
  // turns the call down by itself, which gives exit code 4 and not the 1 of a server's refusal.
  const Outcome run =
      host.Nvx(Expand({"prelogin", "--json", "--server", "{server}", "--account", "alice", "--policy", "1"}), kSecrets);
  ASSERT_EQ(run.exit, 4) << run.out << run.err;
  const std::vector<nlohmann::json> calls = JsonLines(run.out);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["resultName"], "NVX_RESULT_FAILED");
  // The engine writes its message in GBK and this source is UTF-8, so the texts are equal only if
  // nvx converts.
  EXPECT_EQ(calls[0]["message"], "获取短信令牌出错：请求认证方式为非[短信令牌]认证方式！:");
  // The single entry is the engine's own report. No request or answer stands beside it, because
  // nothing was sent.
  ASSERT_EQ(calls[0]["exchanges"].size(), 1u);
  EXPECT_EQ(calls[0]["exchanges"][0]["line"], "report");
}

TEST_F(NvxCli, JsonOfVersionPoliciesDoctorAndLog) {
  ASSERT_NE(sim_->port(), 0);
  HostFolder host(kIni);
  Outcome run = host.Nvx({"version", "--json"});
  ASSERT_EQ(run.exit, 0);
  EXPECT_EQ(nlohmann::json::parse(run.out)["version"], "1.1.2012.0718");
  run = host.Nvx({"--version", "--json"});
  EXPECT_EQ(nlohmann::json::parse(run.out)["engine"], "1.1.2012.0718");
  // Here --json stands before the command, which must work as well as after it.
  run = host.Nvx({"--json", "policies"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const nlohmann::json policies = nlohmann::json::parse(run.out);
  EXPECT_EQ(policies["count"], 2);
  ASSERT_EQ(policies["policies"].size(), 2u);
  // Entry 1 is policy 2, set in kIni as 2=1,3: supplier 1 and method 3. The name expected below
  // joins the supplier's name Sim with the display name that [SafePolicy] gives method 3.
  EXPECT_EQ(policies["policies"][1]["methodName"], "SMS");
  EXPECT_EQ(policies["policies"][1]["name"], "Sim短信");
  // The output is parsed before the exit code is checked, so a failing doctor shows its findings.
  run = host.Nvx(Expand({"doctor", "--json", "--server", "{server}"}));
  const nlohmann::json doctor = nlohmann::json::parse(run.out);
  EXPECT_EQ(doctor["failures"], 0) << run.out;
  EXPECT_EQ(run.exit, 0);
  // Writes the log that the next command reads. The folder is new, so exactly one login is
  // expected there; the commands before it must not have logged any.
  host.Nvx(Expand(Login({})), kSecrets);
  run = host.Nvx({"log", "--today", "--json"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const nlohmann::json log = nlohmann::json::parse(run.out);
  ASSERT_EQ(log["logins"].size(), 1u);
  EXPECT_EQ(log["logins"][0]["kind"], "code login");
  EXPECT_EQ(log["logins"][0]["result"], "ok");
}

// Goes through five installations, each broken in one place: no NVXdll folder, no Norvessa.ini, an
// ini without policies, no transport and no crypto library. The exit code is 5 each time, so the
// message alone tells the user what to mend, and the test holds it to the path or file concerned.
TEST_F(NvxCli, AMissingInstallationIsSaidWithThePathTheEngineLookedAt) {
  HostFolder noBase("", true);
  Outcome run = noBase.Nvx({"policies"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find("it looked for " + noBase.path() + "/NVXdll"), std::string::npos) << run.err;
  // A login has to name the path too, not just the command that lists policies.
  run = noBase.Nvx(Expand(Login({})), kSecrets);
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find(noBase.path() + "/NVXdll"), std::string::npos) << run.err;

  HostFolder noIni("");
  run = noIni.Nvx({"policies"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find("the engine looked for " + noIni.path() + "/NVXdll/Norvessa.ini"), std::string::npos)
      << run.err;

  // The file exists but holds just a comment, which must not be reported as a missing file.
  HostFolder emptyIni("; nothing\n");
  run = emptyIni.Nvx({"policies"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find("holds no supplier policy"), std::string::npos) << run.err;

  HostFolder noTransport(kIni);
  noTransport.Remove("libVUVuravE.so");
  // Even version, which contacts no server, fails here, because main loads the libraries before it
  // runs any engine command.
  run = noTransport.Nvx({"version"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find("cannot find libVUVuravE.so (the transport): nvx loads it from its own folder " +
                         noTransport.path()),
            std::string::npos)
      << run.err;

  HostFolder noCrypto(kIni);
  noCrypto.Remove("libxSafeEngine.so");
  run = noCrypto.Nvx({"policies"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.err.find("cannot find libxSafeEngine.so (the crypto library)"), std::string::npos) << run.err;
}

TEST_F(NvxCli, APromptOnATerminalDoesNotEcho) {
  // Without script(1) there is no terminal to give nvx, so the test is skipped and not failed.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  ASSERT_NE(sim_->port(), 0);
  HostFolder host(kIni);
  // script(1) gives nvx a terminal; the answers come once the prompts are up.
  const std::string command = "cd " + host.path() + " && (sleep 1; printf '" + kPassword + "\\n'; sleep 1; printf '" +
                              kCode + "\\n'; sleep 1) | env -i PATH=/usr/bin:/bin TERM=dumb script -qec './nvx login " +
                              "--server " + Server() + " --account alice --policy 1' /dev/null >.tty 2>&1";
  // std::system returns a wait status, not an exit code, hence WEXITSTATUS below.
  const int status = std::system(command.c_str());
  const std::string tty = ReadFile(host.path() + "/.tty");
  EXPECT_EQ(WEXITSTATUS(status), 0) << tty;
  EXPECT_NE(tty.find("nvx: password for alice: "), std::string::npos) << tty;
  EXPECT_NE(tty.find("login: NVX_RESULT_OK"), std::string::npos) << tty;
  // A terminal repeats what is typed unless the program turns that off, so either secret in the
  // recording would mean that echo was on.
  EXPECT_EQ(tty.find(kPassword), std::string::npos) << tty;
  EXPECT_EQ(tty.find(kCode), std::string::npos) << tty;
}

// A server whose answer holds terminal controls (retitle the window, clear the screen): nvx shows them
// escaped in its text (--json escapes them as JSON does), in the answer and in the log lines.
TEST(NvxHostileServer, AnAnswerThatWouldDriveTheTerminalIsShownEscaped) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string folder = ::testing::TempDir() + "nvx_canned_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
  // Starts the server in the background, with its output in port.txt and its process id in pid.txt
  // for the kill below. The doubled backslashes pass the escapes on as plain text; the bytes
  // themselves are made on the server's side.
  const std::string start = "cd " + folder + " && (python3 " NVX_CANNED_SERVER
                            " 'NVX|5001|2|N|4|\\x1b]0;owned\\x07\\x1b[2J|' --seconds 30 >port.txt 2>&1 &"
                            " echo $! >pid.txt)";
  ASSERT_EQ(std::system(start.c_str()), 0);
  std::string listening;
  // Waits up to 100 times 50 ms, 5 seconds in all. A line end is awaited, not just some text, so
  // that a port number written halfway is not used.
  for (int i = 0; i < 100 && listening.find('\n') == std::string::npos; ++i) {
    usleep(50 * 1000);
    listening = ReadFile(folder + "/port.txt");
  }
  const size_t colon = listening.rfind(':');
  ASSERT_NE(colon, std::string::npos) << listening;
  // The port is the number after the last colon; atoi stops at the line end behind it.
  const std::string server = "127.0.0.1:" + std::to_string(std::atoi(listening.c_str() + colon + 1));
  HostFolder host(kIni);
  const Outcome run =
      host.Nvx({"login", "--verbose", "--server", server, "--account", "alice", "--policy", "1"}, kSecrets);
  const Outcome json =
      host.Nvx({"login", "--json", "--server", server, "--account", "alice", "--policy", "1"}, kSecrets);
  // Runs after both logins, because it reads the lines they left in this folder's log.
  const Outcome log = host.Nvx({"log", "--today"});
  // Stops the server and removes its folder before the checks. The three outcomes are already in
  // memory, so the checks need neither.
  kill(std::atoi(ReadFile(folder + "/pid.txt").c_str()), SIGTERM);
  std::system(("rm -rf " + folder).c_str());

  // Field 3 of the answer is N, so the login counts as refused in spite of the odd reason text.
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  // The escape is expected as \x1B with a capital B, while the server was given a small one: the
  // text was written by nvx from the byte, not passed through.
  EXPECT_NE(run.out.find("  answer: NVX|5001|2|N|4|\\x1B]0;owned\\x07\\x1B[2J|\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  log: [NVX][5001-2]"), std::string::npos) << run.out;
  EXPECT_EQ(json.exit, 1);
  // Parsing undoes the JSON escapes, so field 5 must hold the original control bytes again: nvx
  // escapes the reason but does not alter it.
  EXPECT_EQ(nlohmann::json::parse(json.out)["answer"]["fields"]["5"], "\x1b]0;owned\x07\x1b[2J");
  EXPECT_EQ(log.exit, 0) << log.err;
  EXPECT_NE(log.out.find("reason text"), std::string::npos) << log.out;
  // Looks at the raw output of all three runs, the JSON one before parsing, because the raw bytes
  // are what a terminal would act on.
  for (const Outcome *o : {&run, &json, &log}) {
    EXPECT_EQ(o->out.find('\x1b'), std::string::npos) << o->out;
    EXPECT_EQ(o->out.find('\x07'), std::string::npos) << o->out;
    EXPECT_EQ(o->err.find('\x1b'), std::string::npos) << o->err;
  }
}

}  // namespace
}  // namespace nvxtest
