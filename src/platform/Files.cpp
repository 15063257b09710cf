// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX implementation of the file layer.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/CorvaneError.h"

TSharedFile::~TSharedFile() { Close(); }

void TSharedFile::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TCorvaneError("Cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw TCorvaneError("Not a regular file: " + path);
  }
  fd_ = fd;
  path_ = path;
}

void TSharedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int64_t TSharedFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::size_t TSharedFile::ReadAt(int64_t offset, void* buffer, std::size_t count) const {
  if (fd_ < 0) throw TCorvaneError("No file is open");
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TCorvaneError("Error reading " + path_ + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path, const std::string& fallback) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return fallback;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string LowerExtension(const std::string& path) {
  const std::string name = FileNamePart(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

void WriteThroughTemporary(const std::string& path, const std::function<void(const std::string&)>& write) {
  std::vector<char> pattern(path.begin(), path.end());
  static const char kSuffix[] = ".partXXXXXX";
  pattern.insert(pattern.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the terminating NUL
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw TCorvaneError("Cannot create " + path + ": " + std::strerror(errno));
  ::close(fd);
  const std::string temporary(pattern.data());
  try {
    write(temporary);
    // mkstemp creates 0600; give the result the permissions an ordinary new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary.c_str(), 0666 & ~mask);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      throw TCorvaneError("Cannot write " + path + ": " + std::strerror(errno));
    }
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
}

std::string ExecutableFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return FolderPart(std::string(buffer, static_cast<std::size_t>(n)), "/");
}

std::string UserFolder(const char* variable, const char* homeFallback) {
  const char* base = std::getenv(variable);
  if (base && base[0] == '/') return std::string(base) + "/corvane";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + homeFallback + "/corvane";
  return "";
}

bool MakeWritableFolder(const std::string& path, std::string* reason) {
  const auto fail = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (path.empty()) return fail("no folder named");
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && !DirectoryExists(part) && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(std::strerror(errno));
    if (slash == std::string::npos) break;
  }
  if (!DirectoryExists(path)) return fail("not a folder");
  if (::access(path.c_str(), W_OK) != 0) return fail(std::strerror(errno));
  return true;
}
