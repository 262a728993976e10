/*
 * Reads back the engine's daily log from a remembered point. Mark stores the current file's name
 * and size; LinesSinceMark later reads from that size onward and splits the bytes into lines.
 * Nothing is kept open between calls, so each read sees the file as it then is.
 */
#include "day_log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host_platform.h"

namespace host {

namespace {

std::string ReadFrom(const std::string &path, long long offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const long long size = static_cast<long long>(in.tellg());
  if (offset > size) offset = 0;  // the file was replaced meanwhile
  in.seekg(offset);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that does not exist yet counts as size 0, so a log created after Mark is read from its
// start.
long long SizeOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : 0;
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string BaseFolder(const std::string &folder) { return folder + kSeparator + "NVXdll"; }

std::string TodaysLogFile(const std::string &baseFolder) {
  const std::time_t now = std::time(nullptr);
  const std::tm *local = std::localtime(&now);
  char name[32];
  std::snprintf(name, sizeof name, "NVX%04d%02d%02d.txt", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
  return baseFolder + kSeparator + name;
}

DayLog::DayLog(std::string baseFolder) : baseFolder_(std::move(baseFolder)) { Mark(); }

void DayLog::Mark() {
  // The name is kept along with the size, because File() gives another name once the date changes
  // and the size belongs to this file only.
  markedFile_ = File();
  markedSize_ = SizeOf(markedFile_);
}

std::vector<std::string> DayLog::LinesSinceMark() const {
  std::string text = ReadFrom(markedFile_, markedSize_);
  if (File() != markedFile_) text += ReadFrom(File(), 0);  // past midnight: the new day's file too
  return SplitLines(text);
}

std::vector<std::string> DayLog::AllLines() const { return SplitLines(ReadFrom(File(), 0)); }

}  // namespace host
