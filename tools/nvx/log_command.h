// nvx log: reads a day's log of the engine and shows its logins and exchanges with named fields, in
// text or JSON, filtered by connection, phase and result; follows a growing log; writes the HTML page.
#ifndef NVX_TOOLS_LOG_COMMAND_H
#define NVX_TOOLS_LOG_COMMAND_H

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "log_records.h"

namespace host {

int RunLog(const cli::Options &o);

// A login with its exchanges (fields numbered and named) and reports, as JSON.
nlohmann::json LoginJson(const Login &login);

// The page of nvx log --html: one self-contained HTML file with a sequence diagram per login, of the last
// maxLogins logins added (the others are counted, and the page says how many it leaves out), so that it
// opens in a browser within seconds whatever the size of the log.
class LogPage {
 public:
  explicit LogPage(int maxLogins) : maxLogins_(maxLogins > 0 ? static_cast<size_t>(maxLogins) : 1) {}
  // Opens the file to write; false when it cannot be.
  bool Open(const std::string &file);
  void Add(const Login &login);
  // Writes the page: the source log's name, its line count and the credentials found in the clear;
  // false when the file cannot be written.
  bool Write(const std::string &source, int lines, int maskedNow);
  int shown() const { return static_cast<int>(logins_.size()); }
  int leftOut() const { return leftOut_; }

 private:
  size_t maxLogins_;
  struct ShownLogin {
    std::string json;  // its JSON, safe inside the page's script element
    std::string row;   // its row of the table shown without JavaScript
  };
  std::deque<ShownLogin> logins_;
  int leftOut_ = 0;
  std::ofstream out_;
};

}  // namespace host

#endif  // NVX_TOOLS_LOG_COMMAND_H
