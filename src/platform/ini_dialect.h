// The project's own INI profile reader, for platforms without the Windows profile API. It answers as
// GetPrivateProfileStringA does on a Chinese Windows (ANSI code page 936), as observed under Wine 8, byte
// for byte, return value included:
// - the file is read as code page 936 characters: a byte 0x81-0xFE and the byte after it are one
//   character (a pair whose second byte is no trail byte reads as '?'; a lead byte before a NUL or at the
//   end reads as '?'), so a line break or '=' right after a lead byte belongs to that character;
// - lines end at LF or CR; blanks (space, tab, VT, FF, ^Z) around a line, a key and a value are trimmed;
// - "[name]" starts a section (the text up to the last ']' on the line, trimmed); lines before the first
//   header form a section named ""; section and key names are compared without regard to ASCII case
//   (other letters exactly); only the first section of a name counts;
// - "key=value" lines (the first '=' splits); a line without '=' is a key without value: never listed,
//   and reading it gives the default; a key starting with ';' is a comment: never listed, but readable;
//   '#' is an ordinary character; a key listed as often as it appears, reading it gives the first value;
// - a value enclosed in one pair of matching double or single quotes loses them (when the buffer holds
//   no more than the value and its closing quote, the last character kept is dropped, as Windows does);
// - a NUL inside a name or value ends it there;
// - a leading UTF-8 byte-order mark is skipped and the rest read as it is (Windows would decode the file
//   as UTF-8, which this reader cannot mirror: Norvessa.ini is GBK without a mark); a UTF-16 file is read
//   as its bytes;
// - a missing or unreadable file reads as an empty one.
// Cuts are made on whole characters, then the text is written back as bytes: when its bytes do not fit
// in size - 1, as many whole characters as fit are written, byte size - 1 becomes NUL and the bytes
// between are left untouched (the result is size - 1), as the Windows API does.
#ifndef NVX_PLATFORM_INI_DIALECT_H
#define NVX_PLATFORM_INI_DIALECT_H

#include <memory>

namespace nvx::ini {

// A file read and parsed once, answered from as often as needed.
struct Profile;

// Reads and parses file; null when it is missing or cannot be read (answers as from a missing file).
std::shared_ptr<const Profile> ReadProfileFile(const char *file);

// ReadProfileString's answer from an already parsed file (null: a missing one).
int ReadProfile(const Profile *profile, const char *section, const char *key, const char *def, char *out,
                int size);

// Same contract as platform::ReadProfileString: with key null, the names of the section's listable keys,
// each ended by a NUL and the list by a second NUL (the last name cut and single-terminated when the list
// does not fit), or def when there are none; otherwise the key's value, or def (trailing blanks dropped,
// quotes removed as from a value) when the key is absent or has no value. A null section gives "".
// Writes nothing when out is null or size < 1. Returns the number of bytes before the final NUL.
int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file);

// The same over a text already in memory (textSize bytes, need not be NUL-terminated), for tests and
// the fuzzer. A null text reads as a missing file.
int ReadProfileText(const char *text, int textSize, const char *section, const char *key, const char *def,
                    char *out, int size);

}  // namespace nvx::ini

#endif  // NVX_PLATFORM_INI_DIALECT_H
