// Builds and splits delimited records field by field for test expectations, so that no expected record
// goes through the engine's own field code.
#ifndef NVX_TESTS_RECORD_BUILDER_H
#define NVX_TESTS_RECORD_BUILDER_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "record_fields.h"

namespace nvx::test {

using Fields = std::vector<std::string>;

// The fields joined, each followed by the delimiter.
inline std::string Join(const Fields &fields, char delimiter = '|') {
  std::string record;
  for (const std::string &f : fields) record += f + delimiter;
  return record;
}

// A copy of fields with the given ones set (empty fields added where the record is shorter).
inline Fields With(Fields fields, std::initializer_list<std::pair<int, std::string>> set) {
  for (const auto &[index, value] : set) {
    if (static_cast<int>(fields.size()) <= index) fields.resize(static_cast<size_t>(index) + 1);
    fields[static_cast<size_t>(index)] = value;
  }
  return fields;
}

// count fields named "R<i>".
inline Fields Numbered(int count) {
  Fields fields;
  for (int i = 0; i < count; ++i) fields.push_back("R" + std::to_string(i));
  return fields;
}

// The fields of a record as field reading sees them: each ends at a delimiter, and a last one without
// its delimiter still counts when it is not empty (the tools' one splitter).
inline Fields Split(const std::string &record, char delimiter = '|') { return tool::SplitRecord(record, delimiter); }

// Field index of a '|' record, or "" when it has none.
inline std::string FieldOf(const std::string &record, int index) {
  const Fields fields = Split(record);
  return index < static_cast<int>(fields.size()) ? fields[static_cast<size_t>(index)] : std::string();
}

}  // namespace nvx::test

#endif  // NVX_TESTS_RECORD_BUILDER_H
