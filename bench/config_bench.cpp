// Cost of reading a large Norvessa.ini: LoadConfiguration over a 1 MiB file of 537 keys (3 login methods,
// 200 suppliers, 334 supplier policies, between long comment lines), beside its floor, one parse of the
// same file by the profile reader (read, split into sections and keys).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ini_dialect.h"
#include "supplier_manager.h"

namespace {

constexpr size_t kFileBytes = 1 << 20;

// Owns its temporary folder: the constructor writes the file and the destructor deletes the
// folder, so folder() and path() are good only while the object lives.
class LargeConfiguration {
 public:
  LargeConfiguration() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() / ("nvx-config-bench-" + std::to_string(stamp));
    std::filesystem::create_directories(folder_);
    std::string text = "[SafePolicy]\r\n1=Code\r\n2=Certificate\r\n3=SMS\r\n[SafeSupplier]\r\n";
    std::string keys;
    for (int i = 1; i <= 200; ++i) keys += std::to_string(i) + "=Supplier " + std::to_string(i) + ",app" + std::to_string(i) + ",1\r\n";
    keys += "[SupplierPolicy]\r\n";
    // Supplier numbers stay in 1 to 200 and method numbers in 1 to 3, so each row names entries
    // defined above: row 334 is "334=135,2". No pair repeats, as that would take 600 rows.
    for (int i = 1; i <= 334; ++i) keys += std::to_string(i) + "=" + std::to_string(i % 200 + 1) + "," + std::to_string(i % 3 + 1) + "\r\n";
    // Comment lines spread between the keys until the file holds 1 MiB.
    const std::string comment = "; " + std::string(200, 'c') + "\r\n";
    // Rounded down, so the file never exceeds kFileBytes: 60 bytes of text and 8446 of keys leave
    // room for 5098 comments of 204 bytes, 78 bytes short of the limit.
    const size_t comments = (kFileBytes - text.size() - keys.size()) / comment.size();
    size_t pos = 0;
    size_t written = 0;
    // The added 1 keeps the step above zero. Here 8446 / 5098 + 1 is 2, less than any key line, so
    // each pass takes one whole line and one comment.
    const size_t every = keys.size() / comments + 1;
    while (pos < keys.size()) {
      // Cutting only after a line end keeps every key whole. Near the end the search starts at the
      // last two characters, which are the final line end.
      const size_t cut = keys.find("\r\n", pos + every < keys.size() ? pos + every : keys.size() - 2);
      const size_t end = cut == std::string::npos ? keys.size() : cut + 2;
      text += keys.substr(pos, end - pos);
      if (written < comments) {
        text += comment;
        ++written;
      }
      pos = end;
    }
    while (written++ < comments) text += comment;
    path_ = (folder_ / "Norvessa.ini").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(path_, std::ios::binary) << text;
    bytes_ = text.size();
  }
  ~LargeConfiguration() {
    // The error_code overload reports a failed removal instead of throwing, which inside a
    // destructor would end the process.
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

const LargeConfiguration &TheFile() {
  // Built on the first call and shared by both benchmarks and all their repeated runs; removed at
  // normal exit.
  static LargeConfiguration file;
  return file;
}

void BM_LoadLargeConfiguration(benchmark::State &state) {
  const std::string folder = TheFile().folder();
  size_t rows = 0;
  for (auto _ : state) {
    // A new manager for each iteration, so no load finds rows left by the one before; its
    // construction and destruction are timed too.
    nvx::SupplierManager manager;
    manager.LoadConfiguration(folder.c_str());
    rows = static_cast<size_t>(manager.GetSupplierPolicyCount());
    benchmark::DoNotOptimize(rows);
  }
  // Shows that the load really took effect: 334 if every policy row was kept.
  state.counters["policies"] = static_cast<double>(rows);
  state.counters["file_bytes"] = static_cast<double>(TheFile().bytes());
}

void BM_LoadLargeConfigurationFloor(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(nvx::ini::ReadProfileFile(TheFile().path().c_str()));
}

BENCHMARK(BM_LoadLargeConfiguration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLargeConfigurationFloor)->Unit(benchmark::kMillisecond);

}  // namespace
