// Whole lines written to a file by a thread of their own, so that a request waits neither for the disk or
// the terminal nor for another thread: each thread that writes queues its lines in a lane of its own
// (under a lock that only it and the writer take, and without waking the writer), and the writer collects
// the lanes every kCollectEvery, merges them in the order the lines were written, writes and flushes.
// A lane is bounded: when it is full, a console drops the line (and says how many it dropped), a log that
// must hold every line makes the caller wait.
#ifndef NVX_SIM_LINE_WRITER_H
#define NVX_SIM_LINE_WRITER_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class LineWriter {
 public:
  enum class WhenFull { kDrop, kWait };
  // Lines one thread may have queued at once.
  static constexpr size_t kMostQueued = 4096;
  // How often the writer collects the lanes (a Flush collects at once).
  static constexpr std::chrono::milliseconds kCollectEvery{20};

  // Writes to out (not closed here). A writer without out drops every line.
  explicit LineWriter(std::FILE *out, WhenFull whenFull = WhenFull::kDrop, size_t mostQueued = kMostQueued);
  // Writes what is queued, then ends the thread.
  ~LineWriter();
  LineWriter(const LineWriter &) = delete;
  LineWriter &operator=(const LineWriter &) = delete;

  // Queues line; a '\n' is added. Safe from any thread.
  void Write(std::string line);
  // Returns once every line queued (by any thread) before the call is written and flushed.
  void Flush();

 private:
  struct Line {
    std::chrono::steady_clock::time_point when;
    std::string text;
  };
  // The lines of one writing thread.
  struct Lane {
    std::mutex mutex;
    std::condition_variable room;  // a kWait writer waits here while the lane is full
    std::vector<Line> lines;
    unsigned long long dropped = 0;  // since the writer last collected
  };
  Lane &MyLane();
  void Run();
  // Takes every lane's lines, in the order written, and the count of lines dropped.
  void Collect(std::vector<Line> *batch, unsigned long long *dropped);

  std::FILE *const out_;
  const WhenFull whenFull_;
  const size_t mostQueued_;
  const unsigned long long id_;  // never reused: threads find their lane by it

  std::mutex lanesMutex_;
  std::vector<std::unique_ptr<Lane>> lanes_;

  std::mutex mutex_;  // the writer's state below
  std::condition_variable wake_;
  std::condition_variable written_;
  unsigned long long flushAsked_ = 0;  // Flush calls so far
  unsigned long long flushDone_ = 0;   // of them answered by a collection that began after them
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim

#endif  // NVX_SIM_LINE_WRITER_H
