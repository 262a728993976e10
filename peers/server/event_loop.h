// An event loop: a thread waiting on an epoll set (level-triggered), which hands each ready descriptor to
// its handler, and ticks at a fixed period so that its owner can enforce time limits. It knows nothing of
// what it serves: connection_set.h serves the simulator's frames on it (as redis keeps ae.c apart from
// networking.c).
#ifndef NVX_SIM_EVENT_LOOP_H
#define NVX_SIM_EVENT_LOOP_H

#include <chrono>
#include <cstdint>
#include <thread>

namespace sim {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // The owner of a watched descriptor: told what is ready on it (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
  class Handler {
   public:
    virtual void OnReady(uint32_t events) = 0;

   protected:
    ~Handler() = default;
  };
  // What the loop serves: told after every batch of events, and at every tick.
  class Owner {
   public:
    virtual void AfterEvents() = 0;
    virtual void OnTick(Clock::time_point now) = 0;
    // The loop is ending: the owner lets go of everything it serves.
    virtual void OnStop() = 0;

   protected:
    ~Owner() = default;
  };

  // How often the owner is ticked.
  static constexpr std::chrono::milliseconds kTick{100};

  EventLoop() = default;
  ~EventLoop();
  EventLoop(const EventLoop &) = delete;
  EventLoop &operator=(const EventLoop &) = delete;

  // Creates the epoll set; the loop ends once stopFd becomes readable. False (errno set) when it cannot.
  bool Open(int stopFd);
  // Watches fd for events (EPOLLEXCLUSIVE may be among them: one of the loops sharing fd is woken).
  bool Add(int fd, uint32_t events, Handler *handler);
  void Modify(int fd, uint32_t events, Handler *handler);
  void Remove(int fd);

  // Runs the loop on a thread of its own for owner, until the stop.
  void Start(Owner *owner);
  void Join();

 private:
  void Run();

  static constexpr int kEventsPerWait = 256;
  int epoll_ = -1;
  char stopTag_ = 0;
  Owner *owner_ = nullptr;
  std::thread thread_;
};

}  // namespace sim

#endif  // NVX_SIM_EVENT_LOOP_H
