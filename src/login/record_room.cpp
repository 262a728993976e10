// Comparing a record built in a fixed buffer with the same record built without a bound.
#include "record_room.h"

#include "field_record.h"
#include "text.h"

namespace nvx {

int FirstCutField(const char *cut, const char *whole, int lastField) {
  if (cut == nullptr) cut = "";
  if (whole == nullptr) whole = "";
  // The end of field lastField in the whole record: its delimiter, or the end of the text.
  const int wholeLength = TextLength(whole);
  int end = wholeLength;
  int field = 0;
  for (int i = 0; i < wholeLength; ++i) {
    if (whole[i] != kFieldDelimiter) continue;
    if (field == lastField) {
      end = i;
      break;
    }
    ++field;
  }
  // The first byte before that end where the records part, or the end itself when the cut record's
  // field goes on beyond it (neither its end nor a delimiter there).
  const int cutLength = TextLength(cut);
  int differ = -1;
  for (int i = 0; i < end; ++i) {
    if (i >= cutLength || cut[i] != whole[i]) {
      differ = i;
      break;
    }
  }
  if (differ < 0) {
    if (cutLength < end) {
      differ = cutLength;
    } else if (cutLength > end && cut[end] != kFieldDelimiter) {
      differ = end;
    } else {
      return -1;
    }
  }
  int number = 0;
  for (int i = 0; i < differ; ++i) {
    if (whole[i] == kFieldDelimiter) ++number;
  }
  return number;
}

WholeRecord::WholeRecord(char *record, int recordSize) : record_(record), recordSize_(recordSize) {}

void WholeRecord::Set(int index, const char *value) {
  const int valueLength = TextLength(value);
  if (!apart_) {
    // A write adds at most the value and a delimiter for each field up to index (the ones it creates).
    const long long longest = static_cast<long long>(TextLength(record_)) + valueLength + (index < 0 ? 0 : index) + 1;
    if (longest <= recordSize_ - 1) {
      SetField(value, valueLength, index, record_, recordSize_, kFieldDelimiter);
      return;
    }
    ClearBuffer(whole_, kWholeRecordSize);
    CopyText(whole_, kWholeRecordSize, record_);
    apart_ = true;
  }
  SetField(value, valueLength, index, record_, recordSize_, kFieldDelimiter);
  SetField(value, valueLength, index, whole_, kWholeRecordSize, kFieldDelimiter);
}

int WholeRecord::FirstCut(int lastField) const {
  if (!apart_) return -1;
  // A whole record that filled its own buffer may itself be cut: then nothing can be said to be whole.
  if (TextLength(whole_) >= kWholeRecordSize - 1) return 0;
  return FirstCutField(record_, whole_, lastField);
}

}  // namespace nvx
