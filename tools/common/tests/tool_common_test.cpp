// The tools' shared pieces: terminal escaping, the record splitter, options as data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "options.h"
#include "record_fields.h"
#include "terminal_text.h"
#include "tool_conventions.h"

namespace {

struct EscapeCase {
  const char *name;
  std::string in;
  std::string out;
};

TEST(EscapeForTerminal, ShowsEveryControlAsAnEscape) {
  const std::vector<EscapeCase> cases = {
      {"plain text unchanged", "OK|1|\xE9\xAA\x8C\xE8\xAF\x81|a\\b", "OK|1|\xE9\xAA\x8C\xE8\xAF\x81|a\\b"},
      {"empty", "", ""},
      {"retitle and clear", "\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {"line breaks and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"C1 CSI as UTF-8", "x\xC2\x9B" "2J", "x\\u009B2J"},
      {"C1 range ends at U+009F", "\xC2\x9F\xC2\xA0", "\\u009F\xC2\xA0"},
      {"lone C1 byte", "x\x9B" "2J", "x\\x9B2J"},
      {"GBK bytes that are not UTF-8", "\xC3\xFB", "\\xC3\\xFB"},
      {"cut sequence at the end", "ab\xE9\xAA", "ab\\xE9\\xAA"},
      {"overlong form", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const EscapeCase &c : cases) EXPECT_EQ(tool::EscapeForTerminal(c.in), c.out) << c.name;
}

struct SplitCase {
  std::string record;
  std::vector<std::string> fields;
};

TEST(SplitRecord, CountsFieldsAsTheEngineReadsThem) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"|", {""}},
      {"a", {"a"}},
      {"a|b", {"a", "b"}},
      {"a|b|", {"a", "b"}},
      {"a||", {"a", ""}},
      {"a||b", {"a", "", "b"}},
      {"||", {"", ""}},
  };
  for (const SplitCase &c : cases) EXPECT_EQ(tool::SplitRecord(c.record), c.fields) << "'" << c.record << "'";
  EXPECT_EQ(tool::SplitRecord("a,b,", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tool::JoinRecord({"NVX", "", "5001"}), "NVX||5001|");
}

struct Settings {
  std::string server;
  int port = 7001;
  bool json = false;
  std::vector<std::string> preload;
  std::string mode;
  std::string secret;
  tool::SecretForm secretForm = tool::SecretForm::kArgument;
};

std::vector<tool::OptionRow<Settings>> Rows() {
  using tool::ValueKind;
  return {
      {"--server", ValueKind::kText, "ADDRESS", "the server", tool::Store(&Settings::server)},
      {"--port", ValueKind::kNumber, "N", "the port", tool::Store(&Settings::port), 1, 65535},
      {"--json", ValueKind::kFlag, "", "JSON output", tool::Store(&Settings::json), 0, 0, "login doctor"},
      {"--preload", ValueKind::kText, "LIB", "a library loaded first", tool::Append(&Settings::preload)},
      {"--mode", ValueKind::kText, "MODE", "code or cert",
       [](Settings *s, const tool::OptionValue &v, std::string *error) {
         if (v.text != "code" && v.text != "cert") {
           *error = "--mode takes code or cert, not '" + v.text + "'";
           return false;
         }
         s->mode = v.text;
         return true;
       }},
      {"--password", ValueKind::kSecret, "TEXT", "the password",
       [](Settings *s, const tool::OptionValue &v, std::string *) {
         s->secret = v.text;
         s->secretForm = v.form;
         return true;
       },
       0, 0, nullptr, "APP_PASSWORD"},
  };
}

struct ParseCase {
  const char *name;
  std::vector<std::string> args;
  std::string command;
  std::string error;  // "" when the arguments are accepted
};

TEST(ParseOptions, RefusesWithAMessageNamingTheOptionOrValue) {
  const std::vector<ParseCase> cases = {
      {"accepted", {"--server", "127.0.0.1", "--port=7002", "--json"}, "login", ""},
      {"unknown", {"--serve", "x"}, "", "unknown option --serve (see --help)"},
      {"missing value", {"--server"}, "", "--server needs a value (--server ADDRESS)"},
      {"number out of range", {"--port", "65536"}, "", "--port takes a number from 1 to 65535, not '65536'"},
      {"number with a sign", {"--port", "+80"}, "", "--port takes a number from 1 to 65535, not '+80'"},
      {"number with a suffix", {"--port", "80x"}, "", "--port takes a number from 1 to 65535, not '80x'"},
      {"empty number", {"--port="}, "", "--port takes a number from 1 to 65535, not ''"},
      {"flag given a value", {"--json=yes"}, "", "--json takes no value"},
      {"not for the command", {"--json"}, "policies", "--json is not an option of policies (see --help)"},
      {"the row's own check", {"--mode", "sms"}, "", "--mode takes code or cert, not 'sms'"},
      {"secret file without a file", {"--password-file"}, "", "--password-file needs a value (--password-file FILE)"},
      {"secret from stdin given a value", {"--password-stdin=x"}, "", "--password-stdin takes no value"},
      {"no -file form of a plain option", {"--server-file", "x"}, "", "unknown option --server-file (see --help)"},
  };
  for (const ParseCase &c : cases) {
    Settings settings;
    std::vector<std::string> operands;
    std::string error;
    const bool ok = tool::ParseOptions(Rows(), c.args, &settings, &operands, &error, c.command);
    EXPECT_EQ(ok, c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ParseOptions, StoresValuesAndKeepsOperandsInOrder) {
  Settings settings;
  std::vector<std::string> operands;
  std::string error;
  ASSERT_TRUE(tool::ParseOptions(Rows(),
                                 {"first", "--port", "1", "--preload", "a", "--preload=b", "second", "--", "--json"},
                                 &settings, &operands, &error));
  EXPECT_EQ(settings.port, 1);
  EXPECT_EQ(settings.preload, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(settings.json) << "an option after -- is an operand";
  EXPECT_EQ(operands, (std::vector<std::string>{"first", "second", "--json"}));
}

TEST(ParseOptions, ASecretInEachOfItsForms) {
  struct Form {
    std::vector<std::string> args;
    tool::SecretForm form;
    std::string text;
  };
  const std::vector<Form> forms = {
      {{"--password", "pw"}, tool::SecretForm::kArgument, "pw"},
      {{"--password=pw"}, tool::SecretForm::kArgument, "pw"},
      {{"--password-file", "pw.txt"}, tool::SecretForm::kFile, "pw.txt"},
      {{"--password-file=pw.txt"}, tool::SecretForm::kFile, "pw.txt"},
      {{"--password-stdin"}, tool::SecretForm::kStdin, ""},
  };
  for (const Form &f : forms) {
    Settings settings;
    std::vector<std::string> operands;
    std::string error;
    ASSERT_TRUE(tool::ParseOptions(Rows(), f.args, &settings, &operands, &error)) << f.args[0] << ": " << error;
    EXPECT_EQ(settings.secretForm, f.form) << f.args[0];
    EXPECT_EQ(settings.secret, f.text) << f.args[0];
    EXPECT_TRUE(operands.empty());
  }
  EXPECT_EQ(tool::SecretArgumentWarning("--password"),
            "warning: --password puts the secret where every user of this machine can see it (the process list);"
            " use --password-file FILE, --password-stdin, the environment or the prompt");
}

TEST(ReadSecretFile, FirstLineWithoutItsEnd) {
  const std::string path = ::testing::TempDir() + "tool_common_secret.txt";
  struct Case {
    std::string bytes;
    std::string secret;
  };
  for (const Case &c : std::vector<Case>{{"pw\r\nsecond\n", "pw"}, {"pw", "pw"}, {"", ""}, {"\n", ""}}) {
    {
      std::ofstream out(path, std::ios::binary);
      out << c.bytes;
    }
    std::string secret = "unchanged";
    EXPECT_TRUE(tool::ReadSecretFile(path, &secret));
    EXPECT_EQ(secret, c.secret) << "'" << c.bytes << "'";
  }
  std::remove(path.c_str());
  std::string secret;
  EXPECT_FALSE(tool::ReadSecretFile(path, &secret));
}

TEST(FormatOptionHelp, OneLinePerRowTheCommandTakes) {
  EXPECT_EQ(tool::FormatOptionHelp(Rows(), "policies"),
            "  --server ADDRESS        the server\n"
            "  --port N                the port\n"
            "  --preload LIB           a library loaded first\n"
            "  --mode MODE             code or cert\n"
            "  --password-file FILE, --password-stdin, APP_PASSWORD, --password TEXT\n"
            "                          the password\n");
  EXPECT_NE(tool::FormatOptionHelp(Rows(), "login").find("  --json                  JSON output\n"), std::string::npos);
  EXPECT_EQ(tool::OptionHelpLine("--a-very-long-option-name", "VALUE", "help"),
            "  --a-very-long-option-name VALUE\n                          help\n");
}

TEST(ToolConventions, VersionAndExitCodes) {
  EXPECT_EQ(tool::VersionLine("nvx-sim"), "nvx-sim 1.1.2012.0718");
  EXPECT_EQ(tool::FormatExitCodes({{0, "success"}, {tool::kExitUsageError, "usage error"}}),
            "Exit status:\n  0  success\n  2  usage error\n");
}

}  // namespace
