// The SHA-256 of bytes in hex, from the platform's own cryptography (OpenSSL's libcrypto on Linux,
// CNG's BCrypt on Win32): the plug-in file in the report's header, and the short hash that stands for a
// secret (a key text) in a report line. Implemented by file_digest_posix.cpp and file_digest_win32.cpp.
#ifndef NVX_TOOLS_PLUGIN_CHECK_FILE_DIGEST_H
#define NVX_TOOLS_PLUGIN_CHECK_FILE_DIGEST_H

#include <string>

namespace plugincheck {

// 64 lowercase hex digits; "" when the digest cannot be made.
std::string Sha256Hex(const std::string &bytes);

// The platform the checker was built for, as the header names it ("linux-x86_64", "win32-i386").
extern const char kPlatformName[];

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_FILE_DIGEST_H
