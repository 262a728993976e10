// The shipped library (qvNorvessa.dll under Wine, libqvNorvessa.so) loaded as a host loads it, with the
// plug-in double as its supplier plug-in (NVXdll/certa/): a plug-in that fills its message buffer to
// the last byte with no NUL has exactly 511 bytes of it reach the host's answer and the log, and no
// byte of the engine's memory beyond the buffer. The steps fail before any exchange, so no server runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_library.h"
#include "plugin_double_script.h"
#include "tools/nvx/host_platform.h"

namespace {

std::vector<std::string> lines;
int NVX_CALL CollectingSink(const char *line) {
  lines.push_back(line);
  return 0;
}

constexpr int kCertificatePolicy = 1;
const std::string kFullDetail(511, 'E');
// "调用认证厂商功能失败" in GBK.
constexpr char kSupplierCallFailed[] = "\xB5\xF7\xD3\xC3\xC8\xCF\xD6\xA4\xB3\xA7\xC9\xCC\xB9\xA6\xC4\xDC\xCA\xA7\xB0\xDC";

// An answer with a truth value and the message buffer filled to its last byte with 'E', no NUL.
PluginAnswer FillingItsMessage(int result) {
  PluginAnswer answer{};
  answer.result = result;
  answer.fillError = 1;
  return answer;
}

// One login through the loaded library; the answer it leaves and the last line it logged.
struct Outcome {
  int result;
  std::string response;
  std::string lastLine;
};
Outcome LoginThrough(const host::Engine &engine) {
  char response[2048];
  std::memset(response, 'R', sizeof response);
  lines.clear();
  Outcome outcome{};
  outcome.result = engine.Login(7, 0, 0, 0, 0, "0|1|2|5001|4|5|6|pw|", "certpw", kCertificatePolicy, response,
                                sizeof response, 0, -2);
  response[sizeof response - 1] = '\0';
  outcome.response = response;
  outcome.lastLine = lines.empty() ? std::string() : lines.back();
  return outcome;
}

// One process, one engine: the steps share it.
TEST(PluginDll, AFullPluginMessageIsReadWithinItsBuffer) {
  host::Engine engine;
  host::Transport transport;
  std::string error;
  ASSERT_TRUE(host::LoadHostLibraries(host::ExecutableFolder(), &engine, &transport, &error)) << error;
  ASSERT_EQ(engine.InitInstance(CollectingSink), 1);
  PluginDouble_Reset();

  // The activation fails: its message follows the supplier's name.
  const PluginAnswer refused = FillingItsMessage(0x100);
  PluginDouble_SetAnswerFull(nullptr, kPluginInitializeSession, 0, &refused);
  Outcome o = LoginThrough(engine);
  EXPECT_EQ(o.result, NVX_RESULT_FAILED);
  EXPECT_EQ(o.response, "CertA:" + kFullDetail);
  EXPECT_EQ(o.lastLine, ("[NVX]" + o.response).substr(0, 511));

  // The activation succeeds; the certificate details, asked for before any exchange, fail.
  PluginDouble_SetAnswer(nullptr, kPluginInitializeSession, 0, 1, nullptr, nullptr);
  PluginDouble_SetAnswerFull(nullptr, kPluginGetcustCertDetail, 1, &refused);
  o = LoginThrough(engine);
  EXPECT_EQ(o.result, NVX_RESULT_FAILED);
  EXPECT_EQ(o.response, std::string(kSupplierCallFailed) + ":" + kFullDetail);
  EXPECT_EQ(o.lastLine, ("[NVX]" + o.response).substr(0, 511));
  EXPECT_EQ(PluginDouble_CountOf(nullptr, kPluginGetcustCertDetail), 1);

  EXPECT_EQ(engine.ExitInstance(), 0);
  EXPECT_EQ(PluginDouble_LoadedCount(nullptr), 0) << "the plug-in is released at exit";
}

}  // namespace
