// The simulator against bad input on the wire: malformed and oversized frames close the connection,
// records it cannot serve are refused, and it keeps serving and stops cleanly afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_host.h"
#include "sim_process.h"

namespace {

using e2e::Field;

// A raw client of the simulator's frames, from 127.0.0.1 or another loopback address.
class RawClient {
 public:
  explicit RawClient(int port, const char *from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each recv, so a server that stays silent fails the test instead of hanging it.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      // Fixes the source address, so it must come before connect. The port is left at 0 and the
      // system picks one.
      bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Success means that the TCP handshake is done, which the system can complete before the
    // server accepts, so a connection that the server then refuses may still count as connected.
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  // The object owns its socket and a copy would close it twice, so the tests keep collections of
  // clients through unique_ptr.
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }

  // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would end
  // the test program.
  void SendBytes(const std::string &bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The announced length is separate from the record so that a test can make them disagree: "a|b"
  // with 100 sends 00 00 00 64 and then three bytes.
  void SendFrame(const std::string &record, uint32_t length) {
    const uint32_t n = htonl(length);
    SendBytes(std::string(reinterpret_cast<const char *>(&n), 4) + record);
  }
  void SendFrame(const std::string &record) { SendFrame(record, static_cast<uint32_t>(record.size())); }

  // True when the server ends the connection before the client's 5-second wait is over.
  bool ClosedByServer() {
    char byte;
    return recv(fd_, &byte, 1, 0) == 0;
  }
  // True when the server has ended the connection, with or without a reset (one that ends while its
  // client still sends is reset), before the client's 5-second wait is over.
  bool EndedByServer() {
    char byte;
    const ssize_t r = recv(fd_, &byte, 1, 0);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // The next answer record; "" when the server closed the connection.
  std::string ReadAnswer() {
    unsigned char header[4];
    // A timeout or a header cut short ends here with "" too.
    if (!ReadAll(reinterpret_cast<char *>(header), 4)) return "";
    // Big-endian, so 00 00 01 02 is 258. The first three bytes are widened before the shift, which
    // keeps a high first byte out of the sign bit of an int.
    const size_t n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) | header[3];
    std::string body(n, '\0');
    return ReadAll(&body[0], n) ? body : "";
  }

 private:
  // TCP keeps no message boundaries and recv may return part of what is asked for, so this loops
  // until size bytes are in. A size of 0 succeeds without a read.
  bool ReadAll(char *data, size_t size) {
    size_t got = 0;
    while (got < size) {
      const ssize_t r = recv(fd_, data + got, size - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int fd_;
  bool connected_ = false;
};

// GoogleTest builds a new fixture for each test, so every case has its own simulator and cannot be
// upset by an earlier one.
class SimBadInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(sim_.port(), 0) << sim_.Output(); }
  // After each case the simulator still serves a good login and stops cleanly.
  void TearDown() override {
    RawClient client(sim_.port());
    ASSERT_TRUE(client.connected());
    // Field 14 holds the phase (2), field 18 alice's typed code and field 19 the method (1), the
    // positions that the refusal cases below vary.
    client.SendFrame("E2E|alice|e2e|5001|1|||alice-pw-7741||||3|||2|1|||318272|1||nvxsim|");
    EXPECT_EQ(Field(client.ReadAnswer(), 3), "Y");
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
  }
  e2e::SimProcess sim_;
};

TEST_F(SimBadInput, RecordsItCannotServeAreRefusedWithAReason) {
  struct Case {
    const char *name;
    std::string record;
    const char *reason;
  };
  // The binary record is built with its length, 13, because a plain C string would end at the
  // embedded NUL. Its field 3 is still "5001", but it has no field 14, so it is refused with "1"
  // like the record without a phase.
  const Case cases[] = {
      {"no field 3", "a|b|c", "1"},
      {"empty field 3", "a|b|c||", "1"},
      {"no '|' at all", "garbage", "1"},
      {"unknown function", "a|b|c|9999|", "2"},
      {"5001 without a phase", "a|alice|c|5001|", "1"},
      {"5001 with phase 7", "a|alice|c|5001||||alice-pw-7741|||||||7|", "1"},
      {"5001 with an unknown method", "a|alice|c|5001||||alice-pw-7741|||||||2|||||5|", "8"},
      {"binary bytes", std::string("\x01\xff|\x00|\x80|5001|\x7f", 13), "1"},
      {"10,000 fields", std::string(10000, '|'), "1"},
  };
  // One connection carries all the cases, so a refusal must also leave it open: after a close, the
  // next answer would be "" and not "N".
  RawClient client(sim_.port());
  ASSERT_TRUE(client.connected());
  for (const Case &c : cases) {
    client.SendFrame(c.record);
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(Field(answer, 3), "N") << c.name << ": " << answer;
    EXPECT_EQ(Field(answer, 4), c.reason) << c.name << ": " << answer;
  }
}

TEST_F(SimBadInput, FramesOutOfBoundsCloseTheConnection) {
  struct Case {
    const char *name;
    uint32_t length;
  };
  // The lengths lie just outside the accepted range: 0 below it, 65537 one byte above 65536, and
  // the largest value that the four header bytes can hold.
  const Case cases[] = {{"empty frame", 0}, {"frame over 64 KiB", 65537}, {"frame of 4 GiB", 0xffffffffu}};
  for (const Case &c : cases) {
    RawClient client(sim_.port());
    ASSERT_TRUE(client.connected());
    // No body follows, so the server has only the announced length to judge by.
    client.SendFrame("", c.length);
    EXPECT_EQ(client.ReadAnswer(), "") << c.name;
  }
}

TEST_F(SimBadInput, AFrameOfExactly64KiBIsServed) {
  RawClient client(sim_.port());
  ASSERT_TRUE(client.connected());
  std::string record = "a|b|c|9999|";
  // The prefix is 11 bytes, so 65525 fillers land in field 4 and make exactly 65536. The answer
  // "2", for an unknown function, shows that the record was read and parsed.
  record += std::string(65536 - record.size(), 'x');
  client.SendFrame(record);
  EXPECT_EQ(Field(client.ReadAnswer(), 4), "2");
}

TEST_F(SimBadInput, AClientThatLeavesMidFrameDoesNotDisturbOthers) {
  {
    // The inner scope closes this socket before the next client connects.
    RawClient quitter(sim_.port());
    ASSERT_TRUE(quitter.connected());
    quitter.SendFrame("a|b", 100);  // 3 of 100 bytes, then gone
  }
  RawClient other(sim_.port());
  ASSERT_TRUE(other.connected());
  other.SendFrame("a|b|c|9999|");
  EXPECT_EQ(Field(other.ReadAnswer(), 4), "2");
}

// Connections that send nothing: each is closed after the idle limit, and one address cannot take every
// slot, so a client elsewhere logs in beside them.
class SimSilentConnections : public ::testing::Test {
 protected:
  static constexpr int kSlots = 256;
  static std::string Login() { return "E2E|alice|e2e|5001|1|||alice-pw-7741||||3|||2|1|||318272|1||nvxsim|"; }
};

// The 1-second limit is well below the client's 5-second receive timeout, so a close by the server
// is seen first. The second client shows that a served frame does not exempt a connection from the
// limit.
TEST_F(SimSilentConnections, ASilentConnectionIsClosedAfterTheIdleLimit) {
  e2e::SimProcess sim({"--idle-seconds", "1"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  RawClient silent(sim.port());
  RawClient pausing(sim.port());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(pausing.connected());
  pausing.SendFrame(Login());
  EXPECT_EQ(Field(pausing.ReadAnswer(), 3), "Y");
  EXPECT_TRUE(silent.ClosedByServer()) << "no frame at all";
  EXPECT_TRUE(pausing.ClosedByServer()) << "silent after a frame";
  EXPECT_EQ(sim.Stop(), 0) << sim.Output();
}

TEST_F(SimSilentConnections, EverySlotHeldFromOneAddressLeavesRoomForOthers) {
  // The default share of one address (half the slots); the idle limit is longer than this test's logins.
  e2e::SimProcess sim({"--max-connections", std::to_string(kSlots)});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < kSlots; ++i) {
    silent.push_back(std::make_unique<RawClient>(sim.port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
    RawClient beside(sim.port(), from);
    ASSERT_TRUE(beside.connected()) << from;
    beside.SendFrame(Login());
    EXPECT_EQ(Field(beside.ReadAnswer(), 3), "Y") << "a login from " << from << " beside " << kSlots
                                                  << " silent connections";
  }
  // The silent clients must stay open until both logins are done, or the slots would not be under
  // pressure.
  silent.clear();
  EXPECT_EQ(sim.Stop(), 0) << sim.Output();
  // (Its console is complete once it has stopped.)
  EXPECT_NE(sim.Output().find("refusing a connection from 127.0.0.1: 128 already open from there"), std::string::npos)
      << sim.Output();
}

// The share of one address is raised to 8, equal to the total, so that a single address can fill
// every slot.
TEST_F(SimSilentConnections, SlotsHeldBySilentConnectionsComeBackAfterTheIdleLimit) {
  e2e::SimProcess sim({"--idle-seconds", "1", "--max-connections", "8", "--max-per-address", "8"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<RawClient>(sim.port()));
  // Waiting for all eight closes before the late login ties its success to slots that were given
  // back.
  for (auto &c : silent) EXPECT_TRUE(c->ClosedByServer());
  RawClient late(sim.port());
  ASSERT_TRUE(late.connected());
  late.SendFrame(Login());
  EXPECT_EQ(Field(late.ReadAnswer(), 3), "Y");
  EXPECT_EQ(sim.Stop(), 0) << sim.Output();
}

// With --max-per-address 2, a third connection from one address is refused while another address
// gets in, and a slot given back is taken again.
TEST_F(SimSilentConnections, AThirdConnectionFromOneAddressIsRefusedAndAnotherAddressGetsIn) {
  e2e::SimProcess sim({"--max-per-address", "2"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  auto first = std::make_unique<RawClient>(sim.port());
  RawClient second(sim.port());
  for (RawClient *c : {first.get(), &second}) {
    ASSERT_TRUE(c->connected());
    c->SendFrame(Login());
    ASSERT_EQ(Field(c->ReadAnswer(), 3), "Y");
  }
  {
    RawClient third(sim.port());
    ASSERT_TRUE(third.connected());
    third.SendFrame(Login());
    EXPECT_EQ(third.ReadAnswer(), "") << "a third connection from 127.0.0.1 was served";
  }
  RawClient elsewhere(sim.port(), "127.0.0.2");
  elsewhere.SendFrame(Login());
  EXPECT_EQ(Field(elsewhere.ReadAnswer(), 3), "Y") << "127.0.0.2 was kept out";
  first.reset();  // a slot of 127.0.0.1 comes back
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient again(sim.port());
  again.SendFrame(Login());
  EXPECT_EQ(Field(again.ReadAnswer(), 3), "Y") << "the slot given back was not taken again";
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_NE(sim.Output().find("connections refused, address at its cap: 1\n"), std::string::npos) << sim.Output();
}

// Slow connections (a frame's bytes one at a time, every half second) from several loopback addresses
// hold every slot and their addresses' shares: a client that sends its frame logs in beside them from one
// of those addresses and from another, and each slow one is closed once its frame is not whole
// --frame-seconds after its first byte, however steadily its bytes come.
TEST_F(SimSilentConnections, SlowConnectionsFromManyAddressesKeepNoClientOut) {
  constexpr int kPerAddress = 40;
  const char *const kSlowFrom[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  constexpr int kSlow = kPerAddress * 3;
  e2e::SimProcess sim({"--max-connections", std::to_string(kSlow), "--max-per-address",
                       std::to_string(kPerAddress), "--frame-seconds", "3", "--idle-seconds", "60"});
  ASSERT_NE(sim.port(), 0) << sim.Output();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (const char *from : kSlowFrom) {
    for (int i = 0; i < kPerAddress; ++i) {
      slow.push_back(std::make_unique<RawClient>(sim.port(), from));
      ASSERT_TRUE(slow.back()->connected());
      slow.back()->SendFrame("a", 100);  // the header and 1 of 100 bytes
    }
  }
  const auto dribble = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto &c : slow) c->SendBytes("b");
  };
  for (int i = 0; i < 3; ++i) dribble();           // 1.5 s: every slot held, each connection sending
  std::vector<std::unique_ptr<RawClient>> beside;  // kept open: each newcomer finds every slot taken
  for (const char *from : {"127.0.0.1", "127.0.0.4"}) {
    beside.push_back(std::make_unique<RawClient>(sim.port(), from));
    ASSERT_TRUE(beside.back()->connected());
    beside.back()->SendFrame(Login());
    EXPECT_EQ(Field(beside.back()->ReadAnswer(), 3), "Y")
        << "a login from " << from << " beside " << kSlow << " slow connections";
  }
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(4500)) dribble();
  int open = 0;
  for (auto &c : slow) open += c->EndedByServer() ? 0 : 1;
  EXPECT_EQ(open, 0) << "slow connections still open 4.5 s after their first byte";
  EXPECT_EQ(sim.Stop(), 0);
  const std::string out = sim.Output();
  // Each slow connection was closed one way or the other: for a newcomer (at least one per login: which
  // ones depends on the order the loops accepted them in) or at its frame's limit.
  const auto counted = [&out](const std::string &name) {
    const size_t at = out.find("  " + name + ": ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 4);
  };
  const int forNewcomers = counted("connections closed for a newcomer, no frame in time");
  EXPECT_GE(forNewcomers, 2) << out;
  EXPECT_EQ(forNewcomers + counted("connections closed, frame not whole in time"), kSlow) << out;
}

}  // namespace
