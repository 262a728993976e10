// The fit rule of the plug-in's four sized outputs, through NVX_Login: a text fits when a NUL lies within
// its buffer, whatever size the plug-in leaves in the int it was given. One table: output (client
// certificate, opened envelope, signature, sealed envelope) x text length (short, size - 1, size - 2, no
// NUL within the buffer) x size value left (as given, the text's length, beyond the buffer). A text that
// fits its buffer may still be refused by the record it goes into (a signature of 1022 characters has no
// room in the signature record), and then for that reason alone, whatever the size value.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "certificate_test_fixture.h"

namespace nvx::test::cert {
namespace {

#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "certificate_transfer_test.texts_gbk.inc"
#undef NVX_TEXT

enum class Output { kCertificate, kOpened, kSignature, kSealed };
enum class Length { kShort, kSizeLess1, kSizeLess2, kNoNul };
enum class SizeLeft { kAsGiven, kTheLength, kBeyond };

const char *Name(Output o) {
  switch (o) {
    case Output::kCertificate: return "Certificate";
    case Output::kOpened: return "OpenedEnvelope";
    case Output::kSignature: return "Signature";
    case Output::kSealed: return "SealedEnvelope";
  }
  return "";
}
const char *Name(Length l) {
  switch (l) {
    case Length::kShort: return "Short";
    case Length::kSizeLess1: return "SizeLess1";
    case Length::kSizeLess2: return "SizeLess2";
    case Length::kNoNul: return "NoNul";
  }
  return "";
}
const char *Name(SizeLeft s) {
  switch (s) {
    case SizeLeft::kAsGiven: return "SizeAsGiven";
    case SizeLeft::kTheLength: return "SizeTheLength";
    case SizeLeft::kBeyond: return "SizeBeyond";
  }
  return "";
}

using FitCase = std::tuple<Output, Length, SizeLeft>;

class OutputFitTest : public CertificateFixture, public ::testing::WithParamInterface<FitCase> {
 protected:
  static int BufferSize(Output o) { return o == Output::kCertificate ? 2048 : 1024; }

  // The text the plug-in writes (for the no-NUL case: what it repeats to fill the buffer).
  static std::string Text(Output o, Length l) {
    const int size = BufferSize(o);
    const int length = l == Length::kShort ? 96 : (l == Length::kSizeLess1 ? size - 1 : size - 2);
    // The opened envelope begins with the code of the crypto double's random int.
    const std::string head = o == Output::kOpened ? "12345678" : "";
    if (l == Length::kNoNul) return head.empty() ? "T" : head;
    std::string text = head;
    for (int i = static_cast<int>(head.size()); i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
  }

  void Script(Output o, const std::string &text, Length l, SizeLeft s) {
    PluginAnswer answer = AnswerOf(1, text.c_str());
    answer.fillOut = l == Length::kNoNul;
    answer.hasReportedSize = s != SizeLeft::kTheLength;
    answer.reportedSize = s == SizeLeft::kAsGiven ? BufferSize(o) : 5000;
    const int entry = o == Output::kCertificate ? kPluginUpTransCertificate
                      : o == Output::kSignature ? kPluginSignData
                                                : kPluginEnvelope;
    const int kind = o == Output::kOpened ? 2 : (o == Output::kSealed ? 1 : 0);
    PluginDouble_SetAnswerFull(kAppId, entry, kind, &answer);
  }
};

TEST_P(OutputFitTest, FitsByItsNulAlone) {
  const auto [output, length, sizeLeft] = GetParam();
  const std::string text = Text(output, length);
  Script(output, text, length, sizeLeft);
  Prepare p;
  p.mode = output == Output::kOpened || output == Output::kSealed ? "2" : "1";
  if (output == Output::kCertificate) p.clientStatus = "0";
  PushPrepare(p);
  if (output == Output::kCertificate) {
    for (int i = 0; i < 16; ++i) Push(TransferAnswer("Y"));
  }
  Push(LoginAnswer());

  const int result = Login(Join(HostRequest()));

  const bool noNul = length == Length::kNoNul;
  switch (output) {
    case Output::kCertificate: {
      if (noNul) {
        EXPECT_EQ(result, NVX_RESULT_FAILED);
        EXPECT_EQ(std::string(response), Message(kUploadFailed, kCertificateTooLong));
        EXPECT_EQ(CountOf(kOpSendFunction), 0) << "nothing of the certificate is sent";
        return;
      }
      EXPECT_EQ(result, NVX_RESULT_OK) << response;
      const auto sends = CallsOf(kOpSendFunction);
      const size_t pieces = (text.size() + 127) / 128;
      ASSERT_EQ(sends.size(), pieces);
      std::string sent;
      for (const TransportCall *send : sends) {
        EXPECT_EQ(FieldOf(send->request, 10), std::to_string(pieces));
        sent += FieldOf(send->request, 12);
      }
      EXPECT_EQ(sent, text) << "uploaded whole";
      return;
    }
    case Output::kOpened: {
      const auto sends = CallsOf(kOpSendFunctionHooked);
      ASSERT_EQ(sends.size(), 1u);
      if (noNul) {
        EXPECT_NE(result, NVX_RESULT_OK);
        EXPECT_STREQ(sends[0]->hookOut, "") << "no cut payload";
        EXPECT_STREQ(TheEngine().context.returnedCode, "") << "the code is not taken";
        bool reported = false;
        for (const std::string &line : CapturedLog()) {
          reported = reported || line == "[NVX]" + Message(kOpenFailed, kOpenedTooLong);
        }
        EXPECT_TRUE(reported) << "a failed opening";
        return;
      }
      EXPECT_EQ(result, NVX_RESULT_OK) << response;
      EXPECT_EQ(std::string(sends[0]->hookOut), text.substr(8)) << "the whole payload";
      return;
    }
    case Output::kSignature:
    case Output::kSealed: {
      const bool signature = output == Output::kSignature;
      if (length == Length::kShort) {
        EXPECT_EQ(result, NVX_RESULT_OK) << response;
        EXPECT_EQ(FieldOf(Phase2Request(), 18), signature ? text + "##2##" : "SIG#" + text + "#2#8#");
        return;
      }
      EXPECT_EQ(result, NVX_RESULT_FAILED);
      EXPECT_EQ(CountOf(kOpSendFunctionHooked), 0) << "no login phase";
      // Without a NUL the text went beyond its buffer; with one it fitted, but the record has no room.
      const char *detail = signature ? (noNul ? kSignatureBeyondBuffer : kSignatureTooLong)
                                     : (noNul ? kEnvelopeBeyondBuffer : kEnvelopeTooLong);
      EXPECT_EQ(std::string(response), Message(signature ? kSignFailed : kSealFailed, detail));
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFitTest,
    ::testing::Combine(::testing::Values(Output::kCertificate, Output::kOpened, Output::kSignature,
                                         Output::kSealed),
                       ::testing::Values(Length::kShort, Length::kSizeLess1, Length::kSizeLess2, Length::kNoNul),
                       ::testing::Values(SizeLeft::kAsGiven, SizeLeft::kTheLength, SizeLeft::kBeyond)),
    [](const auto &info) {
      return std::string(Name(std::get<0>(info.param))) + Name(std::get<1>(info.param)) +
             Name(std::get<2>(info.param));
    });

}  // namespace
}  // namespace nvx::test::cert
