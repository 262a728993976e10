/*
 * Waits on epoll in one thread and passes each event to the Handler whose pointer was registered
 * with the descriptor. Open must succeed before Add or Start. Run alternates batches of events
 * with calls to the owner, and calls OnStop last, on the loop's own thread.
 */
#include "event_loop.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace sim {

EventLoop::~EventLoop() {
  Join();
  if (epoll_ >= 0) close(epoll_);
}

bool EventLoop::Open(int stopFd) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = &stopTag_;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd, &e) == 0;
}

bool EventLoop::Add(int fd, uint32_t events, Handler *handler) {
  epoll_event e{};
  e.events = events;
  e.data.ptr = handler;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0;
}

void EventLoop::Modify(int fd, uint32_t events, Handler *handler) {
  epoll_event e{};
  e.events = events;
  // EPOLL_CTL_MOD replaces the stored pointer along with the events, so it must be given again.
  e.data.ptr = handler;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
}

void EventLoop::Remove(int fd) { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

void EventLoop::Start(Owner *owner) {
  owner_ = owner;
  thread_ = std::thread([this] { Run(); });
}

void EventLoop::Join() {
  if (thread_.joinable()) thread_.join();
}

void EventLoop::Run() {
  epoll_event events[kEventsPerWait];
  auto lastTick = Clock::now();
  for (bool stop = false; !stop;) {
    const int n = epoll_wait(epoll_, events, kEventsPerWait, static_cast<int>(kTick.count()));
    // After a signal n is -1: no events are handled, but the tick below is still checked.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == &stopTag_) {
        stop = true;
      } else {
        static_cast<Handler *>(events[i].data.ptr)->OnReady(events[i].events);
      }
    }
    // Handlers must stay alive until here, since a later event of the same batch may still point
    // at one.
    owner_->AfterEvents();
    if (stop) break;
    const auto now = Clock::now();
    if (now - lastTick >= kTick) {
      owner_->OnTick(now);
      owner_->AfterEvents();
      lastTick = now;
    }
  }
  owner_->OnStop();
}

}  // namespace sim
