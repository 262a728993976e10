// The byte classes of GBK (code page 936) as the Windows text and path functions read them: a lead byte
// and a trail byte after it form one two-byte character, whose trail byte is then no ASCII character
// (a trail byte 0x5C is no backslash).
#ifndef NVX_PLATFORM_GBK_H
#define NVX_PLATFORM_GBK_H

namespace nvx::gbk {

// 0x81 to 0xFE.
inline bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
// 0x40 to 0xFE but 0x7F.
inline bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// The length of the character that starts at c (a NUL-terminated text): 2 for a lead byte followed by
// a trail byte, otherwise 1 (0 at the NUL).
inline int CharacterLength(const char *c) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(c);
  if (b[0] == '\0') return 0;
  return IsLeadByte(b[0]) && IsTrailByte(b[1]) ? 2 : 1;
}

// The position of the last character of text that is the single byte ch, found by a forward scan
// character by character (a trail byte equal to ch is not counted); -1 when there is none.
inline int LastIndexOf(const char *text, char ch) {
  int last = -1;
  for (int i = 0; text[i] != '\0';) {
    const int n = CharacterLength(text + i);
    if (n == 1 && text[i] == ch) last = i;
    i += n;
  }
  return last;
}

}  // namespace nvx::gbk

#endif  // NVX_PLATFORM_GBK_H
