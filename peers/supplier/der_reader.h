// A strict reader of DER (definite lengths in their shortest form, one-byte tags), for the few
// structures the libgcrypt back end reads that libksba does not: PKCS#8 keys, ECDSA signature values and
// the names and key of a certificate that libksba has already parsed. Every read is bounded by its input.
#ifndef NVX_PEERS_SUPPLIER_DER_READER_H
#define NVX_PEERS_SUPPLIER_DER_READER_H

#include <string_view>

namespace nvx::refca::der {

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kNull = 0x05;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char Context(int n) { return static_cast<unsigned char>(0xA0 | n); }  // constructed [n]

// The elements of a DER text one after the other.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool AtEnd() const { return rest_.empty(); }
  // The tag of the next element; 0 at the end.
  unsigned char PeekTag() const { return rest_.empty() ? 0 : static_cast<unsigned char>(rest_[0]); }
  // Reads the next element when its tag is `tag`: its content, and its whole encoding when whole is
  // not null. False (nothing consumed) for another tag or a malformed element.
  bool Read(unsigned char tag, std::string_view *content, std::string_view *whole = nullptr);
  // Reads an element of the tag when it is next; true when absent too (content left empty).
  bool ReadOptional(unsigned char tag, std::string_view *content, bool *present = nullptr);
  // Reads a SEQUENCE (or another constructed tag) and gives a reader of its content.
  bool Enter(unsigned char tag, Reader *inner, std::string_view *whole = nullptr);

 private:
  std::string_view rest_;
};

// True when bytes are exactly one element whose constructed parts, to a depth of kMaxDepth, hold only
// whole elements: what is checked before a text goes to libksba, which leaks what it had built when
// its input ends early.
constexpr int kMaxDepth = 24;
bool WellFormed(std::string_view bytes);

// The content of an INTEGER that is positive, in its shortest form, without its sign byte.
bool PositiveInteger(std::string_view content, std::string_view *magnitude);
// A small non-negative INTEGER (at most 31 bits).
bool SmallInteger(std::string_view content, long *value);

}  // namespace nvx::refca::der

#endif  // NVX_PEERS_SUPPLIER_DER_READER_H
