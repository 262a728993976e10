// The file operations of files.h on Win32 (the reference plug-in's DLL): paths are ANSI (GBK) texts as
// the engine hands them over; a replacement is a flushed temporary file moved over the old one.
#include <windows.h>
#undef ReplaceFile  // the API macro (ReplaceFileA) would rename ours

#include <cstdio>
#include <filesystem>

#include "files.h"

namespace nvx::pki {

std::string JoinPath(const std::string &folder, const std::string &name) {
  // A separator is added even after a GBK character whose trail byte reads as '\': "a\\b" is "a\b".
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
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
  if (ok) *bytes = std::move(data);
  return ok;
}

std::string TemporaryPathOf(const std::string &path) { return path + ".tmp"; }

// mode is the POSIX one: on Windows the file takes the folder's access rights.
bool WriteTemporary(const std::string &path, const std::string &bytes, int /*mode*/) {
  const std::string temporary = TemporaryPathOf(path);
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() - done > (1u << 20) ? (1u << 20) : bytes.size() - done);
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) != 0 && written > 0;
    done += written;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  ok = CloseHandle(file) != 0 && ok;
  return ok;
}

bool CommitTemporary(const std::string &path) {
  return MoveFileExA(TemporaryPathOf(path).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void DiscardTemporary(const std::string &path) { DeleteFileA(TemporaryPathOf(path).c_str()); }

bool ReplaceFile(const std::string &path, const std::string &bytes, int mode) {
  if (WriteTemporary(path, bytes, mode) && CommitTemporary(path)) return true;
  DiscardTemporary(path);
  return false;
}

bool MakeFolder(const std::string &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error);
}

std::string KeyTextOf(const std::string &fileBytes) {
  std::string text = fileBytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace nvx::pki
