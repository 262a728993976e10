// The INI profile reader of ini_dialect.h. It works in two stages, as the Windows API does: the answer is
// built on characters (the "wide" stage: names, values and cuts counted in characters), then written out
// as bytes into the caller's buffer (the "narrow" stage). Texts between the stages are kept as normalised
// bytes: every character re-encoded (invalid pairs as '?'), so that a byte 0x81-0xFE always starts a
// two-byte character and character boundaries are found by walking forward.
//
// A file is parsed once into a Profile that keeps its bytes: a line whose characters are all valid (by far
// the most) is its own normalised form, and its names and values are views of the file's bytes; only a
// line with an invalid pair is normalised into text of its own. The first section of each name gets a
// hash index of its keys, so a lookup costs the same in a section of ten keys and of ten thousand.
#include "ini_dialect.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gbk.h"

namespace nvx::ini {
namespace {

using Text = std::string;  // normalised bytes (see above); may hold NULs only inside a key list
using View = std::string_view;  // a part of normalised bytes

using gbk::IsLeadByte;
using gbk::IsTrailByte;
bool IsBlank(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b == 0x1A;
}
bool IsLineBreak(unsigned char b) { return b == '\n' || b == '\r'; }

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
int CharSize(View text, size_t pos) {
  return IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

int CharCount(View text) {
  int count = 0;
  for (size_t pos = 0; pos < text.size(); pos += CharSize(text, pos)) ++count;
  return count;
}

// The first n characters of text (all of it when shorter).
// The bytes of the first n characters of text (all of it when shorter).
size_t FirstCharsBytes(View text, int n) {
  if (n >= 0 && text.size() <= static_cast<size_t>(n)) return text.size();  // no fewer bytes than characters
  size_t pos = 0;
  for (int i = 0; i < n && pos < text.size(); ++i) pos += CharSize(text, pos);
  return pos;
}
Text FirstChars(View text, int n) { return Text(text.substr(0, FirstCharsBytes(text, n))); }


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

// A caller's text as Normalise gives it: a view of the text itself when it holds no lead byte (then
// normalising changes nothing), otherwise its normalised form kept in storage.
View CallerText(const char *text, Text *storage) {
  if (text == nullptr) return View();
  size_t n = 0;
  bool plain = true;
  for (; text[n] != '\0'; ++n) plain = plain && !IsLeadByte(static_cast<unsigned char>(text[n]));
  if (plain) return View(text, n);
  *storage = Normalise(text);
  return *storage;
}

// Text up to its first NUL: a stored name or value ends there.
View UpToNul(View text, size_t begin, size_t end) {
  View out = text.substr(begin, end - begin);
  const size_t nul = out.find('\0');
  if (nul != View::npos) out = out.substr(0, nul);
  return out;
}

// Blanks trimmed at both ends: [begin, end) of text narrowed. Blanks are single bytes below 0x40, so
// never a byte of a two-byte character: the end is trimmed backwards byte by byte.
void Trim(View text, size_t *begin, size_t *end) {
  size_t first = *begin;
  while (first < *end && IsBlank(static_cast<unsigned char>(text[first]))) ++first;
  size_t last = *end;
  while (last > first && IsBlank(static_cast<unsigned char>(text[last - 1]))) --last;
  *begin = first;
  *end = last;
}

View Trimmed(View text) {
  size_t begin = 0, end = text.size();
  Trim(text, &begin, &end);
  return text.substr(begin, end - begin);
}

unsigned char FoldAscii(unsigned char b) { return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b; }

// Names compared as Windows compares them here: ASCII letters without regard to case, all else exactly.
bool SameName(View a, View b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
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

// A hash that names SameName takes as the same share: ASCII letters folded, two-byte characters as
// they stand, over the first 32 bytes and the length.
uint32_t NameHash(View name) {
  uint32_t hash = 2166136261u ^ static_cast<uint32_t>(name.size());
  const size_t stop = name.size() < 32 ? name.size() : 32;
  for (size_t pos = 0; pos < stop; ++pos) {
    const unsigned char b = static_cast<unsigned char>(name[pos]);
    if (IsLeadByte(b) && pos + 1 < name.size()) {
      hash = (hash ^ b) * 16777619u;
      hash = (hash ^ static_cast<unsigned char>(name[++pos])) * 16777619u;
    } else {
      hash = (hash ^ FoldAscii(b)) * 16777619u;
    }
  }
  return hash;
}

struct Entry {
  View name;  // up to its first NUL
  View value;
  bool hasValue;
  bool noName;  // nothing at all before the '='
};

// One line of the file: a section header, a key line, or nothing (blank).
enum class LineKind { kBlank, kSection, kKey };

// Reads the line that starts at p (before end) in its normalised form: a view of the file's bytes when
// all its characters are valid, otherwise text of its own added to store. Leaves p at the start of the
// next line.
LineKind ReadLine(const unsigned char *&p, const unsigned char *end, std::deque<Text> *store,
                  View *sectionName, Entry *entry) {
  while (p < end && IsBlank(*p)) ++p;  // blanks are single bytes: no character starts inside them
  if (p >= end || IsLineBreak(*p)) {
    if (p < end) ++p;
    return LineKind::kBlank;
  }
  const unsigned char *const first = p;
  // One pass finds the line's end and, for a line that needs no normalising, where its first '=' and
  // last ']' stand (bytes at character starts) and whether it holds a NUL.
  bool valid = true;
  bool nulSeen = false;
  const unsigned char *equalsAt = nullptr;
  const unsigned char *bracketAt = nullptr;
  for (;;) {
    while (p < end && *p < 0x81 && !IsLineBreak(*p)) {
      if (*p == '=' && equalsAt == nullptr) equalsAt = p;
      if (*p == ']') bracketAt = p;
      nulSeen = nulSeen || *p == 0;
      ++p;
    }
    if (p >= end || IsLineBreak(*p)) break;
    if (!IsLeadByte(*p)) {
      ++p;
    } else if (end - p >= 2 && p[1] != 0) {
      valid = valid && IsTrailByte(p[1]);  // a pair takes the byte after its lead, a line break too
      p += 2;
    } else {
      valid = false;
      ++p;
    }
  }
  View line(reinterpret_cast<const char *>(first), static_cast<size_t>(p - first));
  size_t equals = equalsAt != nullptr ? static_cast<size_t>(equalsAt - first) : View::npos;
  size_t bracket = bracketAt != nullptr ? static_cast<size_t>(bracketAt - first) : View::npos;
  if (!valid) {
    Text &normalised = store->emplace_back();
    for (const unsigned char *c = first; c < p;) c += TakeChar(c, end, &normalised);
    line = normalised;
    equals = View::npos;
    bracket = View::npos;
    for (size_t pos = 0; pos < line.size(); pos += CharSize(line, pos)) {
      if (line[pos] == '=' && equals == View::npos) equals = pos;
      if (line[pos] == ']') bracket = pos;
      nulSeen = nulSeen || line[pos] == '\0';
    }
  }
  if (p < end) ++p;
  size_t begin = 0, stop = line.size();
  Trim(line, &begin, &stop);
  // A name or value ends at its first NUL; a line without one needs no search for it.
  const bool nul = nulSeen;
  const auto part = [nul, line](size_t from, size_t to) {
    return nul ? UpToNul(line, from, to) : line.substr(from, to - from);
  };
  if (line[0] == '[' && bracket != View::npos) {
    size_t nameBegin = begin + 1, nameEnd = bracket;
    Trim(line, &nameBegin, &nameEnd);
    *sectionName = part(nameBegin, nameEnd);
    return LineKind::kSection;
  }
  if (equals == View::npos) {
    entry->name = part(begin, stop);
    entry->value = View();
    entry->hasValue = false;
    entry->noName = false;
  } else {
    size_t nameEnd = equals, valueBegin = equals + 1, valueEnd = stop;
    size_t nameBegin = begin;
    Trim(line, &nameBegin, &nameEnd);
    Trim(line, &valueBegin, &valueEnd);
    entry->name = part(nameBegin, nameEnd);
    entry->value = part(valueBegin, valueEnd);
    entry->hasValue = true;
    entry->noName = (nameBegin == nameEnd);
  }
  return LineKind::kKey;
}

// An open-addressing table of positions in a list of names: slot values are position + 1 (0 is empty),
// and a name is entered only where no same name is (so the first in the list wins).
class NameIndex {
 public:
  template <typename NameAt>
  void Build(size_t count, NameAt nameAt) {
    size_t capacity = 8;
    while (capacity < 2 * count) capacity *= 2;
    slots_.assign(capacity, 0);
    for (size_t i = 0; i < count; ++i) {
      const View name = nameAt(i);
      for (size_t slot = NameHash(name) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
        if (slots_[slot] == 0) {
          slots_[slot] = static_cast<uint32_t>(i + 1);
          break;
        }
        if (SameName(nameAt(slots_[slot] - 1), name)) break;
      }
    }
  }
  // The position of the first name the same as name, or -1.
  template <typename NameAt>
  long Find(View name, NameAt nameAt) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = NameHash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if (SameName(nameAt(slots_[slot] - 1), name)) return static_cast<long>(slots_[slot] - 1);
    }
    return -1;
  }

 private:
  std::vector<uint32_t> slots_;
};

}  // namespace

// A file read once: its bytes, its sections in file order (the first is the unnamed one of the lines
// before any header), each with the keys it offers, and the indexes of the first section of each name and
// of its keys. A line with nothing before its '=' makes no key when the key before it in the section has
// an empty name (Windows keeps such lines only as separators).
struct Profile {
  struct Section {
    View name;
    std::vector<Entry> entries;
    NameIndex keys;  // built for the first section of each name only
  };
  std::string bytes;         // the file; names and values are views of it or of store
  std::deque<Text> store;    // lines that needed normalising
  std::vector<Section> sections;
  NameIndex firstSections;
  mutable bool asked_ = false;  // see FindForKey
  mutable Text lastSectionText_;
  mutable const Section *lastSection_ = nullptr;

  // The first section of the name, or null.
  const Section *Find(View name) const {
    const long at = firstSections.Find(name, [this](size_t i) { return sections[i].name; });
    return at < 0 ? nullptr : &sections[static_cast<size_t>(at)];
  }
  // Find for a caller's section text (a key's section): the last one asked for is remembered with its
  // answer, as a section's keys are read one after another. (So a Profile answers one caller at a time,
  // as the platform's one cached profile does.)
  const Section *FindForKey(const char *text) const {
    if (!asked_ || lastSectionText_ != text) {
      Text storage;
      lastSection_ = Find(Trimmed(CallerText(text, &storage)));
      lastSectionText_ = text;
      asked_ = true;
    }
    return lastSection_;
  }
  // The first entry of the name in section, or null.
  static const Entry *FindKey(const Section &section, View name) {
    const long at = section.keys.Find(name, [&section](size_t i) { return section.entries[i].name; });
    return at < 0 ? nullptr : &section.entries[static_cast<size_t>(at)];
  }
};

namespace {

std::shared_ptr<const Profile> Parse(std::string bytes) {
  auto profile = std::make_shared<Profile>();
  profile->bytes = std::move(bytes);
  profile->sections.emplace_back();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(profile->bytes.data());
  const unsigned char *end = p + profile->bytes.size();
  if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  bool afterEmptyName = false;
  View name;
  Entry entry{};
  while (p < end) {
    switch (ReadLine(p, end, &profile->store, &name, &entry)) {
      case LineKind::kSection:
        profile->sections.emplace_back();
        profile->sections.back().name = name;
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
  std::vector<Profile::Section> &sections = profile->sections;
  profile->firstSections.Build(sections.size(), [&sections](size_t i) { return sections[i].name; });
  for (size_t i = 0; i < sections.size(); ++i) {
    if (profile->Find(sections[i].name) != &sections[i]) continue;  // a later section of a name counts not
    const std::vector<Entry> &entries = sections[i].entries;
    sections[i].keys.Build(entries.size(), [&entries](size_t k) { return entries[k].name; });
  }
  return profile;
}

// Calls visit(entry) for each key of the first section whose name is the same as section, in file order,
// until visit returns false. Only the first section of a name counts.
template <typename Visit>
void ForEachKey(const Profile &profile, View section, Visit visit) {
  const Profile::Section *found = profile.Find(section);
  if (found == nullptr) return;
  for (const Entry &entry : found->entries) {
    if (!visit(entry)) return;
  }
}

// A value or default copied into a buffer of len characters, losing one pair of enclosing quotes.
// (A part of value, which it views.)
View CopyEntry(View value, int len) {
  bool quoted = false;
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    quoted = true;
    value.remove_prefix(1);
  }
  View copy = value.substr(0, FirstCharsBytes(value, len - 1));
  if (quoted && len >= CharCount(value) && !copy.empty()) {
    size_t last = 0;
    for (size_t pos = 0; pos < copy.size(); pos += CharSize(copy, pos)) last = pos;
    copy = copy.substr(0, last);
  }
  return copy;
}

// The narrow stage: the first chars characters of wide written into out as bytes.
int WriteOut(View wide, int chars, char *out, int size) {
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
int KeyList(const Profile &profile, View section, int len, Text *wide) {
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
  Text defStorage, keyStorage;
  View fallback = CallerText(def, &defStorage);
  while (fallback.size() > 1 && fallback.back() == ' ') fallback.remove_suffix(1);
  const View *found = nullptr;
  if (fileRead) {
    if (const Profile::Section *within = profile->FindForKey(section)) {
      const Entry *entry = Profile::FindKey(*within, Trimmed(CallerText(key, &keyStorage)));
      if (entry != nullptr && entry->hasValue) found = &entry->value;
    }
  }
  const View copy = CopyEntry(found != nullptr ? *found : fallback, size_out);
  if (copy.size() <= static_cast<size_t>(size_out - 1)) {  // all of it fits: as WriteOut would write it
    if (!copy.empty()) std::memcpy(out, copy.data(), copy.size());
    out[copy.size()] = '\0';
    return static_cast<int>(copy.size());
  }
  return WriteOut(copy, CharCount(copy), out, size_out);
}

}  // namespace

std::shared_ptr<const Profile> ReadProfileFile(const char *file) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  std::FILE *f = std::fopen(file, "rb");
  if (f == nullptr) return nullptr;
  std::string bytes;
  // Sized from the file's length where it tells one, then read to its end whatever it holds by then.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long length = std::ftell(f);
    if (length > 0) bytes.reserve(static_cast<size_t>(length) + 1);
    std::rewind(f);
  }
  char chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return nullptr;
  return Parse(std::move(bytes));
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
  if (present) profile = Parse(std::string(text, static_cast<size_t>(textSize)));
  return Answer(profile.get(), section, key, def, out, size);
}

}  // namespace nvx::ini
