/*
 * Reads files whole and replaces them through a temporary file next to the target. ReplaceFile
 * runs the sequence: WriteTemporary puts the bytes on disk, CommitTemporary renames them over the
 * target, and DiscardTemporary clears up after a failure in either. Callers that use the steps
 * themselves must keep that order and discard the temporary file when they give up. The functions
 * share no state but the temporary name, which TemporaryPathOf derives from the target's path.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace nvx::pki {
namespace {

// write may take only part of the bytes, so the loop goes on from there. A return of 0 counts as
// failure, which keeps the loop from spinning.
bool WriteAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushes the folder entry that a rename changed. A bare name such as "ca.key" has no parent path,
// so "." is opened.
void SyncFolderOf(const std::string &path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool ReadWholeFile(const std::string &path, std::string *bytes) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string data;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.append(chunk, n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  // The caller's string changes only after a complete read.
  if (ok) *bytes = std::move(data);
  return ok;
}

std::string TemporaryPathOf(const std::string &path) { return path + ".tmp"; }

bool WriteTemporary(const std::string &path, const std::string &bytes, int mode) {
  const std::string temporary = TemporaryPathOf(path);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // open's mode is cut by the umask and ignored for an existing file, so fchmod sets it exactly,
  // before any byte is written.
  bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  // close comes first in the condition so that it also runs after a failure.
  ok = close(fd) == 0 && ok;
  return ok;
}

bool CommitTemporary(const std::string &path) {
  if (std::rename(TemporaryPathOf(path).c_str(), path.c_str()) != 0) return false;
  // Once renamed the new file is the file: a failed flush of the folder cannot undo that.
  SyncFolderOf(path);
  return true;
}

void DiscardTemporary(const std::string &path) { unlink(TemporaryPathOf(path).c_str()); }

bool ReplaceFile(const std::string &path, const std::string &bytes, int mode) {
  if (WriteTemporary(path, bytes, mode) && CommitTemporary(path)) return true;
  DiscardTemporary(path);
  return false;
}

bool MakeFolder(const std::string &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The outcome is judged by whether the folder is there, so an existing one is a success.
  return std::filesystem::is_directory(folder, error);
}

// Removes one line break at most: "abc\r\n" gives "abc", "abc\n\n" gives "abc\n".
std::string KeyTextOf(const std::string &fileBytes) {
  std::string text = fileBytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace nvx::pki
