// nvx log: reads a day's log of the engine and shows its logins and exchanges with named fields, in
// text or JSON, filtered by connection, phase and result; follows a growing log; writes the HTML page.
#ifndef NVX_TOOLS_LOG_COMMAND_H
#define NVX_TOOLS_LOG_COMMAND_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "log_records.h"

namespace host {

int RunLog(const cli::Options &o);

// The logins with their exchanges (fields numbered and named) and reports, as JSON.
nlohmann::json LoginsJson(const std::vector<const Login *> &logins);

// One self-contained HTML page with a sequence diagram per login; false when the file cannot be written.
bool WriteLogPage(const LogReading &reading, const std::string &source, const std::string &file);

}  // namespace host

#endif  // NVX_TOOLS_LOG_COMMAND_H
