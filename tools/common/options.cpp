#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace tool {

namespace {

// The column at which help lines start their text.
constexpr size_t kHelpColumn = 26;

}  // namespace

bool ReadNumber(const std::string &text, long long low, long long high, long long *number) {
  const size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (text.size() == digits || text.size() - digits > 18) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || value < low || value > high) return false;
  *number = value;
  return true;
}

bool CommandTakes(const char *commands, const std::string &command) {
  if (commands == nullptr) return true;
  const std::string list = std::string(" ") + commands + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

std::string OptionHelpLine(const char *name, const char *valueName, const char *help) {
  std::string line = std::string("  ") + name;
  if (valueName != nullptr && *valueName != '\0') line += std::string(" ") + valueName;
  line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                         : "\n" + std::string(kHelpColumn, ' ');
  return line + help + "\n";
}

std::string SecretForms(const char *name, const char *environment) {
  std::string forms = std::string(name) + "-file FILE, " + name + "-stdin, ";
  if (environment != nullptr && *environment != '\0') forms += std::string(environment) + ", ";
  return forms + name + " TEXT";
}

namespace {

bool FirstLine(std::istream &in, std::string *line) {
  if (!std::getline(in, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

bool ReadSecretFile(const std::string &path, std::string *secret) {
  if (path == "-") return ReadSecretLine(secret);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // An empty file is an empty secret, not an unreadable one.
  if (!FirstLine(in, secret)) secret->clear();
  return true;
}

bool ReadSecretLine(std::string *secret) { return FirstLine(std::cin, secret); }

std::string SecretArgumentWarning(const char *name) {
  return std::string("warning: ") + name +
         " puts the secret where every user of this machine can see it (the process list); use " + name +
         "-file FILE, " + name + "-stdin, the environment or the prompt";
}

std::string UnknownOptionError(const std::string &arg) { return "unknown option " + arg + " (see --help)"; }

std::string NotForCommandError(const char *name, const std::string &command) {
  return std::string(name) + " is not an option of " + command + " (see --help)";
}

std::string MissingValueError(const char *name, const char *valueName) {
  return std::string(name) + " needs a value (" + name + " " + valueName + ")";
}

std::string FlagValueError(const char *name) { return std::string(name) + " takes no value"; }

std::string NumberRangeError(const char *name, long long low, long long high, const std::string &text) {
  return std::string(name) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
         ", not '" + text + "'";
}

}  // namespace tool
