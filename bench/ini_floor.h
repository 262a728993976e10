// The floor of LoadConfiguration: a minimal reading of Norvessa.ini written apart from the project's
// profile reader and configuration code, sharing none of it: the file read in one call, one pass over
// its lines (GBK-aware: a lead byte 0x81-0xFE and the byte after it are one character, so a line break
// or '=' right after a lead byte belongs to it), blanks trimmed, the first section of each name, and
// the three tables' rows built from the pairs. It leaves out what a file of unique, well-formed keys
// never needs (a repeated key, an invalid pair, a NUL, a key list longer than its buffer), so it is a
// lower bound of the engine's work on such a file.
#ifndef NVX_BENCH_INI_FLOOR_H
#define NVX_BENCH_INI_FLOOR_H

#include <string>
#include <vector>

namespace nvx::bench {

struct FloorPolicyRow {
  int id;
  int supplierId;
  int loginMethod;
  std::string name;  // the supplier's name, then the method's, at most 127 bytes
};

struct FloorRows {
  int methods = 0;
  int suppliers = 0;
  std::vector<FloorPolicyRow> policies;
};

// The rows of the file at path (none for a missing file).
FloorRows LoadConfigurationFloor(const char *path);

}  // namespace nvx::bench

#endif  // NVX_BENCH_INI_FLOOR_H
