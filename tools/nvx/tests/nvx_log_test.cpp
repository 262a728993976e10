// nvx log on the logs that nvx itself and the demo write, and on an older log that holds credentials in
// the clear: every exchange found, masks kept and added, the filters, --follow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "nvx_host_folder.h"
#include "sim_process.h"

// AddressSanitizer's builds: its shadow and quarantine take memory of their own, and it runs slower.
#if defined(__SANITIZE_ADDRESS__)
#define NVX_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NVX_TEST_UNDER_ASAN 1
#endif
#endif

namespace nvxtest {
namespace {

// Policy 1 is the code method and policy 2 is SMS. No policy asks for the certificate method, and
// the tests here copy no plug-in into the folder.
const std::string kIni = "[SafePolicy]\n1=code\n3=SMS\n[SafeSupplier]\n1=Sim,nvxsim,1\n[SupplierPolicy]\n1=1,1\n2=1,3\n";
// The tests search whole outputs for this text and for kCode, so both must be values that do not
// turn up there for another reason.
const char kPassword[] = "alice-pw-7741";
const char kCode[] = "318272";

// Counts lines, not hits: a line that holds the part twice adds one.
int CountLines(const std::string &text, const std::string &part) {
  int n = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Asks nvx itself for the path: init prints it after "log file: ", which is 10 characters long.
// With "log file: /x/y.txt" at position 0 the line break is at 18, and 18 - 0 - 10 gives the 8
// characters of the path. Returns "" when init prints no such line.
std::string TodaysLog(const HostFolder &host) {
  const Outcome run = host.Nvx({"init"});
  const size_t at = run.out.find("log file: ");
  if (at == std::string::npos) return "";
  return run.out.substr(at + 10, run.out.find('\n', at) - at - 10);
}

TEST(NvxLog, FindsEveryExchangeNvxLoggedAndKeepsItsMasks) {
  e2e::SimProcess sim;
  ASSERT_NE(sim.port(), 0) << sim.Output();
  HostFolder host(kIni);
  const std::string server = "127.0.0.1:" + std::to_string(sim.port());
  const std::vector<std::pair<std::string, std::string>> env = {{"NVX_PASSWORD", kPassword}, {"NVX_CODE", kCode}};
  const std::vector<std::string> alice = {"--server", server, "--account", "alice", "--policy", "1"};
  // Puts the shared options after the command, so with({"login"}) gives login --server ...
  // --account alice --policy 1.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), alice.begin(), alice.end());
    return head;
  };
  ASSERT_EQ(host.Nvx(with({"relogin", "--times", "2"}), env).exit, 0);  // a login and two re-logins
  // The one login with a wrong code; it is the exchange that the "refused" filter below must
  // single out.
  ASSERT_EQ(host.Nvx(with({"login"}), {{"NVX_PASSWORD", kPassword}, {"NVX_CODE", "000000"}}).exit, 1);
  ASSERT_EQ(host.Nvx(with({"prelogin"}), env).exit, 4);  // a report, nothing sent
  const std::string logFile = TodaysLog(host);
  const std::string log = ReadFile(logFile);
  // A request and its answer are one line each: three exchanges of the relogin run and one of the
  // refused login make 8 lines.
  const int exchangeLines = CountLines(log, "(CID=");
  ASSERT_EQ(exchangeLines, 8);

  Outcome run = host.Nvx({"log", "--today"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // The first login, two re-logins, the refused login and the prelogin that failed make 5 logins.
  // The prelogin sent nothing, so there are only 4 exchanges.
  EXPECT_NE(run.out.find("5 logins, 4 exchanges"), std::string::npos) << run.out;
  EXPECT_EQ(CountLines(run.out, " request "), 4) << run.out;
  EXPECT_EQ(CountLines(run.out, " answer "), 4) << run.out;
  EXPECT_NE(run.out.find("  7  password                                  ******"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 18  code or signature record                  ******"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 39  re-login token                            ******"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[NVX]获取短信令牌出错"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kPassword), std::string::npos);
  EXPECT_EQ(run.out.find(kCode), std::string::npos);
  EXPECT_EQ(run.out.find("000000"), std::string::npos);

  // Phase 9 selects the two re-logins of the first run and leaves out the login before them.
  run = host.Nvx({"log", logFile, "--phase", "9"});
  EXPECT_NE(run.out.find("2 logins, 2 exchanges"), std::string::npos) << run.out;
  run = host.Nvx({"log", logFile, "--result", "refused"});
  EXPECT_NE(run.out.find("1 logins, 1 exchanges"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wrong code"), std::string::npos) << run.out;
  // The failed prelogin is the only entry expected. It has no exchange, so its kind is what tells
  // it from the others.
  run = host.Nvx({"log", logFile, "--result", "failed", "--json"});
  const nlohmann::json failed = nlohmann::json::parse(run.out);
  ASSERT_EQ(failed["logins"].size(), 1u);
  EXPECT_EQ(failed["logins"][0]["kind"], "failure");
  run = host.Nvx({"log", logFile, "--cid", "no-such-connection"});
  EXPECT_NE(run.out.find("0 logins, 0 exchanges"), std::string::npos) << run.out;
  // A filter that matches nothing, as above, gives zero counts, but a value the filter does not
  // know is a usage error with exit status 2.
  run = host.Nvx({"log", logFile, "--result", "maybe"});
  EXPECT_EQ(run.exit, 2);
}

// An older log, written before every credential was masked: password, code and token in the clear.
TEST(NvxLog, MasksTheCredentialsAnOlderLogHoldsInTheClear) {
  HostFolder host(kIni);
  std::string old = "[NVX]version:1.1.2012.0718\r\n[NVX]InitInstance...\r\n";
  // Field 7 password, 11 "3", 14 phase, 15 supplier, 18 code, 19 method, 21 appId.
  old += "[NVX][5001-2]\xC7\xEB\xC7\xF3(CID=41):NVX|alice|nvx|5001|1|||old-clear-pw||||3|||2|1|||654321|1||nvxsim|\r\n";
  // The 33 separators place the token in field 39, where the reader expects it: the text "login
  // accepted" is field 5, the separator after it opens field 6, and 33 more lead to field 39.
  old += "[NVX][5001-2]\xD3\xA6\xB4\xF0(CID=41):NVX|5001|2|Y|0|login accepted|" + std::string(33, '|') +
         "tokenInTheClear|\r\n";
  host.Write("old.txt", old);
  Outcome run = host.Nvx({"log", "old.txt"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // The note counts lines, not credentials. The request holds both password and code and the
  // answer holds the token, so there are 2 lines here but 3 masks below. maskedNow in the JSON
  // counts lines as well.
  EXPECT_NE(run.out.find("1 logins, 1 exchanges (2 lines held a credential in the clear: shown masked)"),
            std::string::npos)
      << run.out;
  for (const char *secret : {"old-clear-pw", "654321", "tokenInTheClear"}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret << " in\n" << run.out;
  }
  EXPECT_EQ(CountLines(run.out, "******"), 3) << run.out;
  run = host.Nvx({"log", "old.txt", "--json"});
  EXPECT_EQ(nlohmann::json::parse(run.out)["maskedNow"], 2);
  EXPECT_EQ(run.out.find("old-clear-pw"), std::string::npos);
  run = host.Nvx({"log", "old.txt", "--html", "old.html"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // nvx runs inside the host folder, so the relative name given to --html ends up there. The page
  // carries the log's data with it, so it is searched for the same three secrets as the terminal
  // output.
  const std::string page = ReadFile(host.path() + "/old.html");
  EXPECT_NE(page.find("nvx-data"), std::string::npos);
  for (const char *secret : {"old-clear-pw", "654321", "tokenInTheClear"}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
}

// A log that holds terminal controls (written by another tool, or edited): nvx log shows them escaped,
// in the records, the reports and the connection ids, and as it follows the file.
TEST(NvxLog, TerminalControlsInALogAreShownEscaped) {
  HostFolder host(kIni);
  const std::string controls = "\x1b]0;owned\x07\x1b[2J";
  host.Write("hostile.txt", "[NVX][5001-2]\xC7\xEB\xC7\xF3(CID=4" + controls + "):NVX|" + controls +
                                "|nvx|5001|1|||******|\n[NVX]" + controls + ": report\n");
  Outcome run = host.Nvx({"log", "hostile.txt"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.out.find("    1  account                                   \\x1B]0;owned\\x07\\x1B[2J\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("CID=4\\x1B]0;owned"), std::string::npos) << run.out;
  const std::string command =
      "cd " + host.path() + " && timeout 2 env -i PATH=/usr/bin:/bin ./nvx log --follow hostile.txt";
  FILE *out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::system(("sleep 1; printf '[NVX]\\033[2J late\\n' >> " + host.path() + "/hostile.txt").c_str());
  std::string followed;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) followed += buffer;
  pclose(out);
  EXPECT_NE(followed.find("line 3  [NVX]\\x1B[2J late"), std::string::npos) << followed;
  for (const std::string &text : {run.out, followed}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
}

// Runs nvx in folder with args, its standard output to out (a file); returns its exit status and sets
// *peakKb to its peak resident memory (KiB).
int RunMeasured(const std::string &folder, const std::vector<std::string> &args, const std::string &out, long *peakKb) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) _exit(126);
    dup2(fd, 1);
    dup2(null, 2);
    std::vector<char *> argv;
    std::string program = "./nvx";
    argv.push_back(&program[0]);
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return -1;
  *peakKb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 50 MB log (the demo's day 4,400 times: 475,200 lines, 74,800 logins; a fifth of it under
// AddressSanitizer) is read as a stream: text,
// JSON and the page each take a few MiB, not the log's size again and again, and the page holds the last
// 1,000 logins and says how many it leaves out. (Before, the same log took 0.7 GB as text, 2.5 GB as
// JSON and 3.2 GB for a 229 MB page.)
TEST(NvxLog, ALargeLogIsStreamedInBoundedMemoryAndAPageOfItsLastLogins) {
  HostFolder host(kIni);
  const std::string demo = ReadFile(NVX_DEMO_LOG);
  ASSERT_FALSE(demo.empty());
  // Far below the log, far above what the logins in flight take. Under AddressSanitizer (its shadow and
  // quarantine take some 130 MiB of their own, and it runs some ten times slower) a fifth of the log.
#ifdef NVX_TEST_UNDER_ASAN
  constexpr int kCopies = 880;
  constexpr long kBoundKb = 256 * 1024;
#else
  constexpr int kCopies = 4400;
  constexpr long kBoundKb = 64 * 1024;
#endif
  {
    std::ofstream big(host.path() + "/big.log", std::ios::binary);
    for (int i = 0; i < kCopies; ++i) big << demo;
  }
  struct Mode {
    const char *name;
    std::vector<std::string> args;
  };
  const std::vector<Mode> modes = {{"text", {"log", "big.log"}},
                                   {"json", {"log", "big.log", "--json"}},
                                   {"page", {"log", "big.log", "--html", "page.html"}}};
  for (const Mode &m : modes) {
    long peakKb = 0;
    EXPECT_EQ(RunMeasured(host.path(), m.args, host.path() + "/out.txt", &peakKb), 0) << m.name;
    EXPECT_LT(peakKb, kBoundKb) << m.name << ": nvx log took " << peakKb << " KiB for a log of " << demo.size() * kCopies << " bytes";
    std::printf("nvx log (%s) on %zu bytes: peak %ld KiB\n", m.name, demo.size() * kCopies, peakKb);
    if (std::string(m.name) == "text") {
      const std::string text = ReadFile(host.path() + "/out.txt");
      EXPECT_NE(text.find("log: big.log, " + std::to_string(108 * kCopies) + " lines, " + std::to_string(17 * kCopies) +
                          " logins"),
                std::string::npos)
          << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    }
  }
  const std::string page = ReadFile(host.path() + "/page.html");
  EXPECT_LT(page.size(), 8u * 1024 * 1024) << "a page of " << page.size() << " bytes";
  std::printf("page of the %zu-byte log: %zu bytes\n", demo.size() * kCopies, page.size());
  EXPECT_NE(page.find("\"shown\":1000,"), std::string::npos);
  EXPECT_NE(page.find("\"leftOut\":" + std::to_string(17 * kCopies - 1000) + ","), std::string::npos);
  EXPECT_NE(page.find("the " + std::to_string(17 * kCopies - 1000) + " before them left out"), std::string::npos);
  // The last logins are the ones shown.
  EXPECT_NE(page.find("\"number\":" + std::to_string(17 * kCopies) + ","), std::string::npos);
  EXPECT_EQ(page.find("\"number\":" + std::to_string(17 * kCopies - 1000) + ","), std::string::npos);
  const std::string summary = ReadFile(host.path() + "/out.txt");
  EXPECT_NE(summary.find("page written to page.html (1000 logins; the " + std::to_string(17 * kCopies - 1000) +
                         " before them left out, see --max-logins)"),
            std::string::npos)
      << summary;
}

// --max-logins at its bounds: a page of exactly as many logins as kept leaves none out, one fewer
// leaves the first out.
TEST(NvxLog, MaxLoginsBoundsThePage) {
  HostFolder host(kIni);
  struct Case {
    std::string max;
    std::string shown;
    std::string leftOut;
  };
  const std::vector<Case> cases = {{"17", "\"shown\":17,", "\"leftOut\":0,"},
                                   {"16", "\"shown\":16,", "\"leftOut\":1,"},
                                   {"1", "\"shown\":1,", "\"leftOut\":16,"}};
  for (const Case &c : cases) {
    const Outcome run = host.Nvx({"log", NVX_DEMO_LOG, "--html", "page.html", "--max-logins", c.max});
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string page = ReadFile(host.path() + "/page.html");
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.max;
    EXPECT_NE(page.find(c.leftOut), std::string::npos) << c.max;
  }
  EXPECT_EQ(host.Nvx({"log", NVX_DEMO_LOG, "--html", "page.html", "--max-logins", "0"}).exit, 2);
}

TEST(NvxLog, DemoLogEveryExchangeFound) {
  HostFolder host(kIni);
  const std::string log = ReadFile(NVX_DEMO_LOG);
  const Outcome run = host.Nvx({"log", NVX_DEMO_LOG, "--json"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const nlohmann::json reading = nlohmann::json::parse(run.out);
  // Counts back from exchanges to log lines: one for a request, one for an answer or a
  // communication error. An exchange with only a request adds 1. The sum equals the raw count of
  // "(CID=" lines only if no line was lost or read twice.
  int lines = 0;
  for (const auto &login : reading["logins"]) {
    for (const auto &x : login["exchanges"]) {
      lines += (x.contains("request") ? 1 : 0) + (x.contains("answer") || x.contains("commError") ? 1 : 0);
    }
  }
  EXPECT_EQ(lines, CountLines(log, "(CID="));
  // Pins the content of the demo log; a demo log with other logins needs another number here.
  EXPECT_EQ(reading["logins"].size(), 17u);
}

// A file that cannot be read or written has its own exit status, in --json too; a file that holds no
// engine line is read, with a warning.
TEST(NvxLog, AFileThatCannotBeReadOrWrittenIsExitSixAndOneWithoutEngineLinesAWarning) {
  HostFolder host(kIni);
  Outcome run = host.Nvx({"log", "no-such.txt"});
  EXPECT_EQ(run.exit, 6);
  EXPECT_NE(run.err.find("cannot read the log file no-such.txt"), std::string::npos) << run.err;
  run = host.Nvx({"log", "no-such.txt", "--json"});
  EXPECT_EQ(run.exit, 6);
  const nlohmann::json error = nlohmann::json::parse(run.out);
  EXPECT_EQ(error["exitCode"], 6);
  EXPECT_NE(error["error"].get<std::string>().find("cannot read the log file"), std::string::npos);
  host.Write("day.txt", "[NVX]version:1.1.2012.0718\n");
  run = host.Nvx({"log", "day.txt", "--html", "no-such-folder/page.html"});
  EXPECT_EQ(run.exit, 6);
  EXPECT_NE(run.err.find("cannot write the page no-such-folder/page.html"), std::string::npos) << run.err;
  run = host.Nvx({"log", "NVXdll"});  // a folder opens but does not read
  EXPECT_EQ(run.exit, 6) << run.out << run.err;

  host.Write("notes.txt", "shopping list\nmilk\n");
  run = host.Nvx({"log", "notes.txt"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.err.find("warning: notes.txt holds no line of the engine's log"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("2 lines, 0 logins"), std::string::npos) << run.out;
  run = host.Nvx({"log", "notes.txt", "--json"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(nlohmann::json::parse(run.out)["warning"].get<std::string>().find("holds no line"), std::string::npos);
  run = host.Nvx({"log", "day.txt"});
  EXPECT_EQ(run.err, "");
  run = host.Nvx({"log", "a.txt", "b.txt"});
  EXPECT_EQ(run.exit, 2);
}

TEST(NvxLog, FollowPrintsTheLinesAsTheyAreWritten) {
  HostFolder host(kIni);
  host.Write("day.txt", "[NVX]version:1.1.2012.0718\n");
  // timeout ends the follower after 3 seconds. That closes the pipe, which in turn ends the fgets
  // loop below.
  const std::string command = "cd " + host.path() + " && timeout 3 env -i PATH=/usr/bin:/bin ./nvx log --follow day.txt";
  FILE *out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  // The wait of a second lets nvx read the first line before the second is added, so that it
  // arrives as a followed line. The bytes are the same as the \xC7\xEB\xC7\xF3 in the older log
  // above, written in octal because a POSIX printf need not know hexadecimal escapes.
  std::system(("sleep 1; printf '[NVX][5001-2]\\307\\353\\307\\363(CID=9):NVX|bob|nvx|5001|1|||plain-pw|\\n' >> " +
               host.path() + "/day.txt")
                  .c_str());
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  pclose(out);
  EXPECT_NE(text.find("line 2  5001-2 request CID=9  0=NVX  1=bob  2=nvx  3=5001  4=1  7=******"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("plain-pw"), std::string::npos) << text;

  // With --json one object a line, after the reading of what the file held.
  out = popen((command + " --json").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::system(("sleep 1; printf '[NVX]ExitInstance...\\n' >> " + host.path() + "/day.txt").c_str());
  std::string all;
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) all += buffer;
  pclose(out);
  std::vector<std::string> lines;
  std::istringstream split(all);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  // The first line is the reading of the whole file, which has one login thanks to the request
  // added earlier; the second is the followed line.
  ASSERT_EQ(lines.size(), 2u) << all;
  const nlohmann::json reading = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(reading["logins"].size(), 1u);
  const nlohmann::json followed = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(followed["number"], 3);
  EXPECT_EQ(followed["line"], "exit");
}

}  // namespace
}  // namespace nvxtest
