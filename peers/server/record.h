// '|' records as the server reads and writes them: fields numbered from 0, each followed by '|'.
#ifndef NVX_SIM_RECORD_H
#define NVX_SIM_RECORD_H

#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Record {
 public:
  Record() = default;
  // Splits text into fields; a last field without '|' after it counts as a field.
  static Record Parse(std::string_view text);

  // True when field index exists (an empty field between two '|' exists).
  bool Has(int index) const { return index >= 0 && index < static_cast<int>(fields_.size()); }
  // The field's text, or "" when it does not exist.
  const std::string &Get(int index) const;
  // Sets field index, adding empty fields before it as needed.
  void Set(int index, const std::string &value);
  int Count() const { return static_cast<int>(fields_.size()); }
  // Room for fields fields, so that setting them one by one does not move the record each time.
  void Reserve(int fields) { fields_.reserve(static_cast<size_t>(fields)); }

  // Every field followed by '|'.
  std::string Text() const;
  // The same text in *out (its room kept, so that a buffer used again is not allocated again).
  void TextInto(std::string *out) const;

 private:
  std::vector<std::string> fields_;
};

}  // namespace sim

#endif  // NVX_SIM_RECORD_H
