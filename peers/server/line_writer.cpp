#include "line_writer.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace sim {

namespace {
std::atomic<unsigned long long> nextWriterId{1};
}  // namespace

LineWriter::LineWriter(std::FILE *out, WhenFull whenFull, size_t mostQueued)
    : out_(out), whenFull_(whenFull), mostQueued_(mostQueued), id_(nextWriterId++), thread_([this] { Run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_one();
  }
  thread_.join();
}

LineWriter::Lane &LineWriter::MyLane() {
  // Each thread's lanes, by the id of their writer (a writer that has gone is never looked for again).
  thread_local std::vector<std::pair<unsigned long long, Lane *>> mine;
  for (const auto &entry : mine) {
    if (entry.first == id_) return *entry.second;
  }
  std::lock_guard<std::mutex> lock(lanesMutex_);
  lanes_.push_back(std::make_unique<Lane>());
  mine.emplace_back(id_, lanes_.back().get());
  return *lanes_.back();
}

void LineWriter::Write(std::string line) {
  line += '\n';
  Lane &lane = MyLane();
  std::unique_lock<std::mutex> lock(lane.mutex);
  if (lane.lines.size() >= mostQueued_) {
    if (whenFull_ == WhenFull::kDrop) {
      ++lane.dropped;
      return;
    }
    lane.room.wait(lock, [&] { return lane.lines.size() < mostQueued_; });
  }
  lane.lines.push_back(Line{std::chrono::steady_clock::now(), std::move(line)});
}

void LineWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const unsigned long long mine = ++flushAsked_;
  wake_.notify_one();
  written_.wait(lock, [&] { return flushDone_ >= mine; });
}

void LineWriter::Collect(std::vector<Line> *batch, unsigned long long *dropped) {
  std::vector<Lane *> lanes;
  {
    std::lock_guard<std::mutex> lock(lanesMutex_);
    for (const auto &lane : lanes_) lanes.push_back(lane.get());
  }
  for (Lane *lane : lanes) {
    std::lock_guard<std::mutex> lock(lane->mutex);
    if (lane->lines.empty() && lane->dropped == 0) continue;
    std::move(lane->lines.begin(), lane->lines.end(), std::back_inserter(*batch));
    lane->lines.clear();
    *dropped += lane->dropped;
    lane->dropped = 0;
    lane->room.notify_all();
  }
  // Each lane is in the order its thread wrote; together, in the order of their times.
  std::stable_sort(batch->begin(), batch->end(), [](const Line &a, const Line &b) { return a.when < b.when; });
}

void LineWriter::Run() {
  std::vector<Line> batch;
  for (;;) {
    unsigned long long answering = 0;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, kCollectEvery, [&] { return stop_ || flushAsked_ > flushDone_; });
      answering = flushAsked_;
      stopping = stop_;
    }
    unsigned long long dropped = 0;
    Collect(&batch, &dropped);
    if (dropped != 0) {
      batch.push_back(Line{std::chrono::steady_clock::now(),
                           "(" + std::to_string(dropped) + " lines not shown: the output could not keep up)\n"});
    }
    if (out_ != nullptr && !batch.empty()) {
      for (const Line &line : batch) std::fwrite(line.text.data(), 1, line.text.size(), out_);
      std::fflush(out_);
    }
    batch.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flushDone_ = answering;
      written_.notify_all();
    }
    if (stopping) return;
  }
}

}  // namespace sim
