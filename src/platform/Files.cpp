// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX implementation of the file layer.
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "base/CorvaneError.h"

// The object owns its descriptor, so a read that throws still gives it back when the object goes
// out of scope.
TSharedFile::~TSharedFile() {
  Close();
}

// Whatever was open before is closed first, so a failed open leaves the object closed: Size then
// gives 0 and ReadAt raises. path_ is set only on success, for ReadAt's messages.
void TSharedFile::Open(const std::string& path) {
  Close();
  std::string reason;
  const int fd = OpenFileForReading(path, reason);
  if (fd < 0) throw TCorvaneError(path + ": " + reason);
  fd_ = fd;
  path_ = path;
}

void TSharedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

// Gives 0 for an empty file, a closed object and a failed fstat alike, so 0 alone does not tell
// them apart.
int64_t TSharedFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// The share runs from 0 to 1, and -1 means it could not be found out. An empty file counts as
// fully cached, since no disk has to be waited on.
double TSharedFile::CachedShare() const {
  const int64_t size = Size();
  if (fd_ < 0) return -1;
  if (size <= 0) return 1;
  const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
  if (page <= 0) return -1;
  // A gigabyte at a time: the mapping is only looked at, never touched, so no page is read in and
  // a file cut short meanwhile cannot fault.
  constexpr int64_t kChunk = int64_t{1} << 30;
  std::vector<unsigned char> resident;
  int64_t pages = 0, cached = 0;
  // Each offset is a multiple of a gigabyte and so of the page size, which mmap demands.
  for (int64_t offset = 0; offset < size; offset += kChunk) {
    const auto length = static_cast<std::size_t>(std::min(kChunk, size - offset));
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (view == MAP_FAILED) return -1;
    // mincore fills one byte per page, a partly used last page included, hence the rounding up:
    // 10000 bytes with pages of 4096 need 3 entries.
    resident.resize((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    const int looked = ::mincore(view, length, resident.data());
    ::munmap(view, length);
    if (looked != 0) return -1;
    pages += static_cast<int64_t>(resident.size());
    // Only the lowest bit of each byte says whether the page is resident; the other bits are
    // reserved.
    cached += std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
  }
  return static_cast<double>(cached) / static_cast<double>(pages);
}

// pread may deliver less than asked, so it is repeated until count is reached; a result below
// count means the file ended. It takes its own offset and leaves the descriptor's position alone,
// so reads do not disturb one another.
std::size_t TSharedFile::ReadAt(int64_t offset, void* buffer, std::size_t count) const {
  if (fd_ < 0) throw TCorvaneError("No file is open");
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal arrived before any byte was read: the same read is simply tried again.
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

namespace {

// An empty answer means a regular file; both callers rely on that.
std::string FileTypeReason(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  return "is not a regular file";
}

}  // namespace

// Callers compare the text "no such file" to choose their own message, so its wording has to stay
// the same here and there.
std::string NotAFileReason(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  return FileTypeReason(st.st_mode);
}

// On success the caller owns the descriptor and reason is empty; on failure the result is -1 and
// reason says why.
int OpenFileForReading(const std::string& path, std::string& reason) {
  // Without O_NONBLOCK opening a named pipe waits for a writer, which may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = errno == ENOENT ? "no such file" : std::strerror(errno);
    return -1;
  }
  // The type is asked of the descriptor, not of the path, so it belongs to the very file opened
  // even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  reason = FileTypeReason(st.st_mode);
  if (!reason.empty()) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Gives bare names without the folder, in the order the file system yields them. When reading
// breaks off midway the result is false, but names keeps what was found until then.
bool ListFolderFiles(const std::string& folder, std::vector<std::string>& names, std::string& reason) {
  names.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const int fd = ::dirfd(dir);
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    // Flag 0 follows symbolic links, so a link to a regular file is listed, while "." and ".."
    // drop out as folders.
    if (::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
    // A failed fstatat, on a dangling link for instance, leaves errno set, which would pass for a
    // readdir error at the end.
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    reason = std::strerror(error);
    return false;
  }
  return true;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Trailing slashes are ignored: "/a/b/" gives "b". A path of slashes alone comes back unchanged.
std::string FileOrFolderName(const std::string& path) {
  const std::size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? path : FileNamePart(path.substr(0, end + 1));
}

std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/x" gives "/", "a/x" gives "a", and a bare "x" gives the fallback.
std::string FolderPart(const std::string& path, const std::string& fallback) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return fallback;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string WithSystemReason(const std::string& text, int error) {
  return error == 0 ? text : text + ": " + std::strerror(error);
}

// The dot is part of the result: "M31.TIF" gives ".tif". The folder is cut off first, so a dot in
// its name does not count.
std::string LowerExtension(const std::string& path) {
  const std::string name = FileNamePart(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

namespace {

// mkostemp replaces the six X, which must come last. IsOwnTemporaryName checks for this form, so
// the two change together.
constexpr char kTemporarySuffix[] = ".partXXXXXX";

bool IsOwnTemporaryName(const std::string& name) {
  // mkstemp's six letters or digits after ".part", after a name with an extension this program writes.
  constexpr std::size_t kLetters = 6;
  // For "m31.tif.partAb3x9Z", 18 characters long, part is 18 - 6 - 5 = 7, and the first 7
  // characters are the target "m31.tif".
  const std::size_t part = name.size() >= kLetters + 5 ? name.size() - kLetters - 5 : std::string::npos;
  if (part == std::string::npos || name.compare(part, 5, ".part") != 0) return false;
  if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(part + 5), name.end(),
                   [](unsigned char c) { return std::isalnum(c) != 0; })) {
    return false;
  }
  // Leftovers of a target with another extension are not swept, so a new output format needs its
  // entry here.
  static const char* const kExtensions[] = {".tif", ".png", ".fit", ".csv", ".ini", ".ser"};
  const std::string target = LowerExtension(name.substr(0, part));
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return target == e; });
}

// Clears each folder's stale temporaries once per process, before the first write into it.
void SweepFolderOnce(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> swept;
  std::lock_guard<std::mutex> guard(lock);
  // The sweep runs with the lock held, so a second thread writing into the folder waits until it
  // is done.
  if (swept.insert(folder).second) RemoveStaleTemporaries(folder);
}

// The temporaries being written now, so that a program that has to end at once can take them along.
struct TTemporariesInProgress {
  std::mutex Lock;
  std::set<std::string> Paths;
  bool Ending = false;  // set by RemoveTemporariesInProgress: no new temporary after it
};

TTemporariesInProgress& TemporariesInProgress() {
  static TTemporariesInProgress temporaries;
  return temporaries;
}

// Holds a temporary's name in the list while it is written.
class TTemporaryEntry {
 public:
  explicit TTemporaryEntry(const std::string& path) : path_(path) {
    TTemporariesInProgress& t = TemporariesInProgress();
    std::lock_guard<std::mutex> guard(t.Lock);
    // Checked under the lock RemoveTemporariesInProgress takes: a temporary is either listed
    // before that runs, and removed by it, or finds Ending set and is removed here.
    if (t.Ending) {
      ::unlink(path.c_str());
      throw TCorvaneError("Cannot write " + path + ": the program is ending");
    }
    t.Paths.insert(path);
  }
  ~TTemporaryEntry() {
    TTemporariesInProgress& t = TemporariesInProgress();
    std::lock_guard<std::mutex> guard(t.Lock);
    t.Paths.erase(path_);
  }
  TTemporaryEntry(const TTemporaryEntry&) = delete;
  TTemporaryEntry& operator=(const TTemporaryEntry&) = delete;

 private:
  std::string path_;
};

// The message of a writer's error with the temporary's name turned into the file the user asked for.
std::string NamingTarget(std::string message, const std::string& temporary, const std::string& path) {
  // Each replacement shortens the message by the suffix's 11 characters, so the loop ends even
  // though the search resumes at the same place.
  for (std::size_t at = message.find(temporary); at != std::string::npos; at = message.find(temporary, at))
    message.replace(at, temporary.size(), path);
  return message;
}

}  // namespace

std::vector<std::string> RemoveTemporariesInProgress() {
  TTemporariesInProgress& t = TemporariesInProgress();
  std::lock_guard<std::mutex> guard(t.Lock);
  // Never cleared again: from here on every new TTemporaryEntry throws.
  t.Ending = true;
  std::vector<std::string> removed;
  for (const std::string& path : t.Paths) {
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return removed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsOwnTemporaryName(name)) continue;
    const std::string path = folder + "/" + name;
    // O_NOFOLLOW makes a symbolic link of such a name fail to open, so it is passed over.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    // A write in progress holds the lock; a killed writer's lock went with it.
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && ::unlink(path.c_str()) == 0) removed.push_back(name);
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

// The temporary lies beside the target, hence on the same file system, where rename swaps it in as
// one step: a reader of path finds the old file or the finished new one. If write throws, the old
// file stays as it was.
void WriteThroughTemporary(const std::string& path, const std::function<void(const std::string&)>& write) {
  // A device or a pipe (/dev/null, /dev/full, a FIFO) is written as it is: a file renamed onto it
  // would replace it instead of writing into it.
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    write(path);
    return;
  }
  SweepFolderOnce(FolderPart(path, "."));
  std::vector<char> pattern(path.begin(), path.end());
  pattern.insert(pattern.end(), kTemporarySuffix,
                 kTemporarySuffix + sizeof kTemporarySuffix);  // with the NUL
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);        // no child process keeps the lock
  if (fd < 0) throw TCorvaneError("Cannot create " + path + ": " + std::strerror(errno));
  // Held until the temporary is renamed or removed, so another run's sweep leaves it alone.
  ::flock(fd, LOCK_EX);
  const std::string temporary(pattern.data());
  try {
    // Lives until after the rename, so the name stays listed for as long as the temporary may
    // exist.
    const TTemporaryEntry entry(temporary);
    try {
      write(temporary);
    } catch (const TCorvaneError& e) {
      throw TCorvaneError(NamingTarget(e.what(), temporary, path));
    }
    // mkstemp creates 0600; give the result the permissions an ordinary new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary.c_str(), 0666 & ~mask);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      throw TCorvaneError("Cannot write " + path + ": " + std::strerror(errno));
    }
  } catch (...) {
    // Removed before the descriptor is closed, so the lock covers the file until its name is gone.
    std::remove(temporary.c_str());
    ::close(fd);
    throw;
  }
  ::close(fd);
}

std::string ExecutableFolder() {
  char buffer[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return FolderPart(std::string(buffer, static_cast<std::size_t>(n)), "/");
}

// Only absolute values count; a relative one is treated as unset. With neither variable usable the
// result is empty, which MakeWritableFolder refuses.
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
  // Creates the missing parents from the top down: for "/a/b" part is "/a", then the whole path,
  // as substr takes npos to mean the rest.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    // EEXIST is let pass because another process may have made the folder since the check; if the
    // name is a file instead, the check after the loop reports it.
    if (!part.empty() && !DirectoryExists(part) && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(std::strerror(errno));
    if (slash == std::string::npos) break;
  }
  if (!DirectoryExists(path)) return fail("not a folder");
  if (::access(path.c_str(), W_OK) != 0) return fail(std::strerror(errno));
  return true;
}
