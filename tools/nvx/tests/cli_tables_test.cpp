// nvx's option and exit-code tables against the README's, and what a chain carries from one command to
// the next: the README's tables are the rows' own, so a row changed without its README line fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli.h"

namespace {

// A file that cannot be opened gives an empty string, which the caller has to check.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Markdown table of text that starts with the line header: that line and the '|' lines after it.
std::string TableAt(const std::string &text, const std::string &header) {
  // The newline makes the header match up to its line end, so a table with further columns is not
  // taken for this one.
  const size_t start = text.find(header + "\n");
  if (start == std::string::npos) return "";
  std::istringstream lines(text.substr(start));
  std::string table;
  // The first line that is empty or does not start with '|' ends the table. getline drops the
  // newline, so it is put back to compare equal with the generated Markdown.
  for (std::string line; std::getline(lines, line) && !line.empty() && line[0] == '|';) table += line + "\n";
  return table;
}

TEST(NvxTables, TheReadmeStatesTheRowsOfTheOptionsAndExitCodes) {
  const std::string readme = ReadText(NVX_SOURCE_DIR "/README.md");
  // Stops here when the README cannot be read; otherwise the comparisons below would report
  // misleading table differences.
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(TableAt(readme, "| option | commands | meaning |"), cli::OptionTableMarkdown())
      << "README.md's nvx option table differs from the rows of tools/nvx/cli.cpp; the rows give:\n"
      << cli::OptionTableMarkdown();
  EXPECT_EQ(TableAt(readme, "| exit status | meaning |"), cli::ExitCodeTableMarkdown())
      << "README.md's nvx exit-status table differs from cli::ExitCodes(); the table gives:\n"
      << cli::ExitCodeTableMarkdown();
  const std::string variables = TableAt(readme, "| environment variable | meaning |");
  for (const std::string &name : cli::SecretVariables()) {
    // The bar and backquotes on both sides make the name fill a whole cell, so a longer name that
    // contains it does not count.
    EXPECT_NE(variables.find("| `" + name + "` |"), std::string::npos) << name << " is not in the README's table";
  }
}

TEST(NvxTables, TheHelpPrintsEveryOptionOfACommandAndTheExitCodes) {
  std::string help;
  ASSERT_TRUE(cli::HelpText("relogin", &help));
  // 19 is the length of the expected opening, so this checks that the help starts with it.
  EXPECT_EQ(help.compare(0, 19, "usage: nvx relogin "), 0) << help;
  for (const char *form : {"--new-password-file FILE, --new-password-stdin, NVX_NEW_PASSWORD, --new-password TEXT",
                           "--times N", "--server ADDRESS:PORT", "--answer-size BYTES"}) {
    EXPECT_NE(help.find(form), std::string::npos) << form << " in\n" << help;
  }
  // --html is an option of log, so it must not show up in the help of relogin.
  EXPECT_EQ(help.find("--html FILE"), std::string::npos) << help;
  ASSERT_TRUE(cli::HelpText("doctor", &help));
  EXPECT_NE(help.find(tool::FormatExitCodes(cli::ExitCodes())), std::string::npos) << help;
  EXPECT_NE(help.find("3 when only the server check failed"), std::string::npos) << help;
}

// Parses a command line given as words.
bool Parse(std::vector<std::string> words, cli::Invocation *invocation, std::string *error) {
  // Inserted before the pointers are taken, because the insertion moves the strings. The vector is
  // the function's own copy, so the pointers stay valid throughout the parse.
  words.insert(words.begin(), "nvx");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  std::vector<std::string> warnings;
  return cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), invocation, error, &warnings);
}

TEST(NvxChain, ACommandTakesTheOptionsBeforeItButNotTheReloginCountOrTheNewPassword) {
  const std::string file = ::testing::TempDir() + "nvx_chain_new_password.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before Parse
  // reads it. Its line end must not become part of the password.
  std::ofstream(file) << "the-new-password\n";
  cli::Invocation invocation;
  std::string error;
  ASSERT_TRUE(Parse({"relogin", "--server", "127.0.0.1:7001", "--account", "alice", "--policy", "1", "--password",
                     "pw", "--code", "318272", "--times", "3", "--new-password-file", file, "--timeout", "700", "+",
                     "relogin", "+", "relogin", "--times", "2"},
                    &invocation, &error))
      << error;
  ASSERT_EQ(invocation.commands.size(), 3u);
  const cli::Options &first = invocation.commands[0];
  EXPECT_EQ(first.times, 3);
  EXPECT_EQ(first.newPassword.value, "the-new-password");
  // Neither chained command repeats these options, so the values can only have come from the
  // first.
  for (const cli::Options &chained : {invocation.commands[1], invocation.commands[2]}) {
    EXPECT_EQ(chained.account, "alice");
    EXPECT_EQ(chained.port, 7001);
    EXPECT_EQ(chained.timeoutMs, 700);
    EXPECT_EQ(chained.password.value, "pw");
    EXPECT_EQ(chained.code.value, "318272");
    EXPECT_FALSE(chained.newPassword.given()) << "a chained relogin changed the password again";
  }
  // The second command names no count and gets 1, not the 3 before it; the third gives its own.
  EXPECT_EQ(invocation.commands[1].times, 1);
  EXPECT_EQ(invocation.commands[2].times, 2);
  std::remove(file.c_str());
}

TEST(NvxChain, TheNewPasswordVariableCountsForTheFirstReloginOnly) {
  setenv("NVX_NEW_PASSWORD", "from-the-environment", 1);
  cli::Invocation invocation;
  std::string error;
  const bool parsed = Parse({"relogin", "--server", "127.0.0.1:7001", "--account", "alice", "--policy", "1",
                             "--password", "pw", "--code", "1", "+", "relogin"},
                            &invocation, &error);
  // Unset before the first ASSERT, which would leave the test early and let the variable reach
  // later tests.
  unsetenv("NVX_NEW_PASSWORD");
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(invocation.commands.size(), 2u);
  EXPECT_EQ(invocation.commands[0].newPassword.value, "from-the-environment");
  EXPECT_FALSE(invocation.commands[1].newPassword.given());
}

}  // namespace
