// The reference transport's frame reader against a hostile server: a fake server on a loopback socket
// answers each request with a byte stream decoded from the input (length prefixes of 0, 64 KiB + 1,
// negative, 2^31, the right one; bodies cut short; a frame written a byte at a time; bytes after a
// frame; the connection closed or held open), and the host drives the transport with answer sizes of the
// input's choosing and guard bytes after its buffers. Checked: every send returns one of the transport's
// codes; a failed send writes nothing; a successful one writes a NUL-terminated text within the answer
// size, and, on a connection that only ever carried whole frames, exactly the frame's record; the error
// texts stay within the size asked for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "transport.h"
#include "vuvurave_host.h"

namespace {

constexpr char kMark = '\x5A';  // what the host's buffers hold before a call
constexpr int kTimeoutMs = 25;

// What the server does for one request.
struct Reply {
  std::vector<std::string> chunks;  // written one after another (a chunk per write)
  bool close = false;               // close the connection after writing
  bool whole = false;               // exactly one well-formed frame, nothing after it
  bool unsolicited = false;         // a whole frame and bytes after it, in one write, the connection kept
  std::string record;               // the frame's record when whole
};

struct Server {
  int listener = -1;
  int port = 0;
  std::mutex mutex;
  std::deque<Reply> replies;
  std::atomic<bool> stop{false};
};

Server &server() {
  static Server s;
  return s;
}

void StartListener() {
  Server &s = server();
  s.listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(s.listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(s.listener, 64) != 0) {
    std::perror("fake server");
    std::abort();
  }
  socklen_t length = sizeof address;
  getsockname(s.listener, reinterpret_cast<sockaddr *>(&address), &length);
  s.port = ntohs(address.sin_port);
}

// Waits up to a few milliseconds for fd to be readable; false when stopping or nothing came.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 2) > 0;
}

// Reads one request frame; false when the client went away or the server stops.
bool ReadRequest(int fd) {
  unsigned char header[4];
  size_t got = 0;
  std::string body;
  size_t need = 4;
  while (!server().stop.load()) {
    if (!Readable(fd)) continue;
    if (got < 4) {
      const ssize_t n = recv(fd, header + got, 4 - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
      if (got == 4) {
        need = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) | header[3];
        if (need == 0) return true;
        body.resize(need);
      }
      continue;
    }
    const ssize_t n = recv(fd, &body[got - 4], need - (got - 4), 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
    if (got - 4 == need) return true;
  }
  return false;
}

// The fake server of one input: accepts connections and answers each request with the next reply.
void Serve() {
  Server &s = server();
  while (!s.stop.load()) {
    if (!Readable(s.listener)) continue;
    const int fd = accept(s.listener, nullptr, nullptr);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    while (ReadRequest(fd)) {
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.replies.empty()) break;
        reply = s.replies.front();
        s.replies.pop_front();
      }
      bool sent = true;
      for (const std::string &chunk : reply.chunks) {
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) {
          sent = false;
          break;
        }
      }
      if (!sent || reply.close) break;
    }
    close(fd);
  }
}

std::string Header(uint32_t length) {
  std::string h(4, '\0');
  h[0] = static_cast<char>(length >> 24);
  h[1] = static_cast<char>(length >> 16);
  h[2] = static_cast<char>(length >> 8);
  h[3] = static_cast<char>(length);
  return h;
}

// Decodes the server's reply to one request.
Reply DecodeReply(fuzz::Input &in) {
  static const std::vector<std::string> pool = {"NVX|5001|2|Y|0|ok|", "Y|", "|||", "A|B|C|Y|", "\x81\x5C|",
                                                std::string(300, 'R'), std::string(70000, 'L')};
  Reply reply;
  std::string record = in.Text(pool, 70000);
  if (record.empty() && in.Bool()) record = "NVX|5001|2|Y|";
  std::string header;
  switch (in.Byte() % 10) {
    case 0: header = Header(0); break;
    case 1: header = Header(65537); break;
    case 2: header = Header(0xFFFFFFFFu); break;                    // -1
    case 3: header = Header(0x80000000u); break;                    // 2^31
    case 4: header = Header(static_cast<uint32_t>(record.size()) + static_cast<uint32_t>(in.IntIn(1, 64))); break;
    case 5: header = Header(static_cast<uint32_t>(in.Byte())).substr(0, static_cast<size_t>(in.IntIn(0, 3))); break;
    default: header = Header(static_cast<uint32_t>(record.size())); break;
  }
  std::string stream = header + record;
  const bool wellFormed = header == Header(static_cast<uint32_t>(record.size())) && !record.empty() &&
                          record.size() <= VUV_FRAME_LIMIT;
  // Cut short, or followed by bytes the request did not ask for (a second frame, or noise).
  bool extra = false;
  switch (in.Byte() % 6) {
    case 0: stream.resize(static_cast<size_t>(in.IntIn(0, static_cast<int>(stream.size())))); break;
    case 1: stream += Header(3) + "Y|S"; extra = true; break;
    case 2: {
      const std::string noise = in.Bytes(16);
      stream += noise;
      extra = !noise.empty();
      break;
    }
    default: break;
  }
  reply.whole = wellFormed && !extra && stream.size() == header.size() + record.size();
  reply.record = record;
  // Written whole, a byte at a time, or in pieces of the input's sizes.
  switch (in.Byte() % 4) {
    case 0:
      for (char c : stream.substr(0, 600)) reply.chunks.push_back(std::string(1, c));
      if (stream.size() > 600) reply.chunks.push_back(stream.substr(600));
      break;
    case 1: {
      size_t at = 0;
      while (at < stream.size()) {
        const size_t piece = static_cast<size_t>(in.IntIn(1, 9000));
        reply.chunks.push_back(stream.substr(at, piece));
        at += piece;
      }
      break;
    }
    default: reply.chunks.push_back(stream); break;
  }
  const bool oneWrite = reply.chunks.size() == 1;
  reply.close = in.Byte() % 4 != 0 || !reply.whole;
  if (!reply.whole && in.Byte() % 16 == 15) reply.close = false;  // a server that stalls: the timeout ends it
  // A server that answered twice: the bytes after the frame wait on the connection when the next
  // request is to go out.
  if (wellFormed && extra && oneWrite && in.Byte() % 2 == 0) reply.close = false;
  reply.unsolicited = wellFormed && extra && oneWrite && !reply.close;
  return reply;
}

// The hook of a hooked send: writes a text of the input's choosing (within outSize, or to its last byte
// without a NUL) and returns a length of the input's choosing.
fuzz::Input *hookInput = nullptr;
int NVX_CALL Hook(intptr_t, const char *request, const char *answer, char *out, int outSize) {
  FUZZ_CHECK(request != nullptr && answer != nullptr && out != nullptr && outSize >= 2);
  fuzz::Input &in = *hookInput;
  const std::string text = in.Text({"OPENED", "", "a|b", std::string(5000, 'H')}, 70000);
  const size_t n = std::min(text.size(), static_cast<size_t>(outSize));
  std::memcpy(out, text.data(), n);
  if (n < static_cast<size_t>(outSize) && in.Bool()) out[n] = '\0';
  static const std::vector<int> kResults = {0, 1, -1, 6, INT_MAX};
  const size_t length = strnlen(out, static_cast<size_t>(outSize));
  return in.Bool() ? static_cast<int>(length < static_cast<size_t>(outSize) ? length : 0) : in.Pick(kResults);
}

void CheckErrorText(fuzz::Input &in, int code) {
  const int size = in.Size(300);
  fuzz::GuardedBuffer buffer(size, kMark);
  GetErrorText(code, buffer.data(), size);
  buffer.CheckText();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  StartListener();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  hookInput = &in;
  Server &s = server();
  const int answerSize = in.Byte() % 4 == 0 ? in.Size(70000) : in.IntIn(2, 2048);
  const int sends = in.IntIn(1, 4);
  std::vector<Reply> replies;
  for (int i = 0; i < sends; ++i) replies.push_back(DecodeReply(in));
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.replies.assign(replies.begin(), replies.end());
  }
  s.stop = false;
  std::thread thread(Serve);

  const intptr_t endpoint = VUV_OpenEndpoint("127.0.0.1", s.port, kTimeoutMs, answerSize);
  FUZZ_CHECK((endpoint != 0) == (answerSize >= 2 && answerSize <= VUV_FRAME_LIMIT + 1));
  const bool preLogin = in.Bool();
  const intptr_t cid = preLogin ? 0 : VUV_OpenConnection(endpoint);
  const int bufferSize = answerSize > 0 ? answerSize : 1;
  bool clean = true;  // the connection has carried only whole frames, each read as it came
  bool staleWaiting = false;  // the last exchange succeeded and left unasked-for bytes on the connection
  for (int i = 0; i < sends; ++i) {
    fuzz::GuardedBuffer response(bufferSize, kMark);
    const bool hooked = in.Bool();
    static const char kRequest[] = "H0|H1|H2|5001|H4|H5|H6|pw|";
    int code;
    if (hooked) {
      code = preLogin ? SendRequestHooked(cid, endpoint, 0, 0, 0, kRequest, response.data(), 0, 0, Hook)
                      : SendFunctionHooked(cid, 5001, kRequest, response.data(), 0, 0, Hook);
    } else {
      code = preLogin ? SendRequest(cid, endpoint, 0, 0, 0, kRequest, response.data(), 0, 0)
                      : SendFunction(cid, 5492, kRequest, response.data(), 0, -2);
    }
    if (std::getenv("FUZZ_TRANSPORT_TRACE") != nullptr) {
      const Reply &r = replies[static_cast<size_t>(i)];
      std::fprintf(stderr, "send %d (%s, %s): code %d; reply of %zu chunks, whole %d, unsolicited %d, close %d, "
                   "answer size %d\n", i, hooked ? "hooked" : "plain", preLogin ? "pre-login" : "cid", code,
                   r.chunks.size(), r.whole, r.unsolicited, r.close, answerSize);
    }
    FUZZ_CHECK(code >= VUV_OK && code <= VUV_ERROR_UNSOLICITED_ANSWER);
    // Bytes of the last answer's sender that nobody asked for are never taken for this answer.
    if (staleWaiting) FUZZ_CHECK(code == VUV_ERROR_UNSOLICITED_ANSWER);
    staleWaiting = false;
    response.CheckGuard();
    if (code != VUV_OK) {
      for (int b = 0; b < bufferSize; ++b) FUZZ_CHECK(response.data()[b] == kMark);
      CheckErrorText(in, code);
      clean = false;  // the transport dropped the socket; replies may now pair with other requests
      continue;
    }
    response.CheckText();
    if (clean && replies[static_cast<size_t>(i)].whole && !hooked) {
      const std::string &record = replies[static_cast<size_t>(i)].record;
      FUZZ_CHECK(std::memcmp(response.data(), record.data(), record.size()) == 0);
      FUZZ_CHECK(response.data()[record.size()] == '\0');
    }
    if (clean && replies[static_cast<size_t>(i)].unsolicited) staleWaiting = true;
    if (!replies[static_cast<size_t>(i)].whole || replies[static_cast<size_t>(i)].close) clean = false;
  }
  CloseConnection(cid);
  VUV_CloseEndpoint(endpoint);
  s.stop = true;
  thread.join();
  hookInput = nullptr;
  return 0;
}
