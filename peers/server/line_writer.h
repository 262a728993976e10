// Whole lines written to a file by a thread of their own, so that a request does not wait for the disk
// or the terminal: Write queues the line and returns; the writer flushes whenever its queue runs empty.
// The queue is bounded: when it is full, a console drops the line (and says how many it dropped), a log
// that must hold every line makes the caller wait.
#ifndef NVX_SIM_LINE_WRITER_H
#define NVX_SIM_LINE_WRITER_H

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class LineWriter {
 public:
  enum class WhenFull { kDrop, kWait };
  static constexpr size_t kMostQueued = 100000;

  // Writes to out (not closed here). A writer without out drops every line.
  explicit LineWriter(std::FILE *out, WhenFull whenFull = WhenFull::kDrop, size_t mostQueued = kMostQueued);
  // Writes what is queued, then ends the thread.
  ~LineWriter();
  LineWriter(const LineWriter &) = delete;
  LineWriter &operator=(const LineWriter &) = delete;

  // Queues line; a '\n' is added. Safe from any thread.
  void Write(std::string line);
  // Returns once every line queued before the call is written and flushed.
  void Flush();

 private:
  void Run();

  std::FILE *const out_;
  const WhenFull whenFull_;
  const size_t mostQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;  // also: room in the queue
  unsigned long long dropped_ = 0;   // lines dropped since the last note of it
  std::deque<std::string> queue_;
  unsigned long long queued_ = 0;   // lines queued so far
  unsigned long long flushed_ = 0;  // of them written and flushed
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim

#endif  // NVX_SIM_LINE_WRITER_H
