// What a host needs of its operating system: its own folder, loading libraries at run time, and turning
// the engine's GBK texts into the terminal's UTF-8. Implemented by host_platform_posix.cpp and
// host_platform_win32.cpp.
#ifndef NVX_TOOLS_HOST_PLATFORM_H
#define NVX_TOOLS_HOST_PLATFORM_H

#include <string>
#include <vector>

namespace host {

// The path separator ('\' on Windows, '/' elsewhere).
extern const char kSeparator;
// The file name ending of a program (".exe" on Windows, "" elsewhere).
extern const char *const kProgramSuffix;

// File names of the libraries beside the host, in the order a host loads them: the transport and the
// crypto library first (the engine finds them already loaded), the engine last.
extern const char *const kTransportFile;
extern const char *const kCryptoFile;
extern const char *const kEngineFile;

// The folder that holds the running executable, without a trailing separator.
std::string ExecutableFolder();

// Loads a library by full path; null with the system's reason in *error.
void *OpenLibrary(const std::string &path, std::string *error);
// The address of an exported name, or null.
void *FindSymbol(void *library, const char *name);

// The address of an export by ordinal (Windows); null where the platform has no ordinals.
void *FindOrdinal(void *library, int ordinal);
// True where libraries export by ordinal (Windows).
extern const bool kHasOrdinals;

// GBK (code page 936) bytes as UTF-8; bytes that are no GBK character come out as '?'.
std::string GbkToUtf8(const std::string &gbk);

// True when standard input is a terminal.
bool StdinIsTerminal();
// Reads one line from the terminal without echoing it (line end removed). False at end of input.
bool ReadHiddenLine(std::string *line);
// Sleeps for ms milliseconds.
void SleepMs(int ms);

}  // namespace host

#endif  // NVX_TOOLS_HOST_PLATFORM_H
