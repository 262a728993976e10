// The host of the end-to-end tests: the engine, the reference transport and the reference crypto
// library loaded at run time from the test executable's own folder, with NVXdll/ (the fixture
// configuration, the day's log) beside it, as an installed host has them.
#ifndef NVX_TESTS_INTEGRATION_E2E_HOST_H
#define NVX_TESTS_INTEGRATION_E2E_HOST_H

#include <string>
#include <vector>

#include "day_log.h"
#include "host_library.h"
#include "transport.h"

namespace e2e {

struct Host {
  host::Engine engine;
  host::Transport transport;
  // The contract operations, for tests of the transport itself.
  decltype(&::SendRequest) SendRequest = nullptr;
  decltype(&::SendRequestHooked) SendRequestHooked = nullptr;
  decltype(&::SendFunction) SendFunction = nullptr;
  decltype(&::SendFunctionHooked) SendFunctionHooked = nullptr;
  decltype(&::GetErrorText) GetErrorText = nullptr;
  std::string baseFolder;
};

// Loads the libraries once per process; the first call removes earlier day's logs and runs
// NVX_InitInstance with the daily file. A failure to load aborts the test program.
Host &TheHost();

// The day's log of the host.
host::DayLog &Log();

// The policies of fixtures/Norvessa.ini.
constexpr int kCodePolicy = 1;
constexpr int kSmsPolicy = 2;

// The accounts of fixtures/accounts.txt.
struct TestAccount {
  const char *name;
  const char *password;
  const char *typedCode;
};
constexpr TestAccount kAlice{"alice", "alice-pw-7741", "318272"};
constexpr TestAccount kBob{"bob", "bob-pw-2290", "905118"};
constexpr TestAccount kCarol{"carol", "carol-pw-5521", "660012"};
constexpr TestAccount kDave{"dave", "dave-pw-8834", "123987"};

// The host's login request for an account (fields 0 to 7 as peers/server/README.md lays them out).
std::string Request(const TestAccount &account, int serial);
std::string Request(const std::string &account, const std::string &password, int serial);

// Field index of a '|' record ("" when absent).
std::string Field(const std::string &record, int index);

// A host response buffer of size bytes followed by a guard region that nothing may write.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(int size);
  char *data() { return bytes_.data(); }
  int size() const { return size_; }
  // The text in the buffer, up to its first NUL (or all size bytes when there is none).
  std::string Text() const;
  bool GuardIntact() const;

 private:
  static constexpr int kGuard = 256;
  static constexpr char kGuardByte = static_cast<char>(0xA5);
  int size_;
  std::vector<char> bytes_;
};

// The lines of the day's log that contain needle.
std::vector<std::string> LogLinesContaining(const std::string &needle);

}  // namespace e2e

#endif  // NVX_TESTS_INTEGRATION_E2E_HOST_H
