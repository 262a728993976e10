// Cost of reading Norvessa.ini: LoadConfiguration over files of 1 KiB, 16 KiB, 1 MiB and 16 MiB (3 login
// methods; 200 suppliers and 334 supplier policies from 16 KiB on, 4 and 6 in the 1 KiB file; GBK
// supplier names; comment lines, half of them GBK, spread between the keys up to the size), beside the
// floor of ini_floor.h, a minimal reading of the same file into the same rows. Before it is timed, the
// benchmark checks that the engine's rows and the floor's are the same.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ini_floor.h"
#include "supplier_manager.h"

namespace {

// "供应商" in GBK, and a GBK comment text.
const std::string kGbkSupplier = "\xB9\xA9\xD3\xA6\xC9\xCC";
const std::string kGbkComment = "\xC5\xE4\xD6\xC3\xCB\xB5\xC3\xF7";  // "配置说明"

class ConfigurationFile {
 public:
  explicit ConfigurationFile(size_t bytes) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() /
              ("nvx-config-bench-" + std::to_string(bytes) + "-" + std::to_string(stamp));
    std::filesystem::create_directories(folder_);
    const bool small = bytes < 16384;
    const int suppliers = small ? 4 : 200;
    const int policies = small ? 6 : 334;
    std::vector<std::string> lines = {"[SafePolicy]\r\n", "1=Code\r\n", "2=Certificate\r\n", "3=SMS\r\n",
                                      "[SafeSupplier]\r\n"};
    for (int i = 1; i <= suppliers; ++i) {
      lines.push_back(std::to_string(i) + "=" + (i % 2 == 0 ? kGbkSupplier : "Supplier ") +
                      std::to_string(i) + ",app" + std::to_string(i) + ",1\r\n");
    }
    lines.push_back("[SupplierPolicy]\r\n");
    for (int i = 1; i <= policies; ++i) {
      lines.push_back(std::to_string(i) + "=" + std::to_string(i % suppliers + 1) + "," +
                      std::to_string(i % 3 + 1) + "\r\n");
    }
    size_t keyBytes = 0;
    for (const std::string &line : lines) keyBytes += line.size();
    const std::string ascii = "; " + std::string(small ? 60 : 200, 'c') + "\r\n";
    std::string gbk = "; ";
    while (gbk.size() + kGbkComment.size() + 2 <= ascii.size()) gbk += kGbkComment;
    gbk.resize(ascii.size() - 2, ' ');
    gbk += "\r\n";
    const size_t comments = bytes > keyBytes ? (bytes - keyBytes) / ascii.size() : 0;
    std::string text;
    text.reserve(bytes + ascii.size());
    size_t written = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      for (; written < comments * (i + 1) / lines.size(); ++written) text += written % 2 == 0 ? ascii : gbk;
    }
    path_ = (folder_ / "Norvessa.ini").string();
    std::ofstream(path_, std::ios::binary) << text;
    bytes_ = text.size();
  }
  ~ConfigurationFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder() const { return folder_.string(); }
  const std::string &path() const { return path_; }
  size_t bytes() const { return bytes_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
  size_t bytes_ = 0;
};

const ConfigurationFile &TheFile(size_t bytes) {
  static std::map<size_t, std::unique_ptr<ConfigurationFile>> files;
  std::unique_ptr<ConfigurationFile> &file = files[bytes];
  if (!file) file = std::make_unique<ConfigurationFile>(bytes);
  return *file;
}

// The engine's supplier-policy rows as the floor keeps them, or an empty text when they agree.
std::string Disagreement(const nvx::SupplierManager &manager, const nvx::bench::FloorRows &floor) {
  if (manager.GetSupplierPolicyCount() != static_cast<int>(floor.policies.size())) return "policy count";
  for (const nvx::bench::FloorPolicyRow &row : floor.policies) {
    char name[nvx::kConfigNameSize] = {};
    int32_t method = 0;
    if (!manager.GetPolicyItem(row.id, name, sizeof name, &method, nullptr))
      return "policy " + std::to_string(row.id);
    if (row.name != name || method != row.loginMethod || manager.GetSupplierId(row.id) != row.supplierId) {
      return "policy " + std::to_string(row.id) + " '" + name + "' against '" + row.name + "'";
    }
  }
  return floor.policies.empty() ? "no rows" : "";
}

void BM_LoadConfiguration(benchmark::State &state) {
  const ConfigurationFile &file = TheFile(static_cast<size_t>(state.range(0)));
  const std::string folder = file.folder();
  {
    nvx::SupplierManager manager;
    manager.LoadConfiguration(folder.c_str());
    const std::string differs =
        Disagreement(manager, nvx::bench::LoadConfigurationFloor(file.path().c_str()));
    if (!differs.empty()) {
      state.SkipWithError(("LoadConfiguration and its floor disagree: " + differs).c_str());
      return;
    }
  }
  for (auto _ : state) {
    nvx::SupplierManager manager;
    manager.LoadConfiguration(folder.c_str());
    benchmark::DoNotOptimize(manager.GetSupplierPolicyCount());
  }
  state.counters["file_bytes"] = static_cast<double>(file.bytes());
}

void BM_LoadConfigurationFloor(benchmark::State &state) {
  const ConfigurationFile &file = TheFile(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nvx::bench::LoadConfigurationFloor(file.path().c_str()));
  state.counters["file_bytes"] = static_cast<double>(file.bytes());
}

void Sizes(benchmark::internal::Benchmark *b) {
  b->ArgName("bytes")->Unit(benchmark::kMicrosecond);
  for (const int64_t bytes : {int64_t{1} << 10, int64_t{16} << 10, int64_t{1} << 20, int64_t{16} << 20})
    b->Arg(bytes);
}
BENCHMARK(BM_LoadConfiguration)->Apply(Sizes);
BENCHMARK(BM_LoadConfigurationFloor)->Apply(Sizes);

}  // namespace
