#include "record.h"

namespace sim {

Record Record::Parse(std::string_view text) {
  Record r;
  size_t start = 0;
  while (start < text.size()) {
    const size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      r.fields_.emplace_back(text.substr(start));
      break;
    }
    r.fields_.emplace_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  return r;
}

const std::string &Record::Get(int index) const {
  static const std::string empty;
  return Has(index) ? fields_[static_cast<size_t>(index)] : empty;
}

void Record::Set(int index, const std::string &value) {
  if (index < 0) return;
  if (index >= Count()) fields_.resize(static_cast<size_t>(index) + 1);
  fields_[static_cast<size_t>(index)] = value;
}

std::string Record::Text() const {
  std::string out;
  for (const auto &f : fields_) {
    out += f;
    out += '|';
  }
  return out;
}

}  // namespace sim
