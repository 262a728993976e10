// The console and exchange-log writer: lines in order, and a bounded queue that drops (the console) or
// makes the caller wait (the exchange log) while the output is stuck. The output here is a FILE whose
// writes wait at a gate the test opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line_writer.h"

namespace sim {
namespace {

// A FILE that keeps what is written, each write waiting until the gate is open.
class GatedFile {
 public:
  GatedFile() {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *data, size_t size) -> ssize_t {
      return static_cast<GatedFile *>(cookie)->Take(data, size);
    };
    file_ = fopencookie(this, "w", io);
    setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~GatedFile() {
    Open();
    std::fclose(file_);
  }
  std::FILE *file() { return file_; }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until a write is waiting at the gate.
  void AwaitWriter() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ || open_; });
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  ssize_t Take(const char *data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    text_.append(data, size);
    return static_cast<ssize_t>(size);
  }
  std::FILE *file_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool waiting_ = false;
  std::string text_;
};

TEST(LineWriter, WritesEveryLineInOrder) {
  GatedFile out;
  out.Open();
  LineWriter writer(out.file());
  for (int i = 0; i < 1000; ++i) writer.Write("line " + std::to_string(i));
  writer.Flush();
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(out.Text(), expected);
}

TEST(LineWriter, AConsoleThatCannotKeepUpDropsLinesAndSaysSo) {
  GatedFile out;
  LineWriter writer(out.file(), LineWriter::WhenFull::kDrop, 2);
  writer.Write("a");
  out.AwaitWriter();  // "a" is taken; the writer waits at the gate
  writer.Write("b");
  writer.Write("c");   // the queue holds two
  writer.Write("d");   // dropped
  writer.Write("e");   // dropped
  out.Open();
  writer.Flush();
  EXPECT_EQ(out.Text(), "a\nb\nc\n(2 lines not shown: the output could not keep up)\n");
}

TEST(LineWriter, ALogThatMustHoldEveryLineMakesTheCallerWait) {
  GatedFile out;
  LineWriter writer(out.file(), LineWriter::WhenFull::kWait, 2);
  writer.Write("a");
  out.AwaitWriter();
  // The bound is per writing thread: this one fills its own lane and waits for room.
  std::atomic<bool> returned{false};
  std::thread late([&] {
    writer.Write("b");
    writer.Write("c");
    writer.Write("d");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load()) << "a full lane took a third line";
  out.Open();
  late.join();
  writer.Flush();
  EXPECT_EQ(out.Text(), "a\nb\nc\nd\n");
}

// Lines of many threads come out whole and in the order they were written: each thread's in its own
// order, and a line written after another thread's line was written comes after it.
TEST(LineWriter, LinesOfManyThreadsKeepTheirOrder) {
  GatedFile out;
  out.Open();
  LineWriter writer(out.file());
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) writer.Write(std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto &t : threads) t.join();
  writer.Write("last");  // after every other line: written last
  writer.Flush();
  std::istringstream lines(out.Text());
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(lines, line) && line != "last") {
    const int t = std::stoi(line.substr(0, line.find(' ')));
    ASSERT_EQ(line, std::to_string(t) + " " + std::to_string(next[static_cast<size_t>(t)]++));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(std::getline(lines, line)) << "after the last line: " << line;
}

}  // namespace
}  // namespace sim
