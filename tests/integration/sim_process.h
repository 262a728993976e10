// A login server simulator (nvx-sim) run by a test: started on a free port of 127.0.0.1 with the test
// accounts and an outbox of its own, stopped with SIGTERM. Linux only.
#ifndef NVX_TESTS_INTEGRATION_SIM_PROCESS_H
#define NVX_TESTS_INTEGRATION_SIM_PROCESS_H

#include <string>
#include <vector>

namespace e2e {

class SimProcess {
 public:
  // Starts nvx-sim with the fixture accounts and extra arguments (for example {"--fault", "delay:2000"});
  // returns once it listens. A start that fails leaves port() 0 and says why in Output().
  explicit SimProcess(const std::vector<std::string> &extra = {});
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  int port() const { return port_; }
  // Stops the simulator (SIGTERM) and returns its exit status: 0 when it stopped cleanly.
  int Stop();
  // The last SMS code the simulator sent to account ("" when none).
  std::string LastSmsCode(const std::string &account) const;
  // Everything it printed.
  std::string Output() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string folder_;
};

}  // namespace e2e

#endif  // NVX_TESTS_INTEGRATION_SIM_PROCESS_H
