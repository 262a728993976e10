#include "record_fields.h"

namespace tool {

std::vector<std::string> SplitRecord(std::string_view record, char delimiter) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < record.size()) {
    const size_t end = record.find(delimiter, start);
    if (end == std::string_view::npos) {
      fields.emplace_back(record.substr(start));
      break;
    }
    fields.emplace_back(record.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string JoinRecord(const std::vector<std::string> &fields, char delimiter) {
  std::string record;
  for (const std::string &field : fields) {
    record += field;
    record += delimiter;
  }
  return record;
}

}  // namespace tool
