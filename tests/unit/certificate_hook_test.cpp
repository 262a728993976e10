// The response hook of the verification-code mode (OpenResponseEnvelope, and ResponseHook that the
// transport calls) and the check of the server's answer to the challenge (CheckChallengeAnswer), each
// called directly on an engine whose certificate plug-in is active.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

// Base for the tests that need an active plug-in. It leaves the login context in the state the
// hook accepts, connection kCid in mode 2, so a test changes just the one value it is about.
class ActivePluginFixture : public CertificateFixture {
 protected:
  void SetUp() override {
    CertificateFixture::SetUp();
    char message[512] = {};
    // A fatal failure here keeps gtest from running the test body, so no test goes on with an
    // inactive plug-in.
    ASSERT_TRUE(TheEngine().suppliers.ActivateSupplier(kPolicy, kPassword, message, sizeof message)) << message;
    LoginContext &c = TheEngine().context;
    c.cid = kCid;
    c.securityMode = 2;
    std::strcpy(c.verifyCode, "123");
    // A marker for returnedCode: a test that still finds "OLD" knows the hook did not store a
    // code.
    std::strcpy(c.returnedCode, "OLD");
    // The engine's own request and answer say otherwise: the hook must read only its arguments.
    std::strcpy(c.request, "X|X|X|5492|X|X|X|X|X|X|X|X|X|X|1|");
    std::strcpy(response, "X|X|X|N|");
    // The context holds a pointer to the fixture's buffer, so a message the engine reports to the
    // host can be read in response.
    c.response = response;
    c.responseSize = sizeof response;
    // Drops whatever the activation logged, so that the log checks see just the call under test.
    CapturedLog().clear();
  }
};

// --- The hook.

std::string HookRequest(const char *function, const char *phase) {
  // The numbered fields end before field 14, so with a null phase the record really lacks that
  // field instead of carrying an empty one.
  Fields fields = With(Numbered(14), {{3, function}});
  if (phase != nullptr) fields = With(fields, {{14, phase}});
  return Join(fields);
}

// Field 31 is the last of the 32 fields and carries the envelope. The default "SRVENV" has the six
// characters that the plug-in call is later checked against.
std::string HookAnswer(const char *status, const std::string &envelope = "SRVENV") {
  return Join(With(Numbered(32), {{3, status}, {31, envelope}}));
}

// One call of the hook: first the inputs, then what it must leave behind. In these rows result
// equals the length of out, also where the payload was cut.
struct HookCase {
  const char *name;
  intptr_t connection;
  int securityMode;
  const char *function;   // request field 3
  const char *phase;      // request field 14; null: the request has none
  const char *status;     // answer field 3
  // Must stay below 64, because the test reads out[outSize] in a 64-byte array.
  int outSize;
  const char *opened;     // what Envelope kind 2 writes
  bool opens;             // the plug-in was asked to open
  const char *out;
  int result;
  // Either the marker "OLD", when nothing was opened, or the start of the opened text up to the
  // length of verifyCode: "123PAYLOAD" gives "123", and the shorter "12" gives "12".
  const char *returned;   // returnedCode afterwards
};

class HookTest : public ActivePluginFixture, public ::testing::WithParamInterface<HookCase> {};

TEST_P(HookTest, OpensOnlyAnAcceptedAnswerOfThisLoginAndKeepsTheCode) {
  const HookCase &c = GetParam();
  TheEngine().context.securityMode = c.securityMode;
  // Scripted for the refused rows too: if the hook opened the envelope by mistake, out,
  // returnedCode and the call count would all show it.
  ScriptPlugin(kPluginEnvelope, 2, 1, c.opened);
  const std::string request = HookRequest(c.function, c.phase);
  const std::string answer = HookAnswer(c.status);
  char out[64];
  // The filler exposes both a missing terminator and a write behind outSize.
  std::memset(out, 'Z', sizeof out);

  const int result =
      TheEngine().OpenResponseEnvelope(c.connection, request.c_str(), answer.c_str(), out, c.outSize);

  EXPECT_EQ(result, c.result);
  EXPECT_STREQ(out, c.out);
  // With outSize 1 the terminator takes out[0], and out[1] must still be 'Z'.
  EXPECT_EQ(out[c.outSize], 'Z') << "nothing written past outSize";
  EXPECT_STREQ(TheEngine().context.returnedCode, c.returned);
  EXPECT_EQ(PluginCount(kPluginEnvelope), c.opens ? 1 : 0);
  EXPECT_STREQ(response, "X|X|X|N|") << "the host's buffer is not touched";
  EXPECT_TRUE(CapturedLog().empty());
}

// The first six rows are refused before the plug-in is asked, so returnedCode stays "OLD". The
// others open the envelope and store the code, whatever the phase hands out. In
// OutSizeCutsThePayload, phase 2 removes "123", and of "PAYLOAD" four characters and the
// terminator fit into 5 bytes, giving "PAYL" and result 4. An unknown or absent phase still stores
// "123" but returns an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, HookTest,
    ::testing::Values(
        HookCase{"OtherConnection", 99, 2, "5001", "2", "Y", 32, "123PAYLOAD", false, "", 0, "OLD"},
        HookCase{"OtherFunction", kCid, 2, "5492", "2", "Y", 32, "123PAYLOAD", false, "", 0, "OLD"},
        HookCase{"OtherMode", kCid, 1, "5001", "2", "Y", 32, "123PAYLOAD", false, "", 0, "OLD"},
        HookCase{"ModeZero", kCid, 0, "5001", "9", "Y", 32, "123PAYLOAD", false, "", 0, "OLD"},
        HookCase{"RefusedAnswer", kCid, 2, "5001", "2", "N", 32, "123PAYLOAD", false, "", 0, "OLD"},
        HookCase{"StatusNotExactlyY", kCid, 2, "5001", "2", "Yes", 32, "123PAYLOAD", false, "", 0, "OLD"},
        HookCase{"PhaseTwoStripsTheCode", kCid, 2, "5001", "2", "Y", 32, "123PAYLOAD", true, "PAYLOAD", 7,
                 "123"},
        HookCase{"PhaseNineKeepsTheCode", kCid, 2, "5001", "9", "Y", 32, "123PAYLOAD", true, "123PAYLOAD", 10,
                 "123"},
        HookCase{"PhaseTwoOnlyTheCode", kCid, 2, "5001", "2", "Y", 32, "123", true, "", 0, "123"},
        HookCase{"ShorterThanTheCode", kCid, 2, "5001", "2", "Y", 32, "12", true, "", 0, "12"},
        HookCase{"ShorterThanTheCodePhaseNine", kCid, 2, "5001", "9", "Y", 32, "12", true, "12", 2, "12"},
        HookCase{"OutSizeOne", kCid, 2, "5001", "9", "Y", 1, "123PAYLOAD", true, "", 0, "123"},
        HookCase{"OutSizeCutsThePayload", kCid, 2, "5001", "2", "Y", 5, "123PAYLOAD", true, "PAYL", 4, "123"},
        HookCase{"UnknownPhase", kCid, 2, "5001", "1", "Y", 32, "123PAYLOAD", true, "", 0, "123"},
        HookCase{"NoPhaseField", kCid, 2, "5001", nullptr, "Y", 32, "123PAYLOAD", true, "", 0, "123"},
        HookCase{"OpenedTextEmpty", kCid, 2, "5001", "9", "Y", 32, "", true, "", 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Goes through ResponseHook rather than the engine's method, so it also covers the forwarding of
// the arguments and of the result, here the 7 characters of "PAYLOAD".
TEST_F(ActivePluginFixture, TheHookAsksThePluginToOpenTheAnswersEnvelope) {
  const std::string request = HookRequest("5001", "2");
  const std::string answer = HookAnswer("Y");
  char out[32] = {};
  ScriptPlugin(kPluginEnvelope, 2, 1, "123PAYLOAD");

  EXPECT_EQ(ResponseHook(kCid, request.c_str(), answer.c_str(), out, sizeof out), 7) << "forwarded unchanged";

  const auto opens = PluginCalls(kPluginEnvelope);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]->kind, 2);
  EXPECT_STREQ(opens[0]->text, "SRVENV");
  // The length counts the characters of "SRVENV" without a terminator.
  EXPECT_EQ(opens[0]->length, 6);
  EXPECT_EQ(opens[0]->size, 1024);
  EXPECT_EQ(opens[0]->outCleared, 1);
  EXPECT_EQ(opens[0]->messageSize, 512);
  EXPECT_STREQ(out, "PAYLOAD");
}

// The code is stored only after a successful opening, so a failure must leave "OLD" in place. The
// plug-in's text reaches the host's buffer inside the kOpenFailed message, and the same message is
// logged once behind the "[NVX]" prefix.
TEST_F(ActivePluginFixture, AFailedOpeningReportsAndKeepsTheLastCode) {
  ScriptPlugin(kPluginEnvelope, 2, 0, nullptr, "cannot open");
  const std::string request = HookRequest("5001", "2");
  const std::string answer = HookAnswer("Y");
  char out[32];
  std::memset(out, 'Z', sizeof out);

  EXPECT_EQ(TheEngine().OpenResponseEnvelope(kCid, request.c_str(), answer.c_str(), out, sizeof out), 0);

  // The buffer was filled with 'Z', so an empty string proves that the hook terminates it on
  // failure as well.
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(TheEngine().context.returnedCode, "OLD");
  EXPECT_STREQ(response, Message(kOpenFailed, "cannot open").c_str());
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_EQ(CapturedLog()[0], std::string("[NVX]") + Message(kOpenFailed, "cannot open"));
}

// Sends an envelope and an opened text that are both longer than the hook's 1024-byte buffers.
// Phase 9 keeps the code in the output, so the cut position can be read off directly.
TEST_F(ActivePluginFixture, TheHooksBuffersKeepTheirLastCharacter) {
  std::strcpy(TheEngine().context.verifyCode, "12345678");
  // 8 + 1100 = 1108 characters, of which 1023 fit: the code and 1015 times 'o'.
  ScriptPlugin(kPluginEnvelope, 2, 1, ("12345678" + std::string(1100, 'o')).c_str());
  const std::string request = HookRequest("5001", "9");
  const std::string answer = HookAnswer("Y", std::string(1100, 'e'));
  // The caller offers 2000 bytes, more than the inner buffer, so the inner buffer sets the limit
  // and not outSize.
  std::string out(2048, 'Z');

  const int result =
      TheEngine().OpenResponseEnvelope(kCid, request.c_str(), answer.c_str(), out.data(), 2000);

  const auto opens = PluginCalls(kPluginEnvelope);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(std::string(opens[0]->text), std::string(1023, 'e')) << "the envelope is read into 1023 characters";
  EXPECT_EQ(opens[0]->length, 1023);
  EXPECT_EQ(result, 1023) << "the opened text fills its 1024-byte buffer";
  // The comparison takes 1024 characters on purpose, so that the terminator at index 1023 is
  // checked too.
  EXPECT_EQ(out.substr(0, 1024), "12345678" + std::string(1015, 'o') + '\0');
  EXPECT_STREQ(TheEngine().context.returnedCode, "12345678");
}

// --- The server's answer to the challenge.

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The bytes are taken as unsigned, since a negative char would give a negative index into
  // kDigits. 'C' is 0x43 and becomes "43".
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// One answer to a challenge. The answer is hex text, as the decoding expects it.
struct ChallengeCase {
  const char *name;
  std::string challenge;
  std::string answer;
  int answerLength;  // -1: the answer's length
  bool passes;
};

class ChallengeAnswerTest : public ActivePluginFixture, public ::testing::WithParamInterface<ChallengeCase> {};

// The check decodes the answer, fetches the key from the plug-in, deciphers and compares. The
// counts hold for refused rows as well, because the verdict falls after the deciphering.
TEST_P(ChallengeAnswerTest, PassesOnlyWhenTheAnswerDeciphersToTheChallenge) {
  const ChallengeCase &c = GetParam();
  char error[512] = {};
  const int length = c.answerLength < 0 ? static_cast<int>(c.answer.size()) : c.answerLength;

  // The challenge length is passed as 0, and rows still pass: the comparison goes by the
  // challenge's own text up to its zero byte, not by this argument.
  EXPECT_EQ(TheEngine().suppliers.CheckChallengeAnswer(c.challenge.c_str(), 0, c.answer.c_str(), length, error,
                                                       sizeof error),
            c.passes);

  EXPECT_EQ(CryptoDouble_Calls()->decodeLength, length);
  EXPECT_EQ(CryptoDouble_Calls()->decrypt, 1);
  EXPECT_STREQ(CryptoDouble_Calls()->decryptKey, "KEY2");
  // Two hex digits make one byte, so 16 characters leave 8 to decipher, and the empty answer
  // leaves 0.
  EXPECT_EQ(CryptoDouble_Calls()->decryptLength, length / 2) << "the count the decoding left";
  const auto key = PluginCalls(kPluginGetcustCertDetail);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0]->kind, 2);
  EXPECT_EQ(key[0]->size, 64);
  EXPECT_EQ(key[0]->outCleared, 1);
  EXPECT_EQ(key[0]->messageSize, static_cast<int>(sizeof error));
}

// The extra and the missing character show that a common beginning is not enough in either
// direction. With a length of 8, four bytes are decoded, half of the challenge. The "AB" string
// with the zero byte is built with an explicit count, as the literal alone would end at that zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeAnswerTest,
    ::testing::Values(ChallengeCase{"Right", kChallenge, kChallengePem, -1, true},
                      ChallengeCase{"ExtraCharacters", kChallenge, Hex("CHALLNGEX"), -1, false},
                      ChallengeCase{"Shorter", kChallenge, Hex("CHALLNG"), -1, false},
                      ChallengeCase{"OtherBytes", kChallenge, Hex("CHALLNGF"), -1, false},
                      ChallengeCase{"LengthLimitsTheDecoding", kChallenge, kChallengePem, 8, false},
                      // A zero byte in the challenge: it counts as the bytes before it, and so does the
                      // deciphered text.
                      ChallengeCase{"ShortenedChallenge", "AB", Hex("AB"), -1, true},
                      ChallengeCase{"ShortenedChallengeFullAnswer", "AB", Hex(std::string("AB\0DEFGH", 8)), -1,
                                    true},
                      ChallengeCase{"EmptyAnswer", kChallenge, "", -1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Fixes the order: decode, then key, then decipher. When the key cannot be had, the plug-in's own
// text ends up in the caller's error buffer.
TEST_F(ActivePluginFixture, AChallengeAnswerIsNotDecipheredWithoutTheKey) {
  ScriptPlugin(kPluginGetcustCertDetail, 2, 0, nullptr, "no key");
  char error[512] = {};

  EXPECT_FALSE(TheEngine().suppliers.CheckChallengeAnswer(kChallenge, 8, kChallengePem, 16, error, sizeof error));

  EXPECT_EQ(CryptoDouble_Calls()->decrypt, 0) << "no xDecryptData without the key";
  EXPECT_EQ(CryptoDouble_Calls()->decode, 1) << "the answer is decoded first";
  EXPECT_STREQ(error, "no key");
}

// Uses the base fixture, which activates no plug-in. The answer is the right one, so the refusal
// comes from the absent key alone.
TEST_F(CertificateFixture, WithoutAnActivePluginNoChallengeAnswerPasses) {
  ASSERT_FALSE(TheEngine().suppliers.HasActivePlugin());
  char error[512] = {};

  EXPECT_FALSE(TheEngine().suppliers.CheckChallengeAnswer(kChallenge, 8, kChallengePem, 16, error, sizeof error));

  EXPECT_EQ(CryptoDouble_Calls()->decrypt, 0) << "no key, so nothing is deciphered";
  EXPECT_STREQ(error, "");
}

// The crypto double returns a set plain text here, so the meaningless answer "ZZ" can pass. The
// second half adds one trailing space, which must not be trimmed away.
TEST_F(ActivePluginFixture, TheDecipheredTextIsWhatCounts) {
  CryptoDouble_SetPlainText(kChallenge);
  char error[512] = {};
  EXPECT_TRUE(TheEngine().suppliers.CheckChallengeAnswer(kChallenge, 8, "ZZ", 2, error, sizeof error));
  CryptoDouble_SetPlainText("CHALLNGE ");
  EXPECT_FALSE(TheEngine().suppliers.CheckChallengeAnswer(kChallenge, 8, "ZZ", 2, error, sizeof error));
}

// Oversized key and answer together: the 600 hex digits would decode to 300 bytes, and the
// deciphering must be given 256 with a key of 63 characters.
TEST_F(ActivePluginFixture, ChallengeBuffersKeepTheirBounds) {
  ScriptPlugin(kPluginGetcustCertDetail, 2, 1, std::string(100, 'k').c_str());  // 63 fit the key buffer
  const std::string answer = Hex(std::string(300, 'x'));  // 300 bytes; the decode buffer holds 256
  char error[512] = {};

  EXPECT_FALSE(TheEngine().suppliers.CheckChallengeAnswer(kChallenge, 8, answer.c_str(),
                                                          static_cast<int>(answer.size()), error, sizeof error));

  EXPECT_EQ(std::string(CryptoDouble_Calls()->decryptKey), std::string(63, 'k'));
  EXPECT_EQ(CryptoDouble_Calls()->decryptLength, 256);
}

// A challenge buffer larger than the random buffer receives at most its 16 bytes: the eight drawn and
// the zeros behind them.
TEST(MakeChallengeBoundsTest, CopiesNoMoreThanTheRandomBufferHolds) {
  // This test has no fixture, so it resets the double itself to get the drawn bytes 1 to 8.
  CryptoDouble_Reset();
  unsigned char challenge[32];
  // 0xEE differs from both the drawn bytes and the zeros, which makes untouched bytes
  // recognisable.
  std::memset(challenge, 0xEE, sizeof challenge);
  char text[64] = {};

  MakeChallenge(challenge, sizeof challenge, text, sizeof text);

  for (int i = 0; i < 8; ++i) EXPECT_EQ(challenge[i], i + 1) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(challenge[i], 0) << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(challenge[i], 0xEE) << i;
}

// The third random byte zero: the challenge is its first two bytes in every length and comparison,
// while request field 16 carries all eight.
TEST_F(CertificateFixture, AZeroRandomByteShortensTheChallengeButNotItsPrintableForm) {
  const unsigned char bytes[8] = {'A', 'B', 0, 'D', 'E', 'F', 'G', 'H'};
  CryptoDouble_SetRandomBytes(bytes);
  Prepare p;
  p.mode = "1";
  PushPrepare(p);
  Push(LoginAnswer());

  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);

  // The hex form is made from the byte count, so the zero appears as "00" between "4142" and "44".
  EXPECT_EQ(FieldOf(PrepareRequest(), 16), "4142004445464748");
  const auto verify = PluginCalls(kPluginVerifySignData);
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_STREQ(verify[0]->text, "AB");
  EXPECT_EQ(verify[0]->length, 2);

  // In mode 0 the server's answer "AB" is right.
  TransportDouble_Reset();
  // The reset drops the scripted replies too, so the detail and the key are scripted again before
  // the second login.
  PluginDouble_Reset();
  ScriptPlugin(kPluginGetcustCertDetail, 1, 1, "DETAIL");
  ScriptPlugin(kPluginGetcustCertDetail, 2, 1, "KEY2");
  p.mode = "0";
  // "4142" decodes to "AB", the challenge as the comparison sees it.
  p.signature = "4142";
  PushPrepare(p);
  Push(LoginAnswer());
  EXPECT_EQ(Login(Join(HostRequest())), NVX_RESULT_OK);
  // The transport was reset in between, so this counts the second login alone: its login request
  // went out, which means the answer was accepted.
  EXPECT_EQ(CountOf(kOpSendFunctionHooked), 1);
}

}  // namespace
}  // namespace nvx::test::cert
