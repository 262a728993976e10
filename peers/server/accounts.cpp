#include "accounts.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "record.h"

namespace sim {

bool AccountBook::Load(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return LoadText(text.str(), error);
}

bool AccountBook::LoadText(const std::string &text, std::string *error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const Record r = Record::Parse(line);
    Account a;
    a.name = r.Get(0);
    a.password = r.Get(1);
    a.typedCode = r.Get(2);
    a.phone = r.Get(3);
    if (a.name.empty() || a.password.empty()) {
      *error = "line " + std::to_string(number) + ": an account needs a name and a password";
      return false;
    }
    if (Find(a.name) != nullptr) {
      *error = "line " + std::to_string(number) + ": account " + a.name + " appears twice";
      return false;
    }
    for (int i = 4; i < r.Count(); ++i) {
      const std::string &option = r.Get(i);
      if (option.empty()) continue;
      const size_t eq = option.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "line " + std::to_string(number) + ": expected key=value, got '" + option + "'";
        return false;
      }
      a.options[option.substr(0, eq)] = option.substr(eq + 1);
    }
    if (a.options.count("mode") != 0) a.securityMode = std::atoi(a.options["mode"].c_str());
    if (a.options.count("cert") != 0) a.certState = a.options["cert"];
    accounts_.push_back(a);
  }
  return true;
}

Account *AccountBook::Find(const std::string &name) {
  for (auto &a : accounts_) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace sim
