// The engine's daily log file as a host reads it back: NVXdll/NVXyyyymmdd.txt beside the executable.
#ifndef NVX_TOOLS_DAY_LOG_H
#define NVX_TOOLS_DAY_LOG_H

#include <string>
#include <vector>

namespace host {

// The engine's base folder for a host in folder: folder + separator + "NVXdll".
std::string BaseFolder(const std::string &folder);
// Today's log file in the base folder (local date).
std::string TodaysLogFile(const std::string &baseFolder);

// Marks the end of today's log so that the lines written after it can be read.
class DayLog {
 public:
  explicit DayLog(std::string baseFolder);
  // Remembers where today's file ends now.
  void Mark();
  // The lines written since the last Mark() (line ends removed), in the file's own bytes (GBK).
  std::vector<std::string> LinesSinceMark() const;
  // Every line of today's file.
  std::vector<std::string> AllLines() const;
  std::string File() const { return TodaysLogFile(baseFolder_); }

 private:
  std::string baseFolder_;
  std::string markedFile_;
  long long markedSize_ = 0;
};

}  // namespace host

#endif  // NVX_TOOLS_DAY_LOG_H
