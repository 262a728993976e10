#include "line_writer.h"

namespace sim {

LineWriter::LineWriter(std::FILE *out) : out_(out), thread_([this] { Run(); }) {}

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(line));
    ++queued_;
  }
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
