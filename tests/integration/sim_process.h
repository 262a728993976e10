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
  // Sends signal (for example SIGUSR1) to the running simulator.
  void Signal(int signal) const;
  // The simulator's own folder (its output and outbox are there), for files a test gives it.
  const std::string &Folder() const { return folder_; }

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string folder_;
};

// Runs nvx-sim with exactly these arguments to its end (a start that fails, --help); its exit status
// (-1 when it did not exit by itself within 10 s) and what it wrote on standard output and error.
struct SimRun {
  int status = -1;
  std::string out;
  std::string err;
};
SimRun RunSim(const std::vector<std::string> &args);

}  // namespace e2e

#endif  // NVX_TESTS_INTEGRATION_SIM_PROCESS_H
