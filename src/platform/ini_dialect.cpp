// The INI profile reader of ini_dialect.h. It works in two stages, as the Windows API does: the answer is
// built on characters (the "wide" stage: names, values and cuts counted in characters), then written out
// as bytes into the caller's buffer (the "narrow" stage). Texts between the stages are kept as normalised
// bytes: every character re-encoded (invalid pairs as '?'), so that a byte 0x81-0xFE always starts a
// two-byte character and character boundaries are found by walking forward.
#include "ini_dialect.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gbk.h"

namespace nvx::ini {
namespace {

using Text = std::string;  // normalised bytes (see above); may hold NULs only inside a key list

using gbk::IsLeadByte;
using gbk::IsTrailByte;
bool IsBlank(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b == 0x1A;
}
bool IsLineBreak(unsigned char b) { return b == '\n' || b == '\r'; }

// Bytes taken by the source character at p (before end).
int SourceCharSize(const unsigned char *p, const unsigned char *end) {
  return IsLeadByte(p[0]) && end - p >= 2 && p[1] != 0 ? 2 : 1;
}

// Bytes of the source character at p (before end) and its normalised form appended to out.
int TakeChar(const unsigned char *p, const unsigned char *end, Text *out) {
  if (IsLeadByte(p[0])) {
    if (end - p >= 2 && p[1] != 0) {
      if (IsTrailByte(p[1])) {
        out->push_back(static_cast<char>(p[0]));
        out->push_back(static_cast<char>(p[1]));
      } else {
        out->push_back('?');
      }
      return 2;
    }
    out->push_back('?');
    return 1;
  }
  out->push_back(static_cast<char>(p[0]));
  return 1;
}

// Bytes taken by the normalised character at position pos of text.
int CharSize(const Text &text, size_t pos) {
  return IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

int CharCount(const Text &text) {
  int count = 0;
  for (size_t pos = 0; pos < text.size(); pos += CharSize(text, pos)) ++count;
  return count;
}

// The first n characters of text (all of it when shorter).
Text FirstChars(const Text &text, int n) {
  size_t pos = 0;
  for (int i = 0; i < n && pos < text.size(); ++i) pos += CharSize(text, pos);
  return text.substr(0, pos);
}

Text DropLastChar(const Text &text) {
  size_t last = 0;
  for (size_t pos = 0; pos < text.size(); pos += CharSize(text, pos)) last = pos;
  return text.substr(0, last);
}

// A caller's text as the API sees it: its characters up to the first NUL; a lead byte right before the
// NUL is dropped (the caller's texts are converted otherwise than the file's).
Text Normalise(const char *text) {
  Text out;
  if (text == nullptr) return out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p;
  while (*end != 0) ++end;
  while (p < end) {
    if (IsLeadByte(*p) && end - p < 2) break;
    p += TakeChar(p, end, &out);
  }
  return out;
}

// Text up to its first NUL: a stored name or value ends there.
Text UpToNul(const Text &text, size_t begin, size_t end) {
  Text out = text.substr(begin, end - begin);
  const size_t nul = out.find('\0');
  if (nul != Text::npos) out.resize(nul);
  return out;
}

// Blanks trimmed at both ends: [begin, end) of text narrowed.
void Trim(const Text &text, size_t *begin, size_t *end) {
  size_t first = *begin;
  while (first < *end && IsBlank(static_cast<unsigned char>(text[first]))) ++first;
  size_t last = first;  // end of the last character that is no blank
  for (size_t pos = first; pos < *end; pos += CharSize(text, pos)) {
    if (!IsBlank(static_cast<unsigned char>(text[pos]))) last = pos + CharSize(text, pos);
  }
  *begin = first;
  *end = last;
}

Text Trimmed(const Text &text) {
  size_t begin = 0, end = text.size();
  Trim(text, &begin, &end);
  return text.substr(begin, end - begin);
}

unsigned char FoldAscii(unsigned char b) { return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b; }

// Names compared as Windows compares them here: ASCII letters without regard to case, all else exactly.
bool SameName(const Text &a, const Text &b) {
  if (a.size() != b.size()) return false;
  for (size_t pos = 0; pos < a.size();) {
    const int n = CharSize(a, pos);
    if (n == 2) {
      if (a[pos] != b[pos] || a[pos + 1] != b[pos + 1]) return false;
    } else if (FoldAscii(static_cast<unsigned char>(a[pos])) != FoldAscii(static_cast<unsigned char>(b[pos]))) {
      return false;
    }
    pos += n;
  }
  return true;
}

struct Entry {
  Text name;     // up to its first NUL
  Text value;
  bool hasValue;
  bool noName;   // nothing at all before the '='
};

// One line of the file: a section header, a key line, or nothing (blank).
enum class LineKind { kBlank, kSection, kKey };

// Reads the line that starts at p; leaves p at the start of the next line. Only classifies the line when
// full is false (enough to find section headers while outside the wanted section).
LineKind ReadLine(const unsigned char *&p, const unsigned char *end, bool full, Text *sectionName, Entry *entry,
                  Text *work) {
  while (p < end && IsBlank(*p)) ++p;  // blanks are single bytes: no character starts inside them
  if (p >= end || IsLineBreak(*p)) {
    if (p < end) ++p;
    return LineKind::kBlank;
  }
  const bool header = (*p == '[');
  if (!header && !full) {
    while (p < end && !IsLineBreak(*p)) p += SourceCharSize(p, end);
    if (p < end) ++p;
    return LineKind::kKey;
  }
  work->clear();
  while (p < end && !IsLineBreak(*p)) p += TakeChar(p, end, work);
  if (p < end) ++p;
  const Text &line = *work;
  size_t begin = 0, stop = line.size();
  Trim(line, &begin, &stop);
  if (header) {
    size_t bracket = Text::npos;
    for (size_t pos = begin; pos < stop; pos += CharSize(line, pos)) {
      if (line[pos] == ']') bracket = pos;
    }
    if (bracket != Text::npos) {
      size_t nameBegin = begin + 1, nameEnd = bracket;
      Trim(line, &nameBegin, &nameEnd);
      *sectionName = UpToNul(line, nameBegin, nameEnd);
      return LineKind::kSection;
    }
    if (!full) return LineKind::kKey;
  }
  size_t equals = Text::npos;
  for (size_t pos = begin; pos < stop; pos += CharSize(line, pos)) {
    if (line[pos] == '=') {
      equals = pos;
      break;
    }
  }
  if (equals == Text::npos) {
    entry->name = UpToNul(line, begin, stop);
    entry->value.clear();
    entry->hasValue = false;
    entry->noName = false;
  } else {
    size_t nameEnd = equals, valueBegin = equals + 1, valueEnd = stop;
    size_t nameBegin = begin;
    Trim(line, &nameBegin, &nameEnd);
    Trim(line, &valueBegin, &valueEnd);
    entry->name = UpToNul(line, nameBegin, nameEnd);
    entry->value = UpToNul(line, valueBegin, valueEnd);
    entry->hasValue = true;
    entry->noName = (nameBegin == nameEnd);
  }
  return LineKind::kKey;
}

}  // namespace

// A file read once: its sections in file order (the first is the unnamed one of the lines before any
// header), each with the keys it offers. A line with nothing before its '=' makes no key when the key
// before it in the section has an empty name (Windows keeps such lines only as separators).
struct Profile {
  struct Section {
    Text name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections;
};

namespace {

std::shared_ptr<const Profile> Parse(const unsigned char *data, size_t size) {
  auto profile = std::make_shared<Profile>();
  profile->sections.emplace_back();
  const unsigned char *p = data;
  const unsigned char *end = data + size;
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  bool afterEmptyName = false;
  Text name, work;
  Entry entry;
  while (p < end) {
    switch (ReadLine(p, end, true, &name, &entry, &work)) {
      case LineKind::kSection:
        profile->sections.push_back(Profile::Section{name, {}});
        afterEmptyName = false;
        break;
      case LineKind::kKey:
        if (entry.noName && afterEmptyName) break;
        afterEmptyName = entry.name.empty();
        profile->sections.back().entries.push_back(entry);
        break;
      case LineKind::kBlank:
        break;
    }
  }
  return profile;
}

// Calls visit(entry) for each key of the first section whose name is the same as section, in file order,
// until visit returns false. Only the first section of a name counts.
template <typename Visit>
void ForEachKey(const Profile &profile, const Text &section, Visit visit) {
  for (const Profile::Section &candidate : profile.sections) {
    if (!SameName(candidate.name, section)) continue;
    for (const Entry &entry : candidate.entries) {
      if (!visit(entry)) return;
    }
    return;
  }
}

// A value or default copied into a buffer of len characters, losing one pair of enclosing quotes.
Text CopyEntry(Text value, int len) {
  bool quoted = false;
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    quoted = true;
    value.erase(0, 1);
  }
  Text copy = FirstChars(value, len - 1);
  if (quoted && len >= CharCount(value) && !copy.empty()) copy = DropLastChar(copy);
  return copy;
}

// The narrow stage: the first chars characters of wide written into out as bytes.
int WriteOut(const Text &wide, int chars, char *out, int size) {
  if (chars <= 0) {
    out[0] = '\0';
    return 0;
  }
  int written = 0;
  size_t pos = 0;
  for (int i = 0; i < chars && pos < wide.size(); ++i) {
    const int n = CharSize(wide, pos);
    if (written + n > size - 1) {
      out[size - 1] = '\0';
      return size - 1;
    }
    for (int k = 0; k < n; ++k) out[written + k] = wide[pos + k];
    written += n;
    pos += n;
  }
  out[written] = '\0';
  return written;
}

// The key list of the wide stage: names cut to fit len characters, each with its NUL.
int KeyList(const Profile &profile, const Text &section, int len, Text *wide) {
  const int whole = len;
  bool first = true;
  bool firstEmpty = false;
  ForEachKey(profile, section, [&](const Entry &entry) {
    if (len <= 2) return false;
    if (entry.name.empty() && !entry.hasValue) return true;  // an empty line in effect
    if (!entry.name.empty() && entry.name[0] == ';') return true;  // a comment
    if (!entry.hasValue) return true;
    const Text name = FirstChars(entry.name, len - 2);
    if (first) firstEmpty = name.empty();
    first = false;
    wide->append(name);
    wide->push_back('\0');
    len -= CharCount(name) + 1;
    return len >= 2;
  });
  if (first || firstEmpty) return -1;  // nothing listed: the caller gives the default
  return len <= 1 ? whole - 2 : whole - len;
}

// The answer from profile, or as from a missing file when profile is null.
int Answer(const Profile *profile, const char *section, const char *key, const char *def, char *out,
           int size_out) {
  const bool fileRead = profile != nullptr;
  if (out == nullptr || size_out < 1) return 0;
  Text wide;
  int chars = 0;
  if (section == nullptr) {
    out[0] = '\0';
    return 0;
  }
  if (key == nullptr) {
    chars = fileRead ? KeyList(*profile, Normalise(section), size_out, &wide) : -1;
    if (chars < 0) {
      wide = FirstChars(Normalise(def), size_out - 1);
      chars = CharCount(wide);
    }
    return WriteOut(wide, chars, out, size_out);
  }
  Text fallback = Normalise(def);
  while (fallback.size() > 1 && fallback.back() == ' ') fallback.pop_back();
  const Text *found = nullptr;
  Entry match;
  if (fileRead) {
    const Text wanted = Trimmed(Normalise(key));
    ForEachKey(*profile, Trimmed(Normalise(section)), [&](const Entry &entry) {
      if (!SameName(entry.name, wanted)) return true;
      if (entry.hasValue) {
        match = entry;
        found = &match.value;
      }
      return false;
    });
  }
  wide = CopyEntry(found != nullptr ? *found : fallback, size_out);
  return WriteOut(wide, CharCount(wide), out, size_out);
}

}  // namespace

std::shared_ptr<const Profile> ReadProfileFile(const char *file) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  std::FILE *f = std::fopen(file, "rb");
  if (f == nullptr) return nullptr;
  std::vector<unsigned char> bytes;
  unsigned char chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return nullptr;
  return Parse(bytes.data(), bytes.size());
}

int ReadProfile(const Profile *profile, const char *section, const char *key, const char *def, char *out,
                int size) {
  return Answer(profile, section, key, def, out, size);
}

int ReadProfileString(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file) {
  // Only the file's bytes are needed when there is somewhere to answer.
  const std::shared_ptr<const Profile> profile = out != nullptr && size >= 1 ? ReadProfileFile(file) : nullptr;
  return Answer(profile.get(), section, key, def, out, size);
}

int ReadProfileText(const char *text, int textSize, const char *section, const char *key, const char *def,
                    char *out, int size) {
  const bool present = text != nullptr && textSize >= 0;
  std::shared_ptr<const Profile> profile;
  if (present) profile = Parse(reinterpret_cast<const unsigned char *>(text), static_cast<size_t>(textSize));
  return Answer(profile.get(), section, key, def, out, size);
}

}  // namespace nvx::ini
