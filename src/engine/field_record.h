// Delimited field records: texts of fields separated by '|', '#' or ',', numbered from 0, each normally
// followed by its delimiter ('a|b|c|'). GetField reads one field into a bounded buffer; SetField replaces
// or creates one inside a bounded record buffer.
#ifndef NVX_ENGINE_FIELD_RECORD_H
#define NVX_ENGINE_FIELD_RECORD_H

namespace nvx {

constexpr char kFieldDelimiter = '|';
constexpr char kSubFieldDelimiter = '#';
constexpr char kListDelimiter = ',';

// Copies field index of text into out (all outSize bytes cleared first, at most outSize - 1 characters).
// A field ends at a delimiter or at the end of a text whose last character is no delimiter. Returns 0
// when out is null or text is empty, otherwise a positive value whether or not the field exists; an
// absent field leaves out untouched. A null text reads as empty.
int GetField(const char *text, int index, char *out, int outSize, char delimiter);

// The same over the first textLength bytes of text (a text that need not be NUL-terminated there; a NUL
// inside them is an ordinary byte).
int GetFieldOf(const char *text, int textLength, int index, char *out, int outSize, char delimiter);

// Where field index of record (a text ended by a NUL or by byte recordSize) lies as GetField reads it:
// true, with the field's bytes from *start up to *end, when it is present.
bool FindReadableField(const char *record, int recordSize, int index, char delimiter, int *start, int *end);

// Makes value the content of field index of record (a buffer of recordSize bytes): the old fields
// 0 to index - 1 (completed with empty ones), value, then the old text from the delimiter that ended
// field index, or one delimiter when there was none; cut to recordSize - 1 characters, zero bytes after
// them up to byte recordSize - 2 (by the record's invariant, only the bytes the old text held are written
// with zeros); byte recordSize - 1 is never written. The record's text ends at its first NUL (by the
// invariant, no delimiter follows it).
// valueLength is the caller's count of value's length and is not used: the value is its bytes up to its
// NUL whatever the count says (callers count the same text, so trusting the count would only add a way
// to read past a value), and the record is written in place, so there is no work buffer for it to size.
// Works in place and takes nothing from the heap, except a copy of a value that lies inside record
// itself when the field's length changes. A null record changes nothing.
void SetField(const char *value, int valueLength, int index, char *record, int recordSize, char delimiter);

}  // namespace nvx

#endif  // NVX_ENGINE_FIELD_RECORD_H
