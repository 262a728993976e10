#include "accounts.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "record.h"

namespace sim {

const char *const kCertStates[] = {"known", "upload", "revoked", nullptr};
const char *const kServerCertStates[] = {"present", "download", "none", nullptr};
const char *const kCertificateFaults[] = {"proof", "envelope", "code", "cert-text", "foreign-cert", nullptr};
const char *const kAccountColumns[] = {"mode", "cert", "server", "client", "fault", nullptr};

namespace {

bool OneOf(const std::string &value, const char *const *list) {
  for (; *list != nullptr; ++list) {
    if (value == *list) return true;
  }
  return false;
}

std::string Choices(const char *const *list) {
  std::string text;
  for (; *list != nullptr; ++list) text += (text.empty() ? "" : ", ") + std::string(*list);
  return text;
}

// A client name names files of the PKI folder: 1 to 64 of A-Z a-z 0-9 . _ -, not starting with '.'.
bool SafeFileName(const std::string &name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The certificate columns of an account, checked, with their defaults; false with the reason.
bool ReadCertificateColumns(Account *a, std::string *why) {
  const auto value = [a](const char *key, const char *fallback) {
    const auto it = a->options.find(key);
    return it == a->options.end() ? std::string(fallback) : it->second;
  };
  a->certificateLogin = a->options.count("mode") != 0;
  const std::string mode = value("mode", "0");
  if (mode != "0" && mode != "1" && mode != "2") {
    *why = "mode is 0, 1 or 2, not '" + mode + "'";
    return false;
  }
  a->certState = value("cert", kCertStates[0]);
  a->serverCert = value("server", kServerCertStates[0]);
  a->clientName = value("client", a->name.c_str());
  a->certFault = value("fault", "");
  if (!OneOf(a->certState, kCertStates)) {
    *why = "cert is one of " + Choices(kCertStates) + ", not '" + a->certState + "'";
  } else if (!OneOf(a->serverCert, kServerCertStates)) {
    *why = "server is one of " + Choices(kServerCertStates) + ", not '" + a->serverCert + "'";
  } else if (!a->certFault.empty() && !OneOf(a->certFault, kCertificateFaults)) {
    *why = "fault is one of " + Choices(kCertificateFaults) + ", not '" + a->certFault + "'";
  } else if (!SafeFileName(a->clientName)) {
    *why = "client is 1 to 64 of A-Z a-z 0-9 . _ -, not '" + a->clientName + "'";
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool AccountBook::Load(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (LoadText(text.str(), error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool AccountBook::LoadText(const std::string &text, std::string *error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const auto refuse = [&](const std::string &why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const Record r = Record::Parse(line);
    auto a = std::make_unique<Account>();
    a->line = number;
    a->name = r.Get(0);
    a->password = r.Get(1);
    a->typedCode = r.Get(2);
    a->phone = r.Get(3);
    if (a->name.empty() || a->password.empty()) return refuse("an account needs a name and a password");
    const auto earlier = byName_.find(a->name);
    if (earlier != byName_.end()) {
      return refuse("account " + a->name + " appears twice (first on line " + std::to_string(earlier->second->line) + ")");
    }
    for (int i = 4; i < r.Count(); ++i) {
      const std::string &option = r.Get(i);
      if (option.empty()) continue;
      const size_t eq = option.find('=');
      if (eq == std::string::npos || eq == 0) return refuse("expected key=value, got '" + option + "'");
      const std::string key = option.substr(0, eq);
      const std::string value = option.substr(eq + 1);
      if (!OneOf(key, kAccountColumns)) {
        return refuse("unknown column '" + key + "' (the columns are " + Choices(kAccountColumns) + ")");
      }
      if (value.empty()) return refuse("column " + key + " has no value");
      if (!a->options.emplace(key, value).second) return refuse("column " + key + " given twice");
    }
    if (a->options.count("mode") != 0) a->securityMode = std::atoi(a->options["mode"].c_str());
    std::string why;
    if (!ReadCertificateColumns(a.get(), &why)) return refuse(why);
    byName_.emplace(a->name, a.get());
    accounts_.push_back(std::move(a));
  }
  return true;
}

Account *AccountBook::Find(const std::string &name) {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

const Account *AccountBook::FirstCertificateAccount() const {
  for (const auto &a : accounts_) {
    if (a->certificateLogin) return a.get();
  }
  return nullptr;
}

}  // namespace sim
