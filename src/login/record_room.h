// Whether a record that the engine builds in a fixed buffer still carries its leading fields whole. A
// field write into a fixed buffer cuts what goes beyond it, and the cut may fall inside a field the
// server must read (or, over several writes, drop one that a later write then recreates empty). The
// record is therefore built twice, in its buffer and beside it without a bound (WholeRecord), and the two
// are compared up to the last field that must arrive whole; the bytes sent are always those of the
// bounded buffer.
#ifndef NVX_LOGIN_RECORD_ROOM_H
#define NVX_LOGIN_RECORD_ROOM_H

namespace nvx {

// Fields 0 to lastField of cut (the record as its buffer holds it) against those of whole (the same
// writes without a bound), both NUL-terminated '|' records: -1 when each of them is the same in both
// (a field read as cut reads, a last field without its delimiter included), otherwise the number of the
// first that differs.
int FirstCutField(const char *cut, const char *whole, int lastField);

// A record written field by field into a caller's fixed buffer, and the same writes into a buffer of its
// own large enough for any record of the engine's (kWholeRecordSize), so that FirstCut can tell whether
// the fixed buffer lost a leading field. The whole record is the fixed one until the first write that
// could cut it (the record, the value and a delimiter for each field up to the one written no longer fit
// for sure): only from then on is it kept apart, so records that never come near their bound cost a
// single write each.
class WholeRecord {
 public:
  static constexpr int kWholeRecordSize = 4096;

  WholeRecord(char *record, int recordSize);
  WholeRecord(const WholeRecord &) = delete;
  WholeRecord &operator=(const WholeRecord &) = delete;

  // Starts over from the fixed record as it stands (a fresh copy of the host's request, say).
  void Reset() { apart_ = false; }
  // SetField of value into field index of both records.
  void Set(int index, const char *value);
  // FirstCutField of the fixed record against the whole one.
  int FirstCut(int lastField) const;

 private:
  char *record_;
  int recordSize_;
  bool apart_ = false;  // whole_ holds the record without the bound (otherwise record_ is that record)
  char whole_[kWholeRecordSize];
};

}  // namespace nvx

#endif  // NVX_LOGIN_RECORD_ROOM_H
