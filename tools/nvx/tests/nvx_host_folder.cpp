/*
 * Builds a temporary folder with a runnable nvx in it and runs nvx there through the shell. The
 * other methods work on paths relative to that folder, whose name is fixed at construction, and
 * the destructor deletes it. A run passes its input and output through .stdin, .stdout and .stderr
 * in the folder; the next run overwrites them, so one folder serves one run at a time.
 */
#include "nvx_host_folder.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nvxtest {

namespace fs = std::filesystem;

namespace {

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

HostFolder::HostFolder(const std::string &ini, bool noBaseFolder) {
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/nvx-cli-XXXXXX";
  const char *made = mkdtemp(pattern);
  path_ = made != nullptr ? made : "/tmp/nvx-cli-failed";
  for (const char *f : {"nvx", "libVUVuravE.so", "libxSafeEngine.so", "libqvNorvessa.so"}) {
    fs::copy_file(fs::path(NVX_HOST_DIR) / f, fs::path(path_) / f, fs::copy_options::overwrite_existing);
  }
  if (!noBaseFolder) {
    fs::create_directories(base());
    if (!ini.empty()) Write("NVXdll/Norvessa.ini", ini);
  }
}

HostFolder::~HostFolder() {
  // With an error_code, remove_all reports a failure instead of throwing, which would end the
  // process from a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void HostFolder::Write(const std::string &relative, const std::string &bytes) const {
  const fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void HostFolder::Remove(const std::string &relative) const {
  // A path that does not exist is no error, and files and whole folders go the same way.
  std::error_code ec;
  fs::remove_all(fs::path(path_) / relative, ec);
}

void HostFolder::Copy(const std::string &from, const std::string &relative) const {
  const fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  fs::copy_file(from, p, fs::copy_options::overwrite_existing);
}

Outcome HostFolder::Nvx(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env,
                    const std::string &stdinText) const {
  // Written even when empty, so that nvx reads an end of file and not the test runner's own input.
  Write(".stdin", stdinText);
  std::string command = "cd " + Quote(path_) + " && env -i PATH=/usr/bin:/bin";
  for (const auto &[name, value] : env) command += " " + Quote(name + "=" + value);
  command += " ./nvx";
  for (const std::string &a : args) command += " " + Quote(a);
  command += " <.stdin >.stdout 2>.stderr";
  const int status = std::system(command.c_str());
  Outcome run;
  // std::system gives a wait status, not an exit code: on Linux exit 5 arrives as 1280.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(path_ + "/.stdout");
  run.err = ReadFile(path_ + "/.stderr");
  return run;
}

}  // namespace nvxtest
