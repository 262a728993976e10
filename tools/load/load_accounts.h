// nvx-sim's accounts file as nvx-load reads it: name|password|code|phone|key=value..., one per line, '#'
// comments; and which accounts fit a login method.
#ifndef NVX_TOOLS_LOAD_ACCOUNTS_H
#define NVX_TOOLS_LOAD_ACCOUNTS_H

#include <string>
#include <vector>

namespace load {

struct Account {
  std::string name, password, code, phone;
  bool certificate = false;  // it has a mode= column
};

bool ReadAccounts(const std::string &path, std::vector<Account> *accounts, std::string *why);

// The accounts fit for method (code: a typed code; sms: a phone; cert: a mode column), in file order.
std::vector<Account> AccountsFor(const std::vector<Account> &accounts, const std::string &method);

}  // namespace load

#endif  // NVX_TOOLS_LOAD_ACCOUNTS_H
