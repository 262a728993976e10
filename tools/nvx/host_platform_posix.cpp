// Host platform on POSIX systems: /proc/self/exe, dlopen, iconv, termios.
#include <dlfcn.h>
#include <iconv.h>
#include <limits.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "host_platform.h"

namespace host {

const char kSeparator = '/';
const char *const kProgramSuffix = "";
const char *const kTransportFile = "libVUVuravE.so";
const char *const kCryptoFile = "libxSafeEngine.so";
const char *const kEngineFile = "libqvNorvessa.so";

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.rfind('/');
  // /opt/nvx/nvx gives /opt/nvx. If the link cannot be read, the current folder "." is used above.
  return slash == std::string::npos ? "." : full.substr(0, slash);
}

void *OpenLibrary(const std::string &path, std::string *error) {
  // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at their first call.
  // RTLD_LOCAL keeps the library's symbols out of the global scope.
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    *error = why != nullptr ? why : path;
  }
  return library;
}

void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }

const bool kHasOrdinals = false;
void *FindOrdinal(void *, int) { return nullptr; }

// Converts in pieces of up to 1024 output bytes, so the text can have any length. If iconv offers
// no GBK converter, the bytes come back unchanged.
std::string GbkToUtf8(const std::string &gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string out;
  char buffer[1024];
  char *in = const_cast<char *>(gbk.data());
  size_t inLeft = gbk.size();
  while (inLeft > 0) {
    char *o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, sizeof buffer - oLeft);
    // An error alone does not mean a bad byte, since a full buffer also ends a pass with -1. Only
    // a pass that produced nothing is stuck: for 'A' followed by a bad byte, the first pass yields
    // A and the second adds the '?'.
    if (rc == static_cast<size_t>(-1) && oLeft == sizeof buffer) {
      // A byte that starts no GBK character (or a character cut at the end): show it as '?'.
      out += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadHiddenLine(std::string *line) {
  termios saved;
  // Fails when input is a pipe or a file; the line is then read without touching any settings.
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed either, so the cursor is moved on here, on stderr to keep
    // stdout free for results.
    std::fputc('\n', stderr);
  }
  if (got && !line->empty() && line->back() == '\r') line->pop_back();
  return got;
}

void SleepMs(int ms) {
  // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part has to stay below one second.
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace host
