#include "load_accounts.h"

#include "record_fields.h"
#include "tool_conventions.h"

namespace load {

bool ReadAccounts(const std::string &path, std::vector<Account> *accounts, std::string *why) {
  std::string text;
  if (!tool::ReadWholeFile(path, &text)) {
    *why = "cannot read the accounts file " + path;
    return false;
  }
  for (std::string line : tool::SplitRecord(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = tool::SplitRecord(line, '|');
    Account a;
    a.name = f.size() > 0 ? f[0] : "";
    a.password = f.size() > 1 ? f[1] : "";
    a.code = f.size() > 2 ? f[2] : "";
    a.phone = f.size() > 3 ? f[3] : "";
    for (size_t i = 4; i < f.size(); ++i) a.certificate = a.certificate || f[i].rfind("mode=", 0) == 0;
    if (!a.name.empty()) accounts->push_back(a);
  }
  return true;
}

std::vector<Account> AccountsFor(const std::vector<Account> &accounts, const std::string &method) {
  std::vector<Account> fit;
  for (const Account &a : accounts) {
    if ((method == "code" && !a.code.empty()) || (method == "sms" && !a.phone.empty()) ||
        (method == "cert" && a.certificate)) {
      fit.push_back(a);
    }
  }
  return fit;
}

}  // namespace load
