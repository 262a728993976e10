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

}  // namespace nvx::gbk

#endif  // NVX_PLATFORM_GBK_H
