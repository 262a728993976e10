#include "engine_harness.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "crypto.h"
#include "field_record.h"
#include "fuzz_support.h"
#include "login_engine.h"
#include "plugin_double_install.h"
#include "plugin_double_script.h"
#include "qvNorvessa.h"
#include "transport.h"

namespace fuzz::engine {
namespace {

// Supplier policies of the configuration below.
constexpr int kCodePolicy = 1;  // method 1
constexpr int kCertPolicy = 2;  // method 2, plug-in "certa" (the double)
constexpr int kSmsPolicy = 3;   // method 3
constexpr int kMissingPolicy = 4;  // method 2, no module installed
constexpr int kPolicies[] = {kCodePolicy, kCertPolicy, kSmsPolicy, kMissingPolicy, 0, 99, -1};

constexpr char kIni[] =
    "[SafePolicy]\r\n1=Code\r\n2=Certificate\r\n3=SMS\r\n"
    "[SafeSupplier]\r\n1=CertA,certa,1\r\n2=Gone,nomodule,1\r\n"
    "[SupplierPolicy]\r\n1=1,1\r\n2=1,2\r\n3=1,3\r\n4=2,2\r\n";

// What must never reach the log. None of them is in a pool below, so only an input that carries the
// bytes itself can make them appear elsewhere.
constexpr char kPassword[] = "Pq7zX3wK";
constexpr char kOtherPassword[] = "Nv5bR8sT";
constexpr char kLoginCode[] = "Cd81LqZm";
constexpr char kToken[] = "Tk5Rl9Vq";
const char *const kSecrets[] = {kPassword, kOtherPassword, kLoginCode, kToken};

constexpr intptr_t kCid = 1234;
// Sends one export call may make: the prepare and login phases, 16 upload pieces or a download of at
// most 2047 further pieces, with room to spare.
constexpr int kMaxSendsPerCall = 2100;

const std::vector<std::string> &Pool() {
  static const std::vector<std::string> pool = {
      "Y",      "N",      "y",     "Y ",    "5001",  "5492",  "5493",  "0",         "1",     "2",
      "9",      "-1000",  "-1000,1", "SRV,1", "SRV,0", "SRV",  ",1",    "C1#77",     "#",     "##",
      "||",     "|||||",  "######",  "735",  "A1",    "-1",    "12",    "SIGNME",    "SRVENV", "PAYLOAD",
      "\xC7\xA9\xC3\xFB", "\x95\x5C", "\x81", "\r\n", "\n[NVX]ExitInstance", "%s%n%d", "\\", "******",
      std::string(128, 'C'), std::string(129, 'D'), std::string(1023, 'E'), std::string(2047, 'F')};
  return pool;
}

// ---- the state of one input, read by the outside components below -------------------------------

struct InputState {
  Input *in = nullptr;
  Hostility hostility{};
  int responseSize = 0;         // the host's buffer size of the call under way (the transport's capacity)
  unsigned char challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int randomInt = 12345678;
  int cryptoFault = 0;          // 0: none; see CryptoFault
  bool sendFailed = false;      // a send of the call under way returned an error code
  bool lastAccepted = false;    // the host's buffer held an accepted answer after the last send
  bool sloppyLanding = false;   // the call under way had an answer landed without its NUL
  bool tokenMisplaced = false;  // an answer carried the token outside field 39
  int sends = 0;                // sends of the export call under way
  std::vector<std::string> log; // lines of the call under way
};
InputState *current = nullptr;

std::string Hex(const unsigned char *bytes, int count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> fields;
  for (int i = 0; i < count; ++i) fields.push_back("A" + std::to_string(i));
  return fields;
}

std::string RequestField(const char *request, int index) {
  char out[1024] = {};
  nvx::GetField(request == nullptr ? "" : request, index, out, sizeof out, '|');
  return out;
}

// The answer a server gives to request, in the shape the request asks for; mutated when the server is
// hostile (otherwise only the choices a real server makes: mode, certificate states, piece count).
std::string ServerAnswer(const char *request) {
  Input &in = *current->in;
  const std::string function = RequestField(request, 3);
  const std::string phase = RequestField(request, 14);
  const std::string method = RequestField(request, 19);
  std::vector<std::string> fields;
  if (function == "5001" && phase == "1" && method == "2") {
    fields = Numbered(41);
    static const std::vector<std::string> kServerStates = {"-1000,1", "SRV,1", "SRV,0", "SRV", "", "-1000"};
    static const std::vector<std::string> kClientStates = {"735", "0", "-1", "A1", ""};
    static const std::vector<std::string> kModes = {"2", "1", "0", "2", "7"};
    fields[3] = "Y";
    fields[31] = Hex(current->challenge, 8);  // the right answer to the challenge (decryption is identity)
    fields[32] = "12";
    fields[33] = "SIGNME";
    fields[34] = in.Pick(kServerStates);
    fields[35] = in.Pick(kClientStates);
    fields[39] = "C1#77";
    fields[40] = in.Pick(kModes);
  } else if (function == "5001") {
    fields = Numbered(41);
    fields[3] = "Y";
    fields[31] = "SRVENV";
    // The re-login token travels in the answers of the login phases only (a pre-login answer's field
    // 39 is logged as it stands).
    if (phase == "2" || phase == "9") fields[39] = kToken;
  } else if (function == "5493") {
    static const std::vector<std::string> kCounts = {"0", "1", "2", "3", "", "-1", "17"};
    fields = {"T0", "T1", "T2", "Y", current->hostility.server ? in.Pick(HostileNumbers()) : in.Pick(kCounts)};
  } else if (function == "0") {
    fields = {"P0", "P1", "P2", std::string(static_cast<size_t>(in.Size(1100)), 'Q')};
  } else {
    fields = {"T0", "T1", "T2", "Y"};
  }
  if (!current->hostility.server) {
    std::string record;
    for (const std::string &f : fields) record += f + "|";
    return record;
  }
  const std::string record = Record(in, fields, Pool());
  // A token the mutations moved out of field 39 is no re-login token any more, and is logged as any
  // other field is.
  const std::string text = AsText(record);
  if (text.find(kToken) != std::string::npos && RequestField(text.c_str(), 39) != kToken) {
    current->tokenMisplaced = true;
  }
  return record;
}

// The send's code: mostly 0; a hostile server also fails sends with any code.
int SendCode() {
  if (!current->hostility.server) return 0;
  Input &in = *current->in;
  if (in.Byte() % 8 != 7) return 0;
  static const std::vector<int> kCodes = {1, 2, 3, 5, 99, -1, INT_MIN, INT_MAX};
  return kCodes[in.Byte() % kCodes.size()];
}

// How the answer lands in the host's buffer: as a careful transport writes it, or as a sloppy one does.
enum class Landing { kCareful, kFillNoNul, kNothing, kNoNul };

void WriteAnswer(char *response, const std::string &answer, Landing landing) {
  const int capacity = current->responseSize;
  if (response == nullptr || capacity < 1 || landing == Landing::kNothing) return;
  const std::string text = AsText(answer);
  size_t n = text.size();
  if (landing == Landing::kCareful) {
    n = std::min(n, static_cast<size_t>(capacity - 1));
    std::memcpy(response, text.data(), n);
    response[n] = '\0';
    return;
  }
  // Sloppy: the answer's bytes without a NUL, up to the buffer's last byte.
  n = std::min(n, static_cast<size_t>(capacity));
  std::memcpy(response, text.data(), n);
  if (landing == Landing::kFillNoNul) {
    for (size_t i = n; i < static_cast<size_t>(capacity); ++i) response[i] = 'Z';
  }
}

Landing ChooseLanding() {
  // A sloppy transport: the answer filling the buffer to its last byte with no NUL, nothing written for a
  // send that reports success, the answer's bytes without a NUL (the engine cleared what follows).
  if (!current->hostility.server) return Landing::kCareful;
  switch (current->in->Byte() % 8) {
    case 5: return Landing::kFillNoNul;
    case 6: return Landing::kNothing;
    case 7: return Landing::kNoNul;
    default: return Landing::kCareful;
  }
}

// One send: decode the answer, land it, run the hook as a transport does (with the request as sent or a
// fuzzed one, a connection of the input's choosing, an output buffer of a fuzzed size).
int Send(const char *request, char *response, ResponseHook hook, intptr_t cid) {
  InputState &run = *current;
  ++run.sends;
  FUZZ_CHECK(run.sends <= kMaxSendsPerCall);
  FUZZ_CHECK(request != nullptr);
  const int code = SendCode();
  run.lastAccepted = false;
  if (code != 0) {
    run.sendFailed = true;
    return code;
  }
  const std::string answer = ServerAnswer(request);
  const Landing landing = ChooseLanding();
  if (landing == Landing::kFillNoNul || landing == Landing::kNoNul) run.sloppyLanding = true;
  Input &in = *run.in;
  const bool hookFirst = run.hostility.server && in.Bool();
  if (!hookFirst) WriteAnswer(response, answer, landing);
  if (hook != nullptr) {
    std::string hookRequest = request;
    intptr_t connection = cid;
    int outSize = 1024;
    std::string hookAnswer = AsText(answer);
    if (run.hostility.server) {
      switch (in.Byte() % 8) {
        case 5: hookRequest = Record(in, {"A0", "A1", "A2", "5001", "A4", "A5", "A6", "", "A8", "A9", "A10", "3",
                                          "A12", "A13", in.Pick(std::vector<std::string>{"2", "9", "1", "", "02"})},
                                     Pool()); break;
        case 6: connection = in.Bool() ? 0 : cid + 1; break;
        case 7: hookAnswer = AsText(Record(in, Numbered(41), Pool())); break;
        default: break;
      }
      if (in.Bool()) outSize = in.Size(2048);
    }
    GuardedBuffer out(outSize);
    const std::string requestText = AsText(hookRequest);
    const int result = hook(connection, requestText.c_str(), hookAnswer.c_str(), out.data(), outSize);
    out.CheckGuard();
    FUZZ_CHECK(result >= 0);
    if (outSize < 1) {
      FUZZ_CHECK(result == 0);
    } else {
      FUZZ_CHECK(result <= outSize - 1);
      FUZZ_CHECK(out.data()[result] == '\0');
      FUZZ_CHECK(static_cast<int>(std::strlen(out.data())) == result);
    }
  }
  if (hookFirst) WriteAnswer(response, answer, landing);
  if (response != nullptr && run.responseSize > 0) {
    char status[16] = {};
    nvx::GetFieldOf(response, static_cast<int>(strnlen(response, static_cast<size_t>(run.responseSize))), 3, status,
                    sizeof status, '|');
    run.lastAccepted = std::strcmp(status, "Y") == 0;
  }
  return 0;
}

// ---- the plug-in double's script ------------------------------------------------------------------

constexpr char kAppId[] = "certa";

void SaneAnswer(int entry, int kind, const char *out) { PluginDouble_SetAnswer(kAppId, entry, kind, 1, out, nullptr); }

// A plug-in that does its job: the flows get as far as the server lets them.
void ScriptSanePlugin(Input &in, const InputState &run) {
  PluginDouble_Reset();
  SaneAnswer(kPluginGetSupplierInfo, 0, nullptr);
  SaneAnswer(kPluginGetcustCertDetail, 1, "DETAIL");
  SaneAnswer(kPluginGetcustCertDetail, 2, "KEY2");
  SaneAnswer(kPluginSignData, 0, "SIG");
  PluginDouble_SetSignNumber(nullptr, 7);
  SaneAnswer(kPluginEnvelope, 1, "ENV");
  // The opened envelope begins with the verification code (the random int's first eight digits).
  const std::string code = std::to_string(run.randomInt).substr(0, 8);
  SaneAnswer(kPluginEnvelope, 2, (code + "PAYLOAD").c_str());
  static const std::vector<int> kCertLengths = {8, 0, 128, 300, 2047, 2048, 4000};
  const std::string certificate(static_cast<size_t>(kCertLengths[in.Byte() % kCertLengths.size()]), 'K');
  SaneAnswer(kPluginUpTransCertificate, 0, certificate.c_str());
  PluginDouble_SetAnswer(kAppId, kPluginCheckServiceCertValid, 0, in.Bool() ? 1 : 0, nullptr, nullptr);
}

// A plug-in that answers anything: for each entry point a few one-time answers decoded from the input
// (truth values with and without a low byte, texts up to and beyond the buffers, error texts), then the
// sane answers.
void ScriptHostilePlugin(Input &in, const InputState &run) {
  ScriptSanePlugin(in, run);
  static const std::vector<int> kResults = {1, 0, 0x100, 0x101, -1, 2, INT_MIN, INT_MAX, 0xFF00};
  static const std::vector<std::string> kTexts = {"DETAIL", "KEY2", "SIG", "ENV", "12345678PAYLOAD", "",
                                                  "AB#CD", "#", "E|F", "\xC7\xA9", "\r\n[NVX]forged"};
  const int answers = in.IntIn(0, 24);
  for (int i = 0; i < answers && !in.Empty(); ++i) {
    const int entry = in.IntIn(0, kPluginEntryCount - 1);
    const int kind = entry == kPluginGetcustCertDetail || entry == kPluginEnvelope ? in.IntIn(0, 2) : 0;
    const int result = in.Pick(kResults);
    const std::string out = AsText(in.Text(kTexts, 4200));
    const std::string error = AsText(in.Text(kTexts, 4200));
    std::unique_ptr<PluginAnswer> answer(new PluginAnswer());
    answer->result = result;
    answer->hasOut = in.Bool();
    std::snprintf(answer->out, sizeof answer->out, "%s", out.c_str());
    answer->hasError = in.Bool();
    std::snprintf(answer->error, sizeof answer->error, "%s", error.c_str());
    // Beyond the contract: buffers filled to their last byte with no NUL, sizes reported beyond them.
    answer->fillOut = in.Byte() % 4 == 0;
    answer->fillError = in.Byte() % 4 == 0;
    answer->hasReportedSize = in.Byte() % 4 == 0;
    answer->reportedSize = in.Pick(std::vector<int>{0, -1, 1024, 1025, 2048, 2049, 4096, INT_MAX, INT_MIN});
    PluginDouble_QueueAnswerFull(kAppId, entry, kind, answer.get());
  }
  if (in.Bool()) PluginDouble_SetSignNumber(nullptr, in.Pick(std::vector<int>{0, -1, INT_MIN, INT_MAX, 9999999}));
}

// ---- the engine and the host ---------------------------------------------------------------------

std::string &ExecutablePath() {
  static std::string path;
  return path;
}

int NVX_CALL CaptureLog(const char *line) {
  if (current != nullptr) current->log.push_back(line == nullptr ? std::string() : std::string(line));
  return 0;
}

// A fresh engine, as after loading the library, then NVX_InitInstance's work with the capturing sink.
void FreshEngine() {
  nvx::LoginEngine &engine = nvx::TheEngine();
  engine.suppliers.ReleaseSupplier();
  engine.~LoginEngine();
  new (&engine) nvx::LoginEngine();
  nvx::logSink = nullptr;
  std::memset(nvx::baseFolder, 0, sizeof nvx::baseFolder);
  engine.InitInstance(CaptureLog, ExecutablePath().c_str());
}

// The host's login request: 25 fields, function 5001, the password in field 7, host fields of lengths
// the input chooses (long ones fill the transfer records), stale values in the engine's fields.
std::string HostRequest(Input &in, const char *password) {
  std::vector<std::string> fields = Numbered(25);
  fields[3] = "5001";
  fields[7] = password;
  const int longFields = in.IntIn(0, 3);
  for (int i = 0; i < longFields; ++i) {
    const int index = in.Pick(std::vector<int>{0, 1, 2, 4, 5, 6, 18, 22});
    fields[static_cast<size_t>(index)] = std::string(static_cast<size_t>(in.Size(1100)), static_cast<char>('a' + index));
  }
  std::string record;
  for (const std::string &f : fields) record += f + "|";
  return record;
}

bool InputHolds(const uint8_t *data, size_t size, const char *secret) {
  const size_t n = std::strlen(secret);
  if (size < n) return false;
  return std::search(data, data + size, secret, secret + n) != data + size;
}

void CheckLog(const InputState &run, const uint8_t *data, size_t size) {
  // One event a line: no line break or other control byte of a server or plug-in text forges another.
  for (const std::string &line : run.log) {
    for (unsigned char c : line) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  }
  for (const char *secret : kSecrets) {
    if (InputHolds(data, size, secret)) continue;
    if (secret == kToken && run.tokenMisplaced) continue;
    for (const std::string &line : run.log) {
      if (line.find(secret) != std::string::npos) std::fprintf(stderr, "log line: %s\n", line.c_str());
      FUZZ_CHECK(line.find(secret) == std::string::npos);
    }
  }
}

// A login export's result is one of the four codes; 1 only when the last answer in the host's buffer was
// accepted, -1 only after a send failed.
void CheckLoginResult(const InputState &run, int result) {
  FUZZ_CHECK(result >= -2 && result <= 1);
  if (result == 1) FUZZ_CHECK(run.sends > 0 && run.lastAccepted);
  if (result == -1) FUZZ_CHECK(run.sendFailed);
}

}  // namespace

void Setup() {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("nvx-fuzz-engine-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder / "NVXdll");
  {
    std::ofstream ini(folder / "NVXdll" / "Norvessa.ini", std::ios::binary);
    ini << kIni;
  }
  if (plugin_double::Install(folder / "NVXdll", kAppId).empty()) {
    std::fprintf(stderr, "the plug-in double could not be installed from %s\n",
                 plugin_double::BuildsFolder().string().c_str());
    std::abort();
  }
  ExecutablePath() = (folder / "client.exe").string();
  static std::string keep;
  keep = folder.string();
  std::atexit([] {
    nvx::TheEngine().suppliers.ReleaseSupplier();
    std::error_code ignored;
    std::filesystem::remove_all(keep, ignored);
  });
}

void Run(const uint8_t *data, size_t size, const Hostility &hostility) {
  Input in(data, size);
  InputState run;
  run.in = &in;
  run.hostility = hostility;
  current = &run;

  // The crypto library's draws.
  if (in.Bool()) {
    for (unsigned char &b : run.challenge) b = in.Byte();
  }
  if (in.Bool()) run.randomInt = in.Pick(std::vector<int>{0, -1, 7, 123, 99999999, 1234567890, INT_MIN, INT_MAX});
  if (hostility.plugin && in.Byte() % 4 == 0) run.cryptoFault = in.IntIn(1, 5);

  FreshEngine();
  if (hostility.plugin) {
    ScriptHostilePlugin(in, run);
  } else {
    ScriptSanePlugin(in, run);
  }
  run.log.clear();

  const char *password = kPassword;
  const int calls = in.IntIn(1, 5);
  for (int call = 0; call < calls && !in.Empty(); ++call) {
    run.sends = 0;
    run.sendFailed = false;
    run.lastAccepted = false;
    GuardedBuffer response(in.Size(4096));
    run.sloppyLanding = false;
    run.responseSize = response.size();
    const int policy = kPolicies[in.Byte() % (sizeof kPolicies / sizeof kPolicies[0])];
    switch (in.Byte() % 8) {
      case 0: {
        const std::string request = HostRequest(in, password);
        CheckLoginResult(run, NVX_PreLogin(11, 12, 13, 14, request.c_str(), "unused", policy, response.data(),
                                           response.size(), 15, 16));
        // Only the SMS method asks for a code; for any other policy nothing is sent.
        if (policy != kSmsPolicy) FUZZ_CHECK(run.sends == 0);
        break;
      }
      case 1: case 2: case 3: {
        const std::string request = HostRequest(in, password);
        const int result = NVX_Login(kCid, 11, 12, 13, 14, request.c_str(), kLoginCode, policy, response.data(),
                                     response.size(), 15, 16);
        CheckLoginResult(run, result);
        break;
      }
      case 4: case 5: {
        // Short re-login with the same password, full re-login with another.
        if (in.Bool()) password = password == kPassword ? kOtherPassword : kPassword;
        const std::string request = HostRequest(in, password);
        CheckLoginResult(run, NVX_ReLogin(11, request.c_str(), response.data(), response.size(), 15, 16));
        break;
      }
      case 6: {
        const bool nullTexts = in.Bool();
        const bool nullMessage = in.Bool();
        NVX_ChangeSEpassword(policy, nullTexts ? nullptr : kPassword, nullTexts ? nullptr : kOtherPassword,
                             nullMessage ? nullptr : response.data(), response.size());
        break;
      }
      default: {
        GuardedBuffer list(2244);
        FUZZ_CHECK(NVX_GetNVXpolicyList(list.data()) == 1);
        list.CheckGuard();
        FUZZ_CHECK(NVX_GetDllVersion(response.data(), response.size()) == response.data());
        break;
      }
    }
    // A transport that left the answer without its NUL leaves the host's buffer so; otherwise what the
    // engine or the transport wrote there ends within it.
    if (run.sloppyLanding) {
      response.CheckGuard();
    } else {
      response.CheckText();
    }
  }
  nvx::TheEngine().ExitInstance();
  CheckLog(run, data, size);
  current = nullptr;
}

}  // namespace fuzz::engine

namespace fuzz::engine {
namespace {
// The crypto library's ways of failing: 1 the printable text fills its buffer with no NUL, 2 decoding
// gives nothing, 3 the deciphered text fills its buffer with no NUL, 4 deciphering writes nothing,
// 5 every call writes nothing.
enum CryptoFault { kNoFault, kEncodeFills, kDecodeFails, kDecryptFills, kDecryptFails, kAllFail };
bool Fault(int fault) {
  if (current == nullptr) return false;
  if (current->cryptoFault == kAllFail) return true;
  return current->cryptoFault == fault;
}
}  // namespace
}  // namespace fuzz::engine

// ---- the outside components of the engine, answering from the input under way -------------------------

extern "C" {

int NVX_CALL SendRequest(intptr_t cid, intptr_t, intptr_t, int, int, const char *request, char *response,
                         intptr_t, int) {
  return fuzz::engine::Send(request, response, nullptr, cid);
}

int NVX_CALL SendRequestHooked(intptr_t cid, intptr_t, intptr_t, int, int, const char *request, char *response,
                               intptr_t, int, ResponseHook hook) {
  return fuzz::engine::Send(request, response, hook, cid);
}

int NVX_CALL SendFunction(intptr_t cid, int, const char *record, char *response, intptr_t, int) {
  return fuzz::engine::Send(record, response, nullptr, cid);
}

int NVX_CALL SendFunctionHooked(intptr_t cid, int, const char *request, char *response, intptr_t, int,
                                ResponseHook hook) {
  return fuzz::engine::Send(request, response, hook, cid);
}

int NVX_CALL GetErrorText(int code, char *response, int responseSize) {
  using fuzz::engine::current;
  if (response == nullptr || responseSize < 1 || current == nullptr) return 0;
  std::string text = "transport error " + std::to_string(code);
  if (current->hostility.server && current->in->Bool()) {
    text = fuzz::AsText(current->in->Text({"\r\n[NVX]forged", "\xC7\xA9", "%s%s%s"}, 3000));
  }
  // Within the size it is given, as the contract asks.
  const size_t n = std::min(text.size(), static_cast<size_t>(responseSize - 1));
  std::memcpy(response, text.data(), n);
  response[n] = '\0';
  return 0;
}

int NVX_CALL CloseConnection(intptr_t) { return 0; }

// The crypto library: upper-case hex as the printable form, identity as decryption (so that the right
// answer to a challenge is its hex text), random draws from the input.
int NVX_CALL xGenRandom8Bytes(unsigned char *out) {
  using namespace fuzz::engine;
  if (out == nullptr || current == nullptr || Fault(kAllFail)) return 0;
  std::memcpy(out, current->challenge, 8);
  return 1;
}

int NVX_CALL xGenRandom(int *value) {
  using namespace fuzz::engine;
  if (Fault(kAllFail)) return 0;
  if (value != nullptr && current != nullptr) *value = current->randomInt;
  return 1;
}


int NVX_CALL xPEMEncode(const unsigned char *in, int inLength, char *out, int *outSize) {
  using namespace fuzz::engine;
  if (in == nullptr || out == nullptr || outSize == nullptr || *outSize < 1) return 0;
  if (Fault(kAllFail)) return 0;
  if (Fault(kEncodeFills)) {
    std::memset(out, 'P', static_cast<size_t>(*outSize));
    return 1;
  }
  const std::string hex = fuzz::engine::Hex(in, inLength);
  const size_t n = std::min(hex.size(), static_cast<size_t>(*outSize - 1));
  std::memcpy(out, hex.data(), n);
  out[n] = '\0';
  *outSize = static_cast<int>(n);
  return 1;
}

int NVX_CALL xPEMDecode(const char *text, int textLength, unsigned char *out, int *outSize) {
  using namespace fuzz::engine;
  if (text == nullptr || out == nullptr || outSize == nullptr) return 0;
  if (Fault(kDecodeFails) || Fault(kAllFail)) {
    *outSize = 0;
    return 0;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int count = 0;
  for (int i = 0; i + 1 < textLength && count < *outSize; i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out[count++] = static_cast<unsigned char>(high * 16 + low);
  }
  *outSize = count;
  return count > 0;
}

int NVX_CALL xDecryptData(const unsigned char *in, int inLength, unsigned char *out, int *outSize, const char *) {
  using namespace fuzz::engine;
  if (in == nullptr || out == nullptr || outSize == nullptr || *outSize < 1 || inLength < 0) return 0;
  if (Fault(kDecryptFails) || Fault(kAllFail)) return 0;
  if (Fault(kDecryptFills)) {
    std::memset(out, 'D', static_cast<size_t>(*outSize));
    return 1;
  }
  const int n = std::min(inLength, *outSize - 1);
  std::memcpy(out, in, static_cast<size_t>(n));
  out[n] = 0;
  *outSize = n;
  return 1;
}

}  // extern "C"
