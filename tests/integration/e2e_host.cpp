/*
 * Builds the one host that the tests in a process share and gives them helpers for requests,
 * answers and the log. TheHost clears old logs, loads the libraries, binds the transport's
 * operations and only then initialises the engine, so its first log line lands in a fresh file.
 * Log goes through TheHost, so either may be called first.
 */
#include "e2e_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/nvx/host_platform.h"

namespace e2e {

namespace {

// F is deduced from the field that out points to, so the cast follows the declared signature.
template <typename F>
void Bind(void *library, const char *name, F *out) {
  *out = reinterpret_cast<F>(host::FindSymbol(library, name));
  if (*out == nullptr) {
    std::fprintf(stderr, "e2e: the transport lacks %s\n", name);
    std::abort();
  }
}

}  // namespace

Host &TheHost() {
  static Host *h = [] {
    auto *loaded = new Host;
    const std::string folder = host::ExecutableFolder();
    loaded->baseFolder = host::BaseFolder(folder);
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(loaded->baseFolder, ignored)) {
      const std::string name = entry.path().filename().string();
      // The rfind at position 0 is a prefix test; Norvessa.ini fails both conditions and stays.
      if (name.rfind("NVX", 0) == 0 && entry.path().extension() == ".txt") std::filesystem::remove(entry.path(), ignored);
    }
    std::string error;
    if (!host::LoadHostLibraries(folder, &loaded->engine, &loaded->transport, &error)) {
      std::fprintf(stderr, "e2e: %s\n", error.c_str());
      std::abort();
    }
    // This handle is never closed, so the pointers bound from it last for the whole process.
    void *transport = host::OpenLibrary(folder + host::kSeparator + host::kTransportFile, &error);
    Bind(transport, "SendRequest", &loaded->SendRequest);
    Bind(transport, "SendRequestHooked", &loaded->SendRequestHooked);
    Bind(transport, "SendFunction", &loaded->SendFunction);
    Bind(transport, "SendFunctionHooked", &loaded->SendFunctionHooked);
    Bind(transport, "GetErrorText", &loaded->GetErrorText);
    loaded->engine.InitInstance(nullptr);
    return loaded;
  }();
  return *h;
}

host::DayLog &Log() {
  static host::DayLog log(TheHost().baseFolder);
  return log;
}

std::string Request(const TestAccount &account, int serial) { return Request(account.name, account.password, serial); }

// The two empty fields after the serial are 5 and 6, which puts the password in field 7.
std::string Request(const std::string &account, const std::string &password, int serial) {
  return "E2E|" + account + "|e2e|5001|" + std::to_string(serial) + "|||" + password + "|";
}

// Indexes count from 0: in "a|b|c", index 1 moves start to 2, finds the next bar at 3 and returns
// "b". The last field needs no closing bar.
std::string Field(const std::string &record, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = record.find('|', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = record.find('|', start);
  return record.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

GuardedBuffer::GuardedBuffer(int size) : size_(size), bytes_(static_cast<size_t>(size + kGuard), kGuardByte) {
  std::memset(bytes_.data(), 0, static_cast<size_t>(size));
}

std::string GuardedBuffer::Text() const {
  // The bound keeps an unterminated answer from running on into the guard bytes.
  return std::string(bytes_.data(), strnlen(bytes_.data(), static_cast<size_t>(size_)));
}

bool GuardedBuffer::GuardIntact() const {
  for (size_t i = static_cast<size_t>(size_); i < bytes_.size(); ++i) {
    if (bytes_[i] != kGuardByte) return false;
  }
  return true;
}

std::vector<std::string> LogLinesContaining(const std::string &needle) {
  std::vector<std::string> found;
  for (const auto &line : Log().AllLines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace e2e
