#include "record.h"

#include <algorithm>

namespace sim {

Record Record::Parse(std::string_view text) {
  Record r;
  r.fields_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '|')) + 1);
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
  TextInto(&out);
  return out;
}

void Record::TextInto(std::string *out) const {
  size_t size = fields_.size();
  for (const auto &f : fields_) size += f.size();
  out->clear();
  out->reserve(size);
  for (const auto &f : fields_) {
    out->append(f);
    out->push_back('|');
  }
}

}  // namespace sim
