// The accounts file as nvx-sim reads it at start: every bad line refused with its number and the reason,
// and the columns of a good file read as written.
#include <gtest/gtest.h>

#include <string>

#include "accounts.h"
#include "exchange_log.h"

namespace sim {
namespace {

// An accounts text that LoadText must refuse, with the exact message expected.
struct BadFile {
  const char *name;
  const char *text;
  const char *error;  // what LoadText says
};

// Messages are compared whole, so new wording or another column in LoadText's list has to be
// repeated here. Line numbers include comments and empty lines: in "# accounts\n\n|pw\n" the bad
// line is number 3.
TEST(AccountsFile, EveryBadLineIsRefusedWithItsNumber) {
  const BadFile cases[] = {
      {"no password", "a|\n", "line 1: an account needs a name and a password"},
      {"no name", "# accounts\n\n|pw\n", "line 3: an account needs a name and a password"},
      {"duplicate account", "a|p\nb|p\n\na|q\n", "line 4: account a appears twice (first on line 1)"},
      {"misspelt column", "a|p|1|2|mdoe=1\n",
       "line 1: unknown column 'mdoe' (the columns are mode, cert, server, client, fault)"},
      {"column without '='", "a|p|||mode\n", "line 1: expected key=value, got 'mode'"},
      {"column without a key", "a|p|||=1\n", "line 1: expected key=value, got '=1'"},
      {"column without a value", "ok|p\na|p|||fault=\n", "line 2: column fault has no value"},
      {"column given twice", "a|p|||mode=1|mode=2\n", "line 1: column mode given twice"},
      {"mode out of its list", "a|p|||mode=3\n", "line 1: mode is 0, 1 or 2, not '3'"},
      {"mode with a suffix", "a|p|||mode=1x\n", "line 1: mode is 0, 1 or 2, not '1x'"},
      {"cert out of its list", "a|p|||mode=1|cert=kown\n", "line 1: cert is one of known, upload, revoked, not 'kown'"},
      {"server out of its list", "a|p|||mode=1|server=yes\n",
       "line 1: server is one of present, download, none, not 'yes'"},
      {"fault out of its list", "a|p|||mode=1|fault=all\n",
       "line 1: fault is one of proof, envelope, code, cert-text, foreign-cert, not 'all'"},
      {"client that is no file name", "a|p|||mode=1|client=../x\n",
       "line 1: client is 1 to 64 of A-Z a-z 0-9 . _ -, not '../x'"},
      {"CR LF line ends keep their numbers", "a|p\r\nb|p|||mdoe=1\r\n",
       "line 2: unknown column 'mdoe' (the columns are mode, cert, server, client, fault)"},
  };
  for (const BadFile &c : cases) {
    // A new book and error text for each case, so accounts and messages of one cannot affect the
    // next.
    AccountBook book;
    std::string error;
    EXPECT_FALSE(book.LoadText(c.text, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(AccountsFile, AGoodFileIsReadAsWritten) {
  AccountBook book;
  std::string error;
  // One text covers a comment, a CR LF ending, an empty line and a closing bar after the last
  // column. Alice stops at the phone; bob leaves code and phone empty and adds key=value columns.
  ASSERT_TRUE(book.LoadText("# a comment\nalice|pw-1|111111|13800000001\r\n\nbob|pw-2|||mode=2|cert=upload|\n", &error))
      << error;
  ASSERT_EQ(book.Size(), 2u);
  const Account *alice = book.Find("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->line, 2);
  EXPECT_EQ(alice->typedCode, "111111");
  // Also shows that the CR of the line end does not become part of the last column.
  EXPECT_EQ(alice->phone, "13800000001");
  // Her line has no mode column, unlike bob's.
  EXPECT_FALSE(alice->certificateLogin);
  const Account *bob = book.Find("bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->securityMode, 2);
  EXPECT_EQ(bob->certState, "upload");
  // Bob's line has no client column, so his account name stands in for it.
  EXPECT_EQ(bob->clientName, "bob");
  // Compares pointers: the very account Find returned, although alice comes earlier in the file.
  EXPECT_EQ(book.FirstCertificateAccount(), bob);
  EXPECT_EQ(book.Find("carol"), nullptr);
}

TEST(AccountsFile, ALoadErrorNamesTheFile) {
  AccountBook book;
  std::string error;
  // Relies on this path not existing. The message carries the path and no line number.
  EXPECT_FALSE(book.Load("/nonexistent/accounts.txt", &error));
  EXPECT_EQ(error, "cannot read /nonexistent/accounts.txt");
}

// One exchange as sent and as the log shows it.
struct Masking {
  const char *name;
  const char *request;
  const char *answer;
  const char *loggedRequest;
  const char *loggedAnswer;
};

// A masked value becomes six stars whatever its length, so "pw" and "123456" look alike and the
// log does not give the length away; an empty one stays empty. Field 18 is masked when it holds a
// code, but kept when method 2 in field 19 makes it a signature. A record without a closing bar is
// logged without one, which Parse followed by Text would not preserve.
TEST(ExchangeLog, CredentialsAreMaskedAndTheLayoutKept) {
  const Masking cases[] = {
      {"code login", "T|al|s|5001|1|||pw||||3|||2|1|||123456|1||app|", "NVX|5001|2|Y|0|ok||||||||||||||||||||||||||||||||||TOKEN|",
       "T|al|s|5001|1|||******||||3|||2|1|||******|1||app|",
       "NVX|5001|2|Y|0|ok||||||||||||||||||||||||||||||||||******|"},
      {"SMS re-login with its token, unterminated last field", "T|al|s|5001|1|||pw||||3|||9|1|||654321|3||app|TOKEN",
       "NVX|5001|9|Y|0|ok|", "T|al|s|5001|1|||******||||3|||9|1|||******|3||app|******",
       "NVX|5001|9|Y|0|ok|"},
      {"pre-login: no code, answer kept", "T|al|s|5001|1|||pw||||3|||1|1|||||3|", "NVX|5001|1|Y|0|code sent|138****0001|300|",
       "T|al|s|5001|1|||******||||3|||1|1|||||3|", "NVX|5001|1|Y|0|code sent|138****0001|300|"},
      {"empty password stays empty", "T|al|s|5001|1|||||||3|||1|2|abc|SN=1|", "NVX|5001|1|N|3|x|",
       "T|al|s|5001|1|||||||3|||1|2|abc|SN=1|", "NVX|5001|1|N|3|x|"},
      {"certificate phase 2 keeps its signature", "T|al|s|5001|1|||||||3|||2|1|||SIG##2##|2||app|A,1,,R|",
       "NVX|5001|2|Y|0|ok|", "T|al|s|5001|1|||||||3|||2|1|||SIG##2##|2||app|A,1,,R|", "NVX|5001|2|Y|0|ok|"},
      {"password change", "T|al|s|5002|1|||old|new|", "NVX|5002||Y|0|password changed|", "T|al|s|5002|1|||******|******|",
       "NVX|5002||Y|0|password changed|"},
      {"short record", "T|al|s|5001", "NVX|5001||N|1|unknown phase ''|", "T|al|s|5001", "NVX|5001||N|1|unknown phase ''|"},
  };
  for (const Masking &c : cases) {
    EXPECT_EQ(MaskedRequest(c.request), c.loggedRequest) << c.name;
    // The answer is masked with the original request beside it, not the masked one.
    EXPECT_EQ(MaskedAnswer(c.request, c.answer), c.loggedAnswer) << c.name;
  }
}

TEST(ExchangeLog, ControlBytesAreEscapedSoNoLineCanBeForged) {
  EXPECT_EQ(Escaped("a|b|"), "a|b|");
  // Each line break becomes a backslash and a letter, so the whole text stays on one log line.
  EXPECT_EQ(Escaped("x\r\nstopped\n"), "x\\r\\nstopped\\n");
  // Six bytes: 01, tab, 7F, a backslash, B0 and A1. The backslash is doubled to tell it from the
  // start of an escape; the two bytes above 7F pass unchanged.
  EXPECT_EQ(Escaped(std::string("\x01\t\x7f\\\xb0\xa1", 6)), "\\x01\\t\\x7F\\\\\xb0\xa1");
  // The length is given because a string built from the literal alone would end at the NUL and be
  // empty.
  EXPECT_EQ(Escaped(std::string("\0", 1)), "\\x00");
}

}  // namespace
}  // namespace sim
