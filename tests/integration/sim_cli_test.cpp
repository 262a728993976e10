// nvx-sim as an operator runs it: --help, usage errors, an accounts file or a certificate account it
// cannot serve refused at start with the line at fault, the exchange log with credentials masked, and
// the counters on SIGUSR1 and at exit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_host.h"
#include "sim_process.h"
#include "vuvurave_host.h"

namespace {

using e2e::RunSim;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (at most 5 s) until the simulator has printed needle.
bool WaitFor(const e2e::SimProcess &sim, const std::string &needle) {
  // The output is searched before the clock is looked at, so text that is already there is found
  // without a sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sim.Output().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One connection to sim, on which alice logs in with each of codes in turn; every request is answered.
void LogInWithCodes(const e2e::SimProcess &sim, std::initializer_list<const char *> codes) {
  e2e::Host &h = e2e::TheHost();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", sim.port(), 5000, 512);
  const intptr_t cid = h.transport.OpenConnection(endpoint);
  char response[512] = {};
  for (const char *code : codes) {
    const std::string login =
        std::string("E2E|alice|e2e|5001|1|||alice-pw-7741||||3|||2|1|||") + code + "|1||nvxsim|";
    ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, login.c_str(), response, 0, 0), VUV_OK);
  }
  h.transport.CloseEndpoint(endpoint);
}

TEST(SimCli, HelpGoesToStandardOutputAndExitsZero) {
  for (const char *flag : {"--help", "-h"}) {
    const e2e::SimRun run = RunSim({flag});
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_EQ(run.out.rfind("usage: nvx-sim --accounts FILE", 0), 0u) << flag << ": " << run.out;
    for (const char *option :
         {"--accounts FILE", "--log FILE", "--idle-seconds S", "--max-per-address N", "--prelogin-limit N",
          "SIGUSR1", "--version", "see share/doc/qvNorvessa/nvx-sim.md"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << flag << " does not mention " << option;
    }
    EXPECT_EQ(run.out.find("peers/"), std::string::npos) << flag << " names a source path: " << run.out;
    EXPECT_EQ(run.err, "") << flag;
  }
}

TEST(SimCli, VersionIsTheEnginesFullVersion) {
  const e2e::SimRun run = RunSim({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "nvx-sim 1.1.2012.0718\n");
  EXPECT_EQ(run.err, "");
}

// The exit statuses --help lists are the README's table, row for row.
TEST(SimCli, TheHelpsExitStatusesAreTheReadmes) {
  const std::string help = RunSim({"--help"}).out;
  const size_t from = help.find("Exit status:\n");
  ASSERT_NE(from, std::string::npos) << help;
  std::istringstream lines(help.substr(from + 13));
  const std::string readme = ReadAll(NVX_SIM_README);
  int rows = 0;
  for (std::string line; std::getline(lines, line) && !line.empty(); ++rows) {
    ASSERT_EQ(line.compare(0, 2, "  "), 0) << line;
    const size_t gap = line.find("  ", 2);
    ASSERT_NE(gap, std::string::npos) << line;
    const std::string row = "| " + line.substr(2, gap - 2) + " | " + line.substr(gap + 2) + " |\n";
    EXPECT_NE(readme.find(row), std::string::npos) << "README.md has no row " << row;
  }
  EXPECT_EQ(rows, 3) << help;
}

TEST(SimCli, UsageErrorsExitTwoAndSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{}, "nvx-sim: --accounts FILE is required\n"},
      {{"--acounts", "x"}, "nvx-sim: unknown option '--acounts'\n"},
      {{"--accounts"}, "nvx-sim: missing value after --accounts\n"},
      {{"--accounts", "x", "--port", "70000"}, "nvx-sim: bad value '70000' for --port N ("},
      {{"--accounts", "x", "--idle-seconds", "0"}, "nvx-sim: bad value '0' for --idle-seconds S ("},
      {{"--accounts", "x", "--fault", "sometimes"}, "nvx-sim: bad value 'sometimes' for --fault KIND ("},
      {{"--accounts", "x", "--console", "loud"}, "nvx-sim: bad value 'loud' for --console KIND ("},
  };
  for (const Case &c : cases) {
    const e2e::SimRun run = RunSim(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Try 'nvx-sim --help'"), std::string::npos) << run.err;
  }
}

TEST(SimCli, AnAccountsFileItCannotServeStopsTheStartWithTheLineAtFault) {
  struct Case {
    const char *name;
    const char *text;
    const char *message;  // after "nvx-sim: FILE: "
  };
  const Case cases[] = {
      {"misspelt column", "alice|pw|1|2\nbob|pw|||mdoe=1\n",
       "line 2: unknown column 'mdoe' (the columns are mode, cert, server, client, fault)"},
      {"bad value", "alice|pw|||mode=1|cert=maybe\n", "line 1: cert is one of known, upload, revoked, not 'maybe'"},
      {"duplicate account", "alice|pw\n# again\nalice|pw2\n", "line 3: account alice appears twice (first on line 1)"},
      {"certificate mode without --pki", "alice|pw|1|2\n\nbob|pw|||mode=0\n",
       "line 3: account bob has a certificate mode, which needs --pki DIR"},
  };
  // mkdtemp writes the folder's name over the X's, so pattern has to be a writable array and holds
  // the real path afterwards.
  char pattern[] = "/tmp/nvx-sim-accounts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/accounts.txt";
  for (const Case &c : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the simulator opens it. Opening it also truncates the text of the case before.
    std::ofstream(path, std::ios::binary) << c.text;
    const e2e::SimRun run = RunSim({"--accounts", path, "--port", "0"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, "nvx-sim: " + path + ": " + c.message + "\n") << c.name;
    EXPECT_EQ(run.out.find("listening"), std::string::npos) << c.name << ": it started";
  }
  std::remove(path.c_str());
  rmdir(pattern);
}

// A port another process listens on stops the start (exit 1, the port named), whether that process is
// another simulator (whose sockets share their port among themselves) or a plain listener; the first
// simulator keeps every client.
TEST(SimCli, APortInUseByAnotherProcessStopsTheStart) {
  e2e::SimProcess first;
  ASSERT_NE(first.port(), 0) << first.Output();
  const int plain = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(plain, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(plain, 8), 0);
  getsockname(plain, reinterpret_cast<sockaddr *>(&address), &length);
  struct Case {
    const char *holder;
    int port;
  };
  for (const Case &c :
       {Case{"another nvx-sim", first.port()}, Case{"a plain listener", ntohs(address.sin_port)}}) {
    const std::string port = std::to_string(c.port);
    const e2e::SimRun second = RunSim({"--accounts", NVX_E2E_ACCOUNTS, "--port", port});
    EXPECT_EQ(second.status, 1) << c.holder << ": " << second.out;
    EXPECT_EQ(second.err,
              "nvx-sim: cannot listen on 127.0.0.1:" + port + ": the port is in use by another process\n")
        << c.holder;
    EXPECT_EQ(second.out.find("listening"), std::string::npos) << c.holder << ": it started";
  }
  close(plain);
  e2e::Host &h = e2e::TheHost();
  const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", first.port(), 5000, 512);
  char response[512] = {};
  const std::string login = "E2E|alice|e2e|5001|1|||alice-pw-7741||||3|||2|1|||318272|1||nvxsim|";
  for (int i = 0; i < 8; ++i) {
    const intptr_t cid = h.transport.OpenConnection(endpoint);
    ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, login.c_str(), response, 0, 0), VUV_OK);
    EXPECT_EQ(e2e::Field(response, 3), "Y");
    h.transport.Close(cid);
  }
  h.transport.CloseEndpoint(endpoint);
  EXPECT_EQ(first.Stop(), 0);
}

TEST(SimCli, TheExchangeLogHoldsEveryRequestAndAnswerWithCredentialsMasked) {
  char pattern[] = "/tmp/nvx-sim-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string logPath = std::string(pattern) + "/exchanges.log";
  std::string token;
  {
    e2e::SimProcess sim({"--log", logPath});
    ASSERT_NE(sim.port(), 0) << sim.Output();
    e2e::Host &h = e2e::TheHost();
    const intptr_t endpoint = h.transport.OpenEndpoint("127.0.0.1", sim.port(), 5000, 512);
    const intptr_t cid = h.transport.OpenConnection(endpoint);
    char response[512] = {};
    // Counting fields from 1, the password is field 8 and the code 318272 is field 19. The relogin
    // below has 2 in field 5 and 9 in field 15, and appends the token.
    const std::string login = "E2E|alice|e2e|5001|1|||alice-pw-7741||||3|||2|1|||318272|1||nvxsim|";
    ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, login.c_str(), response, 0, 0), VUV_OK);
    token = e2e::Field(response, 39);
    const std::string relogin = "E2E|alice|e2e|5001|2|||alice-pw-7741||||3|||9|1|||318272|1||nvxsim|" + token + "|";
    ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, relogin.c_str(), response, 0, 0), VUV_OK);
    const std::string change = "E2E|alice|e2e|5002|3|||alice-pw-7741|alice-pw-7741|";
    ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, change.c_str(), response, 0, 0), VUV_OK);
    // The third field carries a line break. Written raw, it would split this request over two log
    // lines and let the second pass for an entry of its own.
    const std::string forged = "E2E|bob|x\r\n2026 forged line|5001|4|";
    ASSERT_EQ(h.SendRequest(cid, endpoint, 0, 0, 0, forged.c_str(), response, 0, 0), VUV_OK);
    h.transport.CloseEndpoint(endpoint);
    // Stop waits for the simulator to exit before the log is read, so no exchange is still being
    // written when the lines are counted.
    ASSERT_EQ(sim.Stop(), 0);
  }
  ASSERT_EQ(token.size(), 15u);
  const std::string log = ReadAll(logPath);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Four exchanges give eight lines, requests at even indexes and answers at odd ones; lines[6] is
  // the fourth request. An unescaped line break would raise the count.
  ASSERT_EQ(lines.size(), 8u) << log;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(i % 2 == 0 ? " > E2E|" : " < NVX|"), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[0].find("|******||||3|||2|1|||******|1||nvxsim|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("|login accepted|"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("|******|"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("|5002|3|||******|******|"), std::string::npos) << lines[4];
  EXPECT_NE(lines[6].find("|bob|x\\r\\n2026 forged line|5001|"), std::string::npos) << lines[6];
  for (const std::string &secret : {std::string("alice-pw-7741"), std::string("318272"), token}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the clear:\n" << log;
  }
  std::remove(logPath.c_str());
  rmdir(pattern);
}

TEST(SimCli, CountersArePrintedOnSigusr1AndAtExit) {
  e2e::SimProcess sim({"--lock-after", "2"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  ASSERT_NO_FATAL_FAILURE(LogInWithCodes(sim, {"318272", "000000", "000001", "318272"}));

  sim.Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor(sim, "connections closed, bad frame: 0")) << sim.Output();
  const std::string report = sim.Output();
  for (const char *line : {"counters:\n", "  logins accepted: 1\n", "  requests refused: 3\n",
                           "  refused, wrong code (4): 2\n", "  refused, account locked (6): 1\n", "  locks: 1\n",
                           "  connections accepted: 1\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << "missing '" << line << "' in\n" << report;
  }
  ASSERT_EQ(sim.Stop(), 0);
  const std::string atExit = sim.Output();
  EXPECT_EQ(atExit.find("counters:\n", report.find("counters:\n") + 1) != std::string::npos, true) << atExit;
  EXPECT_EQ(atExit.substr(atExit.size() - 8), "stopped\n");
}

// --console quiet: no line for an accepted request, every refusal still said.
TEST(SimCli, AQuietConsoleSaysRefusalsOnly) {
  e2e::SimProcess sim({"--console", "quiet"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  ASSERT_NO_FATAL_FAILURE(LogInWithCodes(sim, {"318272", "000000"}));
  ASSERT_EQ(sim.Stop(), 0);
  const std::string out = sim.Output();
  EXPECT_NE(out.find("5001-2 alice N wrong code\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("5001-2 alice Y"), std::string::npos) << out;
  EXPECT_NE(out.find("  logins accepted: 1\n"), std::string::npos) << out;
}

// --summary-seconds: a line of what was served in each period in which anything was, none for a quiet
// one.
TEST(SimCli, APeriodicSummarySaysWhatWasServed) {
  e2e::SimProcess sim({"--summary-seconds", "1"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  ASSERT_NO_FATAL_FAILURE(LogInWithCodes(sim, {"318272", "000000"}));
  ASSERT_TRUE(WaitFor(sim, "in the last 1 s: ")) << sim.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // quiet periods
  ASSERT_EQ(sim.Stop(), 0);
  // Each summary line in the form below; together they count the two logins (one refused), and no line
  // is of a quiet period (the logins may fall in two periods).
  std::istringstream lines(sim.Output());
  int logins = 0, refused = 0, summaries = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("in the last 1 s: ", 0) != 0) continue;
    ++summaries;
    int a = 0, r = 0, connections = 0;
    ASSERT_EQ(
        std::sscanf(line.c_str(),
                    "in the last 1 s: %d logins accepted, 0 pre-logins, 0 other requests accepted, %d refused, "
                    "0 locks, %d connections accepted",
                    &a, &r, &connections),
        3)
        << line;
    EXPECT_GT(a + r + connections, 0) << "a quiet period said: " << line;
    logins += a;
    refused += r;
  }
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_LE(summaries, 2);
}

}  // namespace
