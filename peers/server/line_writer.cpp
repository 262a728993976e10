#include "line_writer.h"

namespace sim {

LineWriter::LineWriter(std::FILE *out, WhenFull whenFull, size_t mostQueued)
    : out_(out), whenFull_(whenFull), mostQueued_(mostQueued), thread_([this] { Run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LineWriter::Write(std::string line) {
  line += '\n';
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.size() >= mostQueued_) {
    if (whenFull_ == WhenFull::kDrop) {
      ++dropped_;
      return;
    }
    written_.wait(lock, [&] { return queue_.size() < mostQueued_ || stop_; });
  }
  queue_.push_back(std::move(line));
  ++queued_;
  // Under the lock: once the destructor has the lock, no writer still touches the condition variable.
  wake_.notify_one();
}

void LineWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const unsigned long long target = queued_;
  written_.wait(lock, [&] { return flushed_ >= target; });
}

void LineWriter::Run() {
  std::deque<std::string> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty() && stop_) return;
    batch.swap(queue_);
    if (dropped_ != 0) {
      batch.push_back("(" + std::to_string(dropped_) + " lines not shown: the output could not keep up)\n");
      dropped_ = 0;
      ++queued_;  // the note counts as a line written
    }
    written_.notify_all();  // room in the queue again
    lock.unlock();
    if (out_ != nullptr) {
      for (const std::string &line : batch) std::fwrite(line.data(), 1, line.size(), out_);
      std::fflush(out_);
    }
    const size_t n = batch.size();
    batch.clear();
    lock.lock();
    flushed_ += n;
    written_.notify_all();
  }
}

}  // namespace sim
