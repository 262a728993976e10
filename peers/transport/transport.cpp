// The reference transport VUVuravE: the six operations of the engine's transport contract and the host's
// calls of vuvurave_host.h, over TCP with length-prefixed frames (peers/server/README.md).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "answer_record.h"
#include "error_text.h"
#include "socket.h"
#include "transport.h"
#include "vuvurave_host.h"

namespace vuv {

namespace {

constexpr size_t kFrameLimit = VUV_FRAME_LIMIT;
constexpr size_t kHeaderSize = 4;

// Where an endpoint's connections go, and the bounds they keep.
struct Place {
  std::string address;
  int port = 0;
  int timeoutMs = 0;
  int answerSize = 0;  // bytes of every host response buffer, NUL included
};

class Connection {
 public:
  explicit Connection(Place p) : place(std::move(p)) {}
  ~Connection() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  const Place place;
  std::mutex exchangeMutex;  // one exchange at a time on a connection

  // Ends the connection: a later exchange fails, one in progress returns at once.
  void End() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ended_ = true;
    if (socket_ != kNoSocket) ShutdownSocket(socket_);
  }

  // The following run under exchangeMutex.
  bool Ended() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return ended_;
  }
  SocketHandle Socket() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return socket_;
  }
  // Keeps a freshly connected socket; false (socket released) when the connection ended meanwhile.
  bool Adopt(SocketHandle s) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (ended_) {
      CloseSocket(s);
      return false;
    }
    socket_ = s;
    return true;
  }
  // Forgets the socket after a failed exchange; the next exchange connects anew.
  void Drop() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (socket_ != kNoSocket) CloseSocket(socket_);
    socket_ = kNoSocket;
  }

 private:
  std::mutex stateMutex_;  // guards socket_ and ended_ against End() from another thread
  SocketHandle socket_ = kNoSocket;
  bool ended_ = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

struct LoginConnection {
  intptr_t endpoint;
  ConnectionPtr connection;
};

struct Registry {
  std::mutex mutex;
  intptr_t nextId = 1;  // endpoints and cids share one sequence, so one is never taken for the other
  std::map<intptr_t, Place> endpoints;
  std::map<intptr_t, LoginConnection> connections;
  std::map<std::pair<std::thread::id, intptr_t>, ConnectionPtr> preLogin;  // (thread, endpoint)
};

Registry &registry() {
  static Registry r;
  return r;
}

std::string Where(const Place &p) { return p.address + ":" + std::to_string(p.port); }

// The connection a send uses: cid's, or for cid 0 the calling thread's pre-login connection to the
// endpoint (opened on first use). Null when there is none.
ConnectionPtr Resolve(intptr_t cid, intptr_t endpoint, bool endpointKnown) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cid != 0) {
    auto it = r.connections.find(cid);
    return it == r.connections.end() ? nullptr : it->second.connection;
  }
  if (!endpointKnown) return nullptr;
  auto place = r.endpoints.find(endpoint);
  if (place == r.endpoints.end()) return nullptr;
  ConnectionPtr &slot = r.preLogin[{std::this_thread::get_id(), endpoint}];
  if (!slot) slot = std::make_shared<Connection>(place->second);
  return slot;
}

int UnknownConnection(intptr_t cid, bool endpointKnown) {
  if (cid != 0) return Fail(VUV_ERROR_UNKNOWN_CID, "cid " + std::to_string(cid));
  return Fail(VUV_ERROR_UNKNOWN_CID, endpointKnown ? "cid 0 with an unknown endpoint" : "cid 0 needs an endpoint");
}

int FailExchange(Connection &c, int code, const std::string &detail) {
  c.Drop();
  return Fail(code, Where(c.place) + ": " + detail);
}

int IoFailure(Connection &c, Io io, const std::string &what, const std::string &detail) {
  switch (io) {
    case Io::kTimeout:
      return FailExchange(c, VUV_ERROR_TIMEOUT, what + " within " + std::to_string(c.place.timeoutMs) + " ms");
    case Io::kClosed:
      return FailExchange(c, VUV_ERROR_CONNECTION_CLOSED, c.Ended() ? "connection ended by the host" : what);
    default:
      return FailExchange(c, VUV_ERROR_IO, what + ": " + detail);
  }
}

// One request and its answer on c. Writes the answer into response (at most answerSize bytes with its
// NUL) or nothing; a hooked send runs hook first and puts its output into answer field 31.
int Exchange(Connection &c, intptr_t cid, const char *request, char *response, ResponseHook hook) {
  if (request == nullptr || response == nullptr) return Fail(VUV_ERROR_BAD_REQUEST, "null request or response");
  const size_t length = strnlen(request, kFrameLimit + 1);
  if (length == 0) return Fail(VUV_ERROR_BAD_REQUEST, "empty request");
  if (length > kFrameLimit) return Fail(VUV_ERROR_BAD_REQUEST, "request longer than the frame limit");

  std::lock_guard<std::mutex> exchange(c.exchangeMutex);
  if (c.Ended()) return Fail(VUV_ERROR_UNKNOWN_CID, "connection ended");
  const Deadline deadline = Clock::now() + std::chrono::milliseconds(c.place.timeoutMs);
  std::string detail;

  SocketHandle s = c.Socket();
  if (s != kNoSocket) {
    // Anything the server sent since the last answer would be read as this request's answer.
    size_t waiting = 0;
    switch (Pending(s, &waiting)) {
      case Waiting::kBytes:
        return FailExchange(c, VUV_ERROR_UNSOLICITED_ANSWER,
                            std::to_string(waiting) + " bytes came before the request was sent; connection closed");
      case Waiting::kEnd:  // the server ended the connection (an idle one): nothing was sent, connect anew
        c.Drop();
        s = kNoSocket;
        break;
      case Waiting::kNothing:
        break;
    }
  }
  const bool fresh = s == kNoSocket;  // connected by this exchange: its first send may finish the handshake
  if (fresh) {
    const Io io = Connect(c.place.address.c_str(), c.place.port, deadline, &s, &detail);
    if (io == Io::kTimeout) {
      return Fail(VUV_ERROR_CANNOT_CONNECT,
                  Where(c.place) + ": no connection within " + std::to_string(c.place.timeoutMs) + " ms");
    }
    if (io != Io::kOk) return Fail(VUV_ERROR_CANNOT_CONNECT, Where(c.place) + ": " + detail);
    if (!c.Adopt(s)) return Fail(VUV_ERROR_UNKNOWN_CID, "connection ended");
  }

  std::string frame(kHeaderSize + length, '\0');
  frame[0] = static_cast<char>((length >> 24) & 0xff);
  frame[1] = static_cast<char>((length >> 16) & 0xff);
  frame[2] = static_cast<char>((length >> 8) & 0xff);
  frame[3] = static_cast<char>(length & 0xff);
  std::memcpy(&frame[kHeaderSize], request, length);
  Io io = SendAll(s, frame.data(), frame.size(), deadline, &detail);
  if (io != Io::kOk && fresh && (io == Io::kRefused || io == Io::kTimeout)) {
    // The handshake did not complete: the request went nowhere, as when connect itself fails.
    c.Drop();
    if (io == Io::kRefused) return Fail(VUV_ERROR_CANNOT_CONNECT, Where(c.place) + ": " + detail);
    return Fail(VUV_ERROR_CANNOT_CONNECT,
                Where(c.place) + ": no connection within " + std::to_string(c.place.timeoutMs) + " ms");
  }
  if (io != Io::kOk) return IoFailure(c, io, "request not sent", detail);

  unsigned char header[kHeaderSize];
  size_t got = 0;
  io = ReceiveAll(s, reinterpret_cast<char *>(header), kHeaderSize, deadline, &got, &detail);
  if (io != Io::kOk) {
    return IoFailure(c, io, got == 0 ? "no answer" : "answer cut after " + std::to_string(got) + " bytes", detail);
  }
  const size_t answerLength = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) |
                              size_t{header[3]};
  if (answerLength == 0) return FailExchange(c, VUV_ERROR_BAD_ANSWER, "answer frame of length 0");
  if (answerLength > kFrameLimit) {
    return FailExchange(c, VUV_ERROR_ANSWER_TOO_LARGE,
                        "answer frame of " + std::to_string(answerLength) + " bytes exceeds the frame limit");
  }
  std::string answer(answerLength, '\0');
  io = ReceiveAll(s, &answer[0], answerLength, deadline, &got, &detail);
  if (io != Io::kOk) {
    return IoFailure(c, io,
                     "answer cut after " + std::to_string(got) + " of " + std::to_string(answerLength) + " bytes",
                     detail);
  }

  const size_t room = static_cast<size_t>(c.place.answerSize) - 1;
  if (answer.size() > room) {
    return Fail(VUV_ERROR_ANSWER_TOO_LARGE, "answer of " + std::to_string(answer.size()) +
                                                " bytes, the host's buffer holds " + std::to_string(room));
  }

  if (hook != nullptr) {
    // The hook may write its own failure text into response; the answer written below replaces it.
    std::vector<char> out(static_cast<size_t>(c.place.answerSize), '\0');
    const int written = hook(cid, request, answer.c_str(), out.data(), c.place.answerSize);
    out.back() = '\0';
    if (written > 0 && out[0] != '\0') {
      answer = ReplaceField(answer, kHookOutputField, out.data());
      if (answer.size() > room) {
        return Fail(VUV_ERROR_ANSWER_TOO_LARGE, "answer with the hook's output of " + std::to_string(answer.size()) +
                                                    " bytes, the host's buffer holds " + std::to_string(room));
      }
    }
  }

  std::memcpy(response, answer.data(), answer.size());
  response[answer.size()] = '\0';
  return VUV_OK;
}

int Send(intptr_t cid, intptr_t endpoint, bool endpointKnown, const char *request, char *response,
         ResponseHook hook) {
  ConnectionPtr c = Resolve(cid, endpoint, endpointKnown);
  if (!c) return UnknownConnection(cid, endpointKnown);
  return Exchange(*c, cid, request, response, hook);
}

}  // namespace

}  // namespace vuv

using namespace vuv;

extern "C" {

int NVX_CALL SendRequest(intptr_t cid, intptr_t hostHandle, intptr_t, int, int, const char *request,
                         char *response, intptr_t, int) {
  return Send(cid, hostHandle, true, request, response, nullptr);
}

int NVX_CALL SendRequestHooked(intptr_t cid, intptr_t hostHandle, intptr_t, int, int, const char *request,
                               char *response, intptr_t, int, ResponseHook hook) {
  return Send(cid, hostHandle, true, request, response, hook);
}

// The function number travels in field 3 of the record; the transport does not read it.
int NVX_CALL SendFunction(intptr_t cid, int, const char *record, char *response, intptr_t, int) {
  return Send(cid, 0, false, record, response, nullptr);
}

int NVX_CALL SendFunctionHooked(intptr_t cid, int, const char *request, char *response, intptr_t, int,
                                ResponseHook hook) {
  return Send(cid, 0, false, request, response, hook);
}

int NVX_CALL GetErrorText(int code, char *response, int responseSize) {
  return WriteErrorText(code, response, responseSize);
}

int NVX_CALL CloseConnection(intptr_t cid) {
  Registry &r = registry();
  std::vector<ConnectionPtr> ended;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (cid == 0) {
      const std::thread::id self = std::this_thread::get_id();
      for (auto it = r.preLogin.begin(); it != r.preLogin.end();) {
        if (it->first.first == self) {
          ended.push_back(it->second);
          it = r.preLogin.erase(it);
        } else {
          ++it;
        }
      }
      // Ending a pre-login that never connected is not an error.
    } else {
      auto it = r.connections.find(cid);
      if (it == r.connections.end()) return Fail(VUV_ERROR_UNKNOWN_CID, "cid " + std::to_string(cid));
      ended.push_back(it->second.connection);
      r.connections.erase(it);
    }
  }
  for (auto &c : ended) c->End();
  return VUV_OK;
}

intptr_t NVX_CALL VUV_OpenEndpoint(const char *address, int port, int timeoutMs, int answerSize) {
  if (address == nullptr || address[0] == '\0' || port < 1 || port > 65535 || timeoutMs < 1 || answerSize < 2 ||
      answerSize > static_cast<int>(kFrameLimit) + 1 || !StartSockets()) {
    return 0;
  }
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const intptr_t id = r.nextId++;
  r.endpoints[id] = Place{address, port, timeoutMs, answerSize};
  return id;
}

int NVX_CALL VUV_CloseEndpoint(intptr_t endpoint) {
  Registry &r = registry();
  std::vector<ConnectionPtr> ended;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.endpoints.erase(endpoint) == 0) return VUV_ERROR_UNKNOWN_CID;
    for (auto it = r.connections.begin(); it != r.connections.end();) {
      if (it->second.endpoint == endpoint) {
        ended.push_back(it->second.connection);
        it = r.connections.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = r.preLogin.begin(); it != r.preLogin.end();) {
      if (it->first.second == endpoint) {
        ended.push_back(it->second);
        it = r.preLogin.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto &c : ended) c->End();
  return VUV_OK;
}

intptr_t NVX_CALL VUV_OpenConnection(intptr_t endpoint) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto place = r.endpoints.find(endpoint);
  if (place == r.endpoints.end()) return 0;
  const intptr_t cid = r.nextId++;
  r.connections[cid] = LoginConnection{endpoint, std::make_shared<Connection>(place->second)};
  return cid;
}

int NVX_CALL VUV_IsOpen(intptr_t cid) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cid != 0) return r.connections.count(cid) != 0 ? 1 : 0;
  const std::thread::id self = std::this_thread::get_id();
  for (const auto &entry : r.preLogin) {
    if (entry.first.first == self) return 1;
  }
  return 0;
}

}  // extern "C"
