#include "module_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plugincheck {
namespace {

// Little-endian reads within the file's bytes; out of range reads give 0 and mark the view bad.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  uint64_t U(uint64_t offset, int size) {
    if (offset > data_.size() || data_.size() - offset < static_cast<uint64_t>(size)) {
      bad_ = true;
      return 0;
    }
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data_[offset + i]);
    return value;
  }
  std::string Text(uint64_t offset) {
    if (offset >= data_.size()) {
      bad_ = true;
      return std::string();
    }
    const size_t end = data_.find('\0', offset);
    if (end == std::string::npos) {
      bad_ = true;
      return std::string();
    }
    return std::string(data_.substr(offset, end - offset));
  }
  size_t Size() const { return data_.size(); }
  bool Bad() const { return bad_; }
  bool StartsWith(const char *magic, size_t n) const {
    return data_.size() >= n && std::memcmp(data_.data(), magic, n) == 0;
  }

 private:
  std::string_view data_;
  bool bad_ = false;
};

constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kShtDynsym = 11;
constexpr int64_t kDtNeeded = 1;
constexpr int64_t kDtRpath = 15;
constexpr int64_t kDtRunpath = 29;
// These limits bound loops whose counts come from the file, so a damaged header cannot keep them
// running or fill the memory.
constexpr int kSectionLimit = 4096;
constexpr uint64_t kEntryLimit = 1 << 20;

void ReadElf(Bytes &b, ModuleFile *m) {
  const bool wide = b.U(4, 1) == 2;
  if (b.U(5, 1) != 1) {
    m->why = "a big-endian ELF file";
    return;
  }
  const uint64_t shoff = wide ? b.U(0x28, 8) : b.U(0x20, 4);
  const uint64_t shentsize = b.U(wide ? 0x3A : 0x2E, 2);
  const uint64_t shnum = b.U(wide ? 0x3C : 0x30, 2);
  // 64 and 40 bytes are the section header sizes of the two classes; a smaller stride would make
  // the entries overlap.
  if (b.Bad() || shnum > kSectionLimit || shentsize < (wide ? 64u : 40u)) {
    m->why = "an ELF file without a readable section table";
    return;
  }
  struct Section {
    uint32_t type;
    uint64_t offset, size, link, entsize;
  };
  std::vector<Section> sections;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t s = shoff + i * shentsize;
    Section sec;
    sec.type = static_cast<uint32_t>(b.U(s + 4, 4));
    sec.offset = wide ? b.U(s + 0x18, 8) : b.U(s + 0x10, 4);
    sec.size = wide ? b.U(s + 0x20, 8) : b.U(s + 0x14, 4);
    sec.link = b.U(s + (wide ? 0x28 : 0x18), 4);
    sec.entsize = wide ? b.U(s + 0x38, 8) : b.U(s + 0x24, 4);
    sections.push_back(sec);
  }
  for (const Section &sec : sections) {
    // link is the index of the section that holds the names, so it must lie within the table;
    // entsize is the divisor below and must not be 0.
    if (sec.link >= sections.size() || sec.entsize == 0) continue;
    const Section &strings = sections[sec.link];
    const uint64_t count = sec.size / sec.entsize;
    if (count > kEntryLimit) continue;
    if (sec.type == kShtDynamic) {
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = sec.offset + i * sec.entsize;
        const int64_t tag = static_cast<int64_t>(wide ? b.U(e, 8) : b.U(e, 4));
        const uint64_t value = wide ? b.U(e + 8, 8) : b.U(e + 4, 4);
        if (tag == 0) break;
        if (tag == kDtNeeded) m->needed.push_back(b.Text(strings.offset + value));
        if (tag == kDtRunpath) m->runPath = b.Text(strings.offset + value);
        // DT_RUNPATH wins in either order: it overwrites what is there, while DT_RPATH only fills
        // an empty value.
        if (tag == kDtRpath && m->runPath.empty()) m->runPath = b.Text(strings.offset + value);
      }
    } else if (sec.type == kShtDynsym) {
      // Symbol 0 is the reserved null entry, so the walk starts at 1.
      for (uint64_t i = 1; i < count; ++i) {
        const uint64_t e = sec.offset + i * sec.entsize;
        const uint64_t name = b.U(e, 4);
        const uint64_t info = b.U(e + (wide ? 4 : 12), 1);
        const uint64_t shndx = b.U(e + (wide ? 6 : 14), 2);
        const uint64_t visibility = b.U(e + (wide ? 5 : 13), 1) & 3;
        const uint64_t bind = info >> 4;
        // Keeps defined symbols (shndx not 0) that are global or weak and have default or
        // protected visibility. An info byte of 0x12 gives bind 1, global, and passes.
        if (shndx == 0 || (bind != 1 && bind != 2) || (visibility != 0 && visibility != 3)) continue;
        m->exports.push_back(b.Text(strings.offset + name));
      }
    }
  }
  m->readable = true;
}

void ReadPe(Bytes &b, ModuleFile *m) {
  const uint64_t pe = b.U(0x3C, 4);
  if (b.U(pe, 4) != 0x4550) {
    m->why = "an MZ file without a PE header";
    return;
  }
  const uint64_t sections = b.U(pe + 6, 2);
  const uint64_t optionalSize = b.U(pe + 20, 2);
  const uint64_t opt = pe + 24;
  const uint64_t magic = b.U(opt, 2);
  // The data directories start after the fixed part of the optional header, which is 16 bytes
  // longer in the 64-bit form (magic 0x20b).
  const uint64_t dirs = opt + (magic == 0x20b ? 112 : 96);
  const uint64_t sectionTable = opt + optionalSize;
  if (b.Bad() || sections > kSectionLimit) {
    m->why = "a PE file without a readable header";
    return;
  }
  // A relative virtual address as a file offset, through the section that holds it.
  auto offsetOf = [&](uint64_t rva) -> uint64_t {
    for (uint64_t i = 0; i < sections; ++i) {
      const uint64_t s = sectionTable + i * 40;
      const uint64_t va = b.U(s + 12, 4), rawSize = b.U(s + 16, 4), raw = b.U(s + 20, 4);
      // The larger of both sizes counts as the section's extent. With va 0x1000 and raw 0x400, the
      // address 0x1010 becomes file offset 0x410.
      const uint64_t virtualSize = std::max(b.U(s + 8, 4), rawSize);
      if (rva >= va && rva < va + virtualSize) return raw + (rva - va);
    }
    return UINT64_MAX;
  };
  const uint64_t exportRva = b.U(dirs, 4);
  if (exportRva != 0) {
    const uint64_t e = offsetOf(exportRva);
    const uint64_t names = b.U(e + 24, 4);
    const uint64_t nameTable = offsetOf(b.U(e + 32, 4));
    for (uint64_t i = 0; i < names && i < kEntryLimit && !b.Bad(); ++i) {
      m->exports.push_back(b.Text(offsetOf(b.U(nameTable + 4 * i, 4))));
    }
  }
  const uint64_t importRva = b.U(dirs + 8, 4);
  if (importRva != 0) {
    // Import descriptors are 20 bytes each and have no count; one whose name address is 0 ends the
    // list.
    for (uint64_t d = offsetOf(importRva); !b.Bad(); d += 20) {
      const uint64_t name = b.U(d + 12, 4);
      if (name == 0) break;
      m->needed.push_back(b.Text(offsetOf(name)));
      if (m->needed.size() > kSectionLimit) break;
    }
  }
  m->readable = true;
}

}  // namespace

ModuleFile ReadModuleFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ModuleFile m;
    m.why = "cannot be read";
    return m;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadModuleBytes(bytes);
}

ModuleFile ReadModuleBytes(std::string_view bytes) {
  ModuleFile m;
  Bytes b(bytes);
  if (b.StartsWith("\x7f"
                   "ELF",
                   4)) {
    m.format = "ELF";
    ReadElf(b, &m);
  } else if (b.StartsWith("MZ", 2)) {
    m.format = "PE";
    ReadPe(b, &m);
  } else {
    m.why = "neither an ELF nor a PE file";
  }
  if (b.Bad() && m.readable && m.exports.empty()) m.why = "a damaged module file";
  return m;
}

}  // namespace plugincheck
