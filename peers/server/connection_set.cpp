#include "connection_set.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "dispatch.h"

namespace sim {

namespace {

std::string AddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

void AppendFrame(std::string *out, const std::string &record) {
  const size_t n = record.size();
  out->reserve(out->size() + kFrameHeaderSize + n);
  const char header[kFrameHeaderSize] = {static_cast<char>((n >> 24) & 0xff), static_cast<char>((n >> 16) & 0xff),
                                         static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
  out->append(header, kFrameHeaderSize);
  out->append(record);
}

}  // namespace

// One client connection, owned by one loop's set.
struct ConnectionSet::Connection final : EventLoop::Handler {
  ConnectionSet *set = nullptr;
  int fd = -1;  // -1 once closed (its memory is freed after the loop's current batch of events)
  uint16_t port = 0;
  SlotTicket ticket;  // its slot, and the client's address
  ConnectionState state;
  std::string in;       // bytes received: whole frames not served yet, then at most the start of one
  size_t inServed = 0;  // of them served
  std::string out;      // the answer, or what of it is not sent yet
  size_t outSent = 0;
  bool held = false;  // a delayed answer waits for heldUntil
  Clock::time_point heldUntil;
  bool closeAfterSend = false;
  uint32_t events = 0;              // what the loop's epoll waits for on fd
  Clock::time_point quietSince;     // accepted, or its last answer sent: the idle limit counts from here
  Clock::time_point frameStarted;   // the first byte of the frame in `in` came
  Clock::time_point answerStarted;  // the answer in `out` was committed

  void OnReady(uint32_t ready) override { set->OnConnectionReady(this, ready); }
  size_t Unserved() const { return in.size() - inServed; }
};

ConnectionSet::ConnectionSet(EventLoop &loop, ServerState &state, ConnectionSlots &slots, const Faults &faults,
                             TimeLimits limits)
    : loop_(loop), state_(state), slots_(slots), faults_(faults), limits_(limits) {}

ConnectionSet::~ConnectionSet() = default;

bool ConnectionSet::Listen(int listenFd) {
  listenFd_ = listenFd;
  return loop_.Add(listenFd, EPOLLIN | EPOLLEXCLUSIVE, this);
}

void ConnectionSet::OnReady(uint32_t) { Accept(); }

void ConnectionSet::AfterEvents() {
  for (Connection *c : closed_) connections_.erase(c);
  closed_.clear();
}

void ConnectionSet::OnStop() {
  for (auto &entry : connections_) Close(entry.second.get());
  AfterEvents();
}

void ConnectionSet::OnConnectionReady(Connection *c, uint32_t events) {
  if (c->fd < 0) return;
  if (c->ticket.evicted.load(std::memory_order_acquire)) {
    ++state_.counters.connectionsClosedForNewcomer;
    Close(c);
    return;
  }
  if ((events & EPOLLOUT) != 0 && Send(c)) Serve(c);
  if (c->fd >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) Receive(c);
}

void ConnectionSet::Accept() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: none left; EMFILE and the like: again on the next readiness
    }
    auto c = std::make_unique<Connection>();
    c->set = this;
    c->port = ntohs(peer.sin_port);
    c->ticket.address = peer.sin_addr.s_addr;
    c->ticket.since = Clock::now();
    if (!Admit(c.get())) {
      close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c->fd = fd;
    c->quietSince = c->ticket.since;
    c->events = EPOLLIN;
    if (!loop_.Add(fd, c->events, c.get())) {
      close(fd);
      slots_.Give(&c->ticket);
      continue;
    }
    ++state_.counters.connectionsAccepted;
    Connection *key = c.get();
    connections_.emplace(key, std::move(c));
  }
}

// Takes a slot for a new connection; false (counted and said) when none is free.
bool ConnectionSet::Admit(Connection *c) {
  switch (slots_.Take(&c->ticket)) {
    case ConnectionSlots::Verdict::kTaken:
    case ConnectionSlots::Verdict::kTakenFromUnproven: return true;
    case ConnectionSlots::Verdict::kAllTaken:
      ++state_.counters.connectionsRefusedFull;
      state_.Say("refusing a connection: " + std::to_string(slots_.Total()) + " already open");
      return false;
    case ConnectionSlots::Verdict::kAddressAtCap:
      ++state_.counters.connectionsRefusedPerAddress;
      state_.Say("refusing a connection from " + AddressText(c->ticket.address) + ": " +
                 std::to_string(slots_.PerAddress()) + " already open from there");
      return false;
  }
  return false;
}

void ConnectionSet::Watch(Connection *c, uint32_t events) {
  if (c->events == events) return;
  c->events = events;
  loop_.Modify(c->fd, events, c);
}

void ConnectionSet::Close(Connection *c) {
  if (c->fd < 0) return;
  shutdown(c->fd, SHUT_RDWR);
  close(c->fd);  // which also takes it out of the loop's epoll set
  c->fd = -1;
  slots_.Give(&c->ticket);
  closed_.push_back(c);
}

void ConnectionSet::Receive(Connection *c) {
  for (;;) {
    const ssize_t r = recv(c->fd, buffer_, sizeof buffer_, 0);
    if (r > 0) {
      if (c->Unserved() == 0) c->frameStarted = Clock::now();
      c->in.append(buffer_, static_cast<size_t>(r));
      // A read that did not fill the buffer took all there was: the next comes with the next readiness,
      // without a read that finds nothing. A whole frame at most, then it is served.
      if (static_cast<size_t>(r) < sizeof buffer_ || c->Unserved() >= kFrameHeaderSize + kFrameLimit) break;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close(c);  // end of stream or error
    return;
  }
  Serve(c);
}

// Answers the frames that wait, one at a time: a frame is served once the answer before it is gone.
void ConnectionSet::Serve(Connection *c) {
  while (c->fd >= 0 && c->out.empty() && !c->held && c->Unserved() >= kFrameHeaderSize) {
    const unsigned char *h = reinterpret_cast<const unsigned char *>(c->in.data() + c->inServed);
    const size_t length = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | size_t{h[3]};
    if (length == 0 || length > kFrameLimit) {
      ++state_.counters.connectionsClosedBadFrame;
      state_.Say("closing a connection: frame of " + std::to_string(length) + " bytes");
      Close(c);
      return;
    }
    if (c->Unserved() < kFrameHeaderSize + length) break;
    if (!c->ticket.proven && !slots_.Prove(&c->ticket)) {  // its slot went to a newcomer meanwhile
      ++state_.counters.connectionsClosedForNewcomer;
      Close(c);
      return;
    }
    Answer(c, c->in.data() + c->inServed + kFrameHeaderSize, length);
    c->inServed += kFrameHeaderSize + length;
  }
  if (c->fd < 0) return;
  if (c->inServed == c->in.size()) {
    c->in.clear();
    c->inServed = 0;
  } else if (c->out.empty() && !c->held && c->inServed > 0) {
    // The start of the next frame came with the last one: its time runs from now.
    c->in.erase(0, c->inServed);
    c->inServed = 0;
    c->frameStarted = Clock::now();
  }
  // Whether more may be read: not while an answer waits to go out.
  Watch(c, !c->out.empty() ? (c->held ? 0u : static_cast<uint32_t>(EPOLLOUT)) : EPOLLIN);
}

// Answers one frame's record.
void ConnectionSet::Answer(Connection *c, const char *frame, size_t length) {
  const std::string_view body(frame, length);
  const bool logged = state_.LogsExchanges();
  const std::string peer = logged ? AddressText(c->ticket.address) + ":" + std::to_string(c->port) : std::string();
  if (logged) state_.LogRequest(peer, std::string(body));
  Dispatch(state_, c->state, Record::Parse(body)).TextInto(&answer_);
  if (logged) state_.LogAnswer(peer, std::string(body), answer_);
  Commit(c, answer_);
}

// Puts answer on its way, with the fault the server was told to commit.
void ConnectionSet::Commit(Connection *c, std::string &answer) {
  c->out.clear();
  c->outSent = 0;
  c->answerStarted = Clock::now();
  switch (faults_.kind) {
    case Faults::kDelay:
      AppendFrame(&c->out, answer);
      c->held = true;
      c->heldUntil = c->answerStarted + std::chrono::milliseconds(faults_.value);
      return;
    case Faults::kOversize:
      answer += std::string(static_cast<size_t>(faults_.value), 'x') + "|";
      AppendFrame(&c->out, answer);
      break;
    case Faults::kCloseMidAnswer:
      AppendFrame(&c->out, answer);
      c->out.resize(kFrameHeaderSize + answer.size() / 2);
      c->closeAfterSend = true;
      break;
    case Faults::kDoubleAnswer:
      AppendFrame(&c->out, answer);  // both frames in one write: they arrive together
      AppendFrame(&c->out, answer);
      break;
    case Faults::kNone: AppendFrame(&c->out, answer); break;
  }
  Send(c);
}

// Sends what is left of the answer; true once it is all gone (and the connection still open).
bool ConnectionSet::Send(Connection *c) {
  while (c->outSent < c->out.size()) {
    const ssize_t n = send(c->fd, c->out.data() + c->outSent, c->out.size() - c->outSent, MSG_NOSIGNAL);
    if (n > 0) {
      c->outSent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(c, EPOLLOUT);
      return false;
    }
    Close(c);
    return false;
  }
  c->out.clear();
  c->outSent = 0;
  c->quietSince = Clock::now();
  if (c->closeAfterSend) {
    Close(c);
    return false;
  }
  Watch(c, EPOLLIN);
  return true;
}

// Closes the connections past their limits or evicted for a newcomer, and sends the delayed answers
// that are due.
void ConnectionSet::OnTick(Clock::time_point now) {
  for (auto &entry : connections_) {
    Connection *c = entry.second.get();
    if (c->fd < 0) continue;
    if (c->ticket.evicted.load(std::memory_order_acquire)) {
      ++state_.counters.connectionsClosedForNewcomer;
      Close(c);
    } else if (c->held) {
      if (now >= c->heldUntil) {
        c->held = false;
        c->answerStarted = now;
        if (Send(c)) Serve(c);
      }
    } else if (!c->out.empty()) {
      // An answer on its way: a client that does not take it in time is closed like a slow sender.
      if (now - c->answerStarted >= limits_.frame) Close(c);
    } else if (c->Unserved() > 0) {
      // A frame begun: whole within the limit from its first byte, however its bytes trickle in.
      if (now - c->frameStarted >= limits_.frame) {
        ++state_.counters.connectionsClosedSlowFrame;
        Close(c);
      }
    } else if (now - c->quietSince >= limits_.idle) {
      // A request that came in just now (not read yet) is served, not cut off.
      int waiting = 0;
      if (ioctl(c->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        Receive(c);
        continue;
      }
      ++state_.counters.connectionsClosedIdle;
      Close(c);
    }
  }
}

}  // namespace sim
