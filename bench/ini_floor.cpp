// The minimal Norvessa.ini reading of ini_floor.h.
#include "ini_floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace nvx::bench {
namespace {

constexpr size_t kNameBytes = 127;
constexpr size_t kValueBytes = 254;

bool Lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool Blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\v' || b == '\f' || b == 0x1A; }

std::string_view TrimView(const char *begin, const char *end) {
  while (begin < end && Blank(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && Blank(static_cast<unsigned char>(end[-1]))) --end;
  return {begin, static_cast<size_t>(end - begin)};
}

bool SameAsciiName(std::string_view a, const char *b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(a[i]);
    const unsigned folded = c >= 'a' && c <= 'z' ? c - 32u : c;
    if (folded != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Leading blanks, an optional sign, digits (of the first 15 characters).
int Decimal(std::string_view text) {
  text = text.substr(0, 15);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// Item index of a ',' list.
std::string_view Item(std::string_view list, int index) {
  for (int i = 0; i < index; ++i) {
    const size_t comma = list.find(',');
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
  return list.substr(0, list.find(','));
}

}  // namespace

FloorRows LoadConfigurationFloor(const char *path) {
  FloorRows rows;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return rows;
  struct stat info {};
  std::string bytes;
  if (fstat(fd, &info) == 0) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);

  // Section 0 SafePolicy, 1 SafeSupplier, 2 SupplierPolicy; -1 any other (or a repeated one).
  static const char *const kSections[] = {"SAFEPOLICY", "SAFESUPPLIER", "SUPPLIERPOLICY"};
  bool seen[3] = {};
  int section = -1;
  // The first name of each id, looked up by id (ids of this file are small).
  std::unordered_map<int, std::string_view> methodNames;
  std::unordered_map<int, std::string_view> supplierNames;
  std::vector<std::pair<std::string_view, std::string_view>> policyPairs;

  const char *p = bytes.data();
  const char *const end = p + bytes.size();
  while (p < end) {
    const char *line = p;
    const char *equals = nullptr;
    const char *bracket = nullptr;
    while (p < end && *p != '\n' && *p != '\r') {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (Lead(c) && p + 1 < end) {
        p += 2;
        continue;
      }
      if (c == '=' && equals == nullptr) equals = p;
      if (c == ']') bracket = p;
      ++p;
    }
    const std::string_view text = TrimView(line, p);
    if (p < end) ++p;
    if (text.empty()) continue;
    if (text[0] == '[' && bracket != nullptr) {
      const std::string_view name = TrimView(text.data() + 1, bracket);
      section = -1;
      for (int s = 0; s < 3; ++s) {
        if (SameAsciiName(name, kSections[s])) section = seen[s] ? -1 : s;
      }
      if (section >= 0) seen[section] = true;
      continue;
    }
    if (section < 0 || equals == nullptr || text[0] == ';') continue;
    const std::string_view key = TrimView(text.data(), equals);
    std::string_view value = TrimView(equals + 1, text.data() + text.size()).substr(0, kValueBytes);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    const int id = Decimal(key);
    if (section == 0) {
      ++rows.methods;
      methodNames.emplace(id, value.substr(0, kNameBytes));
    } else if (section == 1) {
      ++rows.suppliers;
      supplierNames.emplace(id, Item(value, 0).substr(0, kNameBytes));
    } else {
      policyPairs.emplace_back(key, value);
    }
  }
  rows.policies.reserve(policyPairs.size());
  for (const auto &[key, value] : policyPairs) {
    FloorPolicyRow row{Decimal(key), Decimal(Item(value, 0)), Decimal(Item(value, 1)), {}};
    if (auto s = supplierNames.find(row.supplierId); s != supplierNames.end()) row.name = s->second;
    if (auto m = methodNames.find(row.loginMethod); m != methodNames.end()) row.name += m->second;
    if (row.name.size() > kNameBytes) row.name.resize(kNameBytes);
    rows.policies.push_back(std::move(row));
  }
  return rows;
}

}  // namespace nvx::bench
