// The one '|' record splitter of the tools and tests, with the engine's rule for which fields a record
// holds: a field ends at a delimiter; a last field without a delimiter after it counts only when it is
// not empty. So "a|b|" and "a|b" hold 2 fields, "a||" 2 ("a" and ""), "|" 1 (""), and "" none.
#ifndef NVX_TOOLS_COMMON_RECORD_FIELDS_H
#define NVX_TOOLS_COMMON_RECORD_FIELDS_H

#include <string>
#include <string_view>
#include <vector>

namespace tool {

std::vector<std::string> SplitRecord(std::string_view record, char delimiter = '|');

// The fields joined, each followed by the delimiter (the form the engine writes records in).
std::string JoinRecord(const std::vector<std::string> &fields, char delimiter = '|');

}  // namespace tool

#endif  // NVX_TOOLS_COMMON_RECORD_FIELDS_H
