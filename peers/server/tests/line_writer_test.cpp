// The console and exchange-log writer: lines in order, and a bounded queue that drops (the console) or
// makes the caller wait (the exchange log) while the output is stuck. The output here is a FILE whose
// writes wait at a gate the test opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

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
  writer.Write("b");
  writer.Write("c");
  std::atomic<bool> returned{false};
  std::thread late([&] {
    writer.Write("d");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "a full queue took a fourth line";
  out.Open();
  late.join();
  writer.Flush();
  EXPECT_EQ(out.Text(), "a\nb\nc\nd\n");
}

}  // namespace
}  // namespace sim
