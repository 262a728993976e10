// The entry points one by one, run in a child process of the checker (one group of calls per child,
// so that a crash or a hang ends the child and is put on the check it happened in): each output buffer
// with guard bytes after it and the sizes 0, 1, one short, just enough, the engine's and a large one;
// texts NUL-terminated within their buffers, messages on failure, truth values as the engine reads
// them, and what the calls must do together (a signature its own VerifySignData accepts, an envelope its
// own Envelope opens, a cleared session that no longer signs, a changed password).
#ifndef NVX_TOOLS_PLUGIN_CHECK_CALL_CHECKS_H
#define NVX_TOOLS_PLUGIN_CHECK_CALL_CHECKS_H

#include <string>
#include <vector>

namespace plugincheck {

class CallRunner;

struct CallGroup {
  const char *name;                       // "sign"
  bool needsSession;                      // runs only after InitializeSession opened one with the password
  const char *summary;                    // what the group checks, for progress lines
  std::vector<const char *> entryPoints;  // the entry points it calls
  std::vector<const char *> checks;       // the ids of the checks it reports
  void (CallRunner::*run)();              // runs them, in the child
};

// The ids a group's child may report: its checks, its setup (<name>.setup, setup.own-certificate) and
// its load (<name>.load).
std::vector<std::string> GroupIds(const CallGroup &group);

// The groups in the order they run ("info" and "session" first).
const std::vector<CallGroup> &CallGroups();

struct CallJob {
  std::string group;
  std::string module;                // the plug-in file in its scratch folder
  std::string folder;                // that folder, handed to InitializeSession
  std::string password;              // the certificate password; empty: none given
  std::vector<std::string> preload;  // libraries of the folder loaded first (by full path)
  std::vector<int> methods = {2};    // the login methods the configuration gives the plug-in
};

// Child side: runs the group's calls and emits one result record per check, then the end record
// (report.h). Returns the child's exit status (0; 3 when the module cannot be loaded).
int RunCallGroup(const CallJob &job);

}  // namespace plugincheck

#endif  // NVX_TOOLS_PLUGIN_CHECK_CALL_CHECKS_H
