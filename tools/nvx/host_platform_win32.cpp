// Host platform on Windows: GetModuleFileNameA, LoadLibraryA, code page conversion, the console.
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "host_platform.h"

namespace host {

const char kSeparator = '\\';
const char *const kProgramSuffix = ".exe";
const char *const kTransportFile = "VUVuravE.dll";
const char *const kCryptoFile = "xSafeEngine.dll";
const char *const kEngineFile = "qvNorvessa.dll";

std::string ExecutableFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // On failure n is 0, so the path is empty, no backslash is found and the result is ".".
  std::string full(path, n);
  const size_t slash = full.rfind('\\');
  return slash == std::string::npos ? "." : full.substr(0, slash);
}

void *OpenLibrary(const std::string &path, std::string *error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) *error = path + ": LoadLibrary error " + std::to_string(GetLastError());
  return reinterpret_cast<void *>(library);
}

void *FindSymbol(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

const bool kHasOrdinals = true;
void *FindOrdinal(void *library, int ordinal) {
  // GetProcAddress takes an ordinal in place of the name pointer when the high bits are zero,
  // hence the cast through ULONG_PTR.
  return reinterpret_cast<void *>(
      GetProcAddress(reinterpret_cast<HMODULE>(library), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
}

std::string GbkToUtf8(const std::string &gbk) {
  // MultiByteToWideChar rejects a length of 0, so empty text is returned before the call.
  if (gbk.empty()) return gbk;
  // Both conversions run twice, first to learn the size and then to fill the string. Lengths are
  // passed explicitly, so no terminating zero is counted. A two-byte Chinese character becomes one
  // UTF-16 unit and then three UTF-8 bytes.
  const int wide = MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (wide <= 0) return gbk;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), &w[0], wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
  return out;
}

bool StdinIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode fails on a pipe or a file, which is what tells them from a console.
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ReadHiddenLine(std::string *line) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = GetConsoleMode(in, &saved) != 0;
  // Clears just the echo flag, so line editing works as before. Redirected input has no console
  // mode and is read as it is.
  if (console) SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const bool got = static_cast<bool>(std::getline(std::cin, *line));
  if (console) {
    // The saved mode is put back whether or not a line was read; otherwise the console would stay
    // without echo after nvx ends.
    SetConsoleMode(in, saved);
    std::fputc('\n', stderr);
  }
  // Removes the carriage return that can remain before the line feed in redirected input.
  if (got && !line->empty() && line->back() == '\r') line->pop_back();
  return got;
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace host
