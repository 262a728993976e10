// The one edit the transport makes to an answer record: putting the response hook's output into a field.
#ifndef VUVURAVE_ANSWER_RECORD_H
#define VUVURAVE_ANSWER_RECORD_H

#include <string>

namespace vuv {

// The answer field that receives the hook's output (the field that carried what the hook opened).
constexpr int kHookOutputField = 31;

// Makes value the content of '|'-field index of record (fields numbered from 0, each followed by '|').
// A record with fewer fields is completed with empty ones; a last field without '|' after it counts as a
// field and keeps having none after it when it is the one replaced.
std::string ReplaceField(const std::string &record, int index, const std::string &value);

}  // namespace vuv

#endif  // VUVURAVE_ANSWER_RECORD_H
