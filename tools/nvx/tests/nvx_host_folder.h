// A host folder of its own for a test of nvx: the built nvx with the engine, the transport and the crypto
// library copied beside it, an NVXdll folder with a configuration, and a way to run nvx there with
// arguments, an environment and standard input of the test's choosing. Linux only.
#ifndef NVX_TOOLS_TESTS_NVX_HOST_FOLDER_H
#define NVX_TOOLS_TESTS_NVX_HOST_FOLDER_H

#include <string>
#include <utility>
#include <vector>

namespace nvxtest {

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

class HostFolder {
 public:
  // ini: the text of NVXdll/Norvessa.ini (GBK bytes); with noBaseFolder, no NVXdll at all.
  explicit HostFolder(const std::string &ini, bool noBaseFolder = false);
  ~HostFolder();
  HostFolder(const HostFolder &) = delete;
  HostFolder &operator=(const HostFolder &) = delete;

  const std::string &path() const { return path_; }
  std::string base() const { return path_ + "/NVXdll"; }
  // Writes a file under the folder (relative path), creating its folders.
  void Write(const std::string &relative, const std::string &bytes) const;
  void Remove(const std::string &relative) const;
  void Copy(const std::string &from, const std::string &relative) const;

  // Runs nvx with args; only PATH and env are in its environment; stdinText on its standard input.
  Outcome Nvx(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env = {},
          const std::string &stdinText = "") const;

 private:
  std::string path_;
};

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string &path);

}  // namespace nvxtest

#endif  // NVX_TOOLS_TESTS_NVX_HOST_FOLDER_H
