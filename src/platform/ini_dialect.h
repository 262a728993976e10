// The project's own INI profile reader, for platforms without the Windows profile API. It answers as
// GetPrivateProfileStringA does (observed under Wine 8): section names compared without regard to ASCII
// case, only the first section of a name counts; "key=value" lines with blanks around key and value
// trimmed and one pair of enclosing double or single quotes removed from the value; lines starting with
// ';' and lines without '=' ignored; a key listed as often as it appears, reading it gives the first
// value; LF or CR LF line ends; a leading UTF-8 byte-order mark skipped; a missing file or section gives
// nothing.
#ifndef NVX_PLATFORM_INI_DIALECT_H
#define NVX_PLATFORM_INI_DIALECT_H

namespace nvx::ini {

// Same contract as platform::ReadProfileString.
int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file);

// The same over a text already in memory (size bytes), for tests and the fuzzer.
int ReadProfileText(const char *text, int textSize, const char *section, const char *key, const char *def,
                    char *out, int size);

}  // namespace nvx::ini

#endif  // NVX_PLATFORM_INI_DIALECT_H
