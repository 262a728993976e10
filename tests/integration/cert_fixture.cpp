/*
 * Gives each test a throwaway PKI in a temporary folder, a simulator that serves it, and short
 * calls to log in and read back what the engine logged. SetUp fills work_ and the plug-in's folder
 * through RunPkiTool; StartSim then sets endpoint_, which the login calls need, so it comes before
 * them. Login leaves its connection in cid_, which the password change uses. The log queries see
 * just the lines after the latest mark, which SetUp and StartSim both move.
 */
#include "cert_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace e2e {

namespace {

// Each NVX_TEXT entry of the two lists becomes a constexpr char array local to this file.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "cert_e2e.texts_gbk.inc"
#include "e2e.texts_gbk.inc"
#undef NVX_TEXT

namespace fs = std::filesystem;

}  // namespace

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool RunPkiTool(const std::vector<std::string> &args, std::string *output) {
  // mkstemp writes the real name over the X's, so this must be a writable array; from then on it
  // names the file.
  char pattern[] = "/tmp/nvx-pki-out-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return false;
  close(fd);
  std::vector<std::string> all = {NVX_PKI_TOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, so all must be complete before this loop: a later insert
  // could move them.
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, pattern, O_WRONLY | O_TRUNC, 0600);
  // Comes after the open: stderr becomes a copy of the new stdout, and with one shared file offset
  // neither stream overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  // Waiting first makes sure the tool has written its output before the file is read.
  if (rc == 0) waitpid(pid, &status, 0);
  *output = FileBytes(pattern);
  unlink(pattern);
  // A tool killed by a signal counts as failed, just like a nonzero exit.
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CertEndToEnd::SetUp() {
  char pattern[] = "/tmp/nvx-cert-e2e-XXXXXX";
  const char *made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  work_ = made;
  // The plug-in's folder holds the plug-in and what the last test left: only the plug-in stays.
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(PluginFolder(), ignored)) {
    if (entry.path().filename() != "NVX_refca.so") fs::remove_all(entry.path(), ignored);
  }
  std::string output;
  ASSERT_TRUE(RunPkiTool({"all", "--ca", work_ + "/ca", "--server", SimFolder(), "--client", PluginFolder(),
                          "--password", kCertPassword, "--client-cn", "e2e-client"},
                         &output))
      << output;
  // Same CA folder as the call above, so it must run second; its output goes to work_, away from
  // the plug-in's folder.
  ASSERT_TRUE(RunPkiTool({"client", "--ca", work_ + "/ca", "--out", work_ + "/other", "--password", "other-pw",
                          "--cn", "other-client", "--server", SimFolder()},
                         &output))
      << output;
  Log().Mark();
}

void CertEndToEnd::TearDown() {
  host_.engine.ExitInstance();
  // endpoint_ is 0 and sim_ null when the test never called StartSim or SetUp failed early, since
  // TearDown runs then too.
  if (endpoint_ != 0) host_.transport.CloseEndpoint(endpoint_);
  if (sim_ != nullptr) {
    EXPECT_EQ(sim_->Stop(), 0) << "the simulator did not stop cleanly";
  }
  std::error_code ignored;
  fs::remove_all(work_, ignored);
}

void CertEndToEnd::StartSim() {
  sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--pki", SimFolder()});
  ASSERT_NE(sim_->port(), 0) << sim_->Output();
  endpoint_ = host_.transport.OpenEndpoint("127.0.0.1", sim_->port(), 5000, kAnswerSize);
  ASSERT_NE(endpoint_, 0);
  Log().Mark();
}

void CertEndToEnd::GiveClientTheServerCertificate() {
  fs::copy_file(SimFolder() + "/server.crt", PluginFolder() + "/server.crt", fs::copy_options::overwrite_existing);
}

int CertEndToEnd::Login(const CertAccount &account, const std::string &certPassword, GuardedBuffer &response) {
  cid_ = host_.transport.OpenConnection(endpoint_);
  // The serial grows with each request of the test, logins, re-logins and password changes alike.
  const std::string request = Request(account.name, account.password, ++serial_);
  return host_.engine.Login(cid_, endpoint_, 0, 0, 0, request.c_str(), certPassword.c_str(), kCertPolicy,
                            response.data(), response.size(), 0, 0);
}

int CertEndToEnd::ReLogin(const CertAccount &account, const std::string &password, GuardedBuffer &response) {
  const std::string request = Request(account.name, password, ++serial_);
  return host_.engine.ReLogin(endpoint_, request.c_str(), response.data(), response.size(), 0, 0);
}

bool CertEndToEnd::ChangeAccountPassword(const CertAccount &account, const std::string &next) {
  // With mode0, next "n1" and serial 2 this gives "E2E|mode0|e2e|5002|2|||mode0-pw-3101|n1|".
  const std::string request = "E2E|" + std::string(account.name) + "|e2e|5002|" + std::to_string(++serial_) + "|||" +
                              account.password + "|" + next + "|";
  char response[kAnswerSize] = {};
  return host_.SendRequest(cid_, endpoint_, 0, 0, 0, request.c_str(), response, 0, 0) == 0 &&
         Field(response, 3) == "Y";
}

std::string CertEndToEnd::Exchanges() {
  std::string route;
  for (const std::string &line : Log().LinesSinceMark()) {
    char step = 0;
    if (line.rfind(kRequest1, 0) == 0) step = '1';
    if (line.rfind(kRequest2, 0) == 0) step = '2';
    if (line.rfind(kRequest9, 0) == 0) step = '9';
    if (line.rfind(kUploadRequest, 0) == 0) step = 'U';
    if (line.rfind(kDownloadRequest, 0) == 0) step = 'D';
    if (step == 0 || ((step == 'U' || step == 'D') && !route.empty() && route.back() == step)) continue;
    route += step;
  }
  return route;
}

int CertEndToEnd::LinesSinceMarkStartingWith(const std::string &prefix) {
  int n = 0;
  for (const std::string &line : Log().LinesSinceMark()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

void CertEndToEnd::ExpectNotInLog(const std::vector<std::string> &secrets) {
  for (const auto &secret : secrets) {
    // An empty text would match any line and prove nothing.
    ASSERT_FALSE(secret.empty());
    EXPECT_TRUE(LogLinesContaining(secret).empty()) << "in the clear in the day's log: " << secret;
  }
}

}  // namespace e2e
