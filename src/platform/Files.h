// SPDX-License-Identifier: GPL-3.0-or-later
// File access the engine needs from the system: shared reading, safe replacement, names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file opened for reading while other programs may keep writing it (a capture
// program still recording). Reads are positional, so no seek state is shared.
class TSharedFile {
 public:
  TSharedFile() = default;
  ~TSharedFile();
  TSharedFile(const TSharedFile&) = delete;
  TSharedFile& operator=(const TSharedFile&) = delete;

  // Raises TCorvaneError with the system's reason when the file cannot be opened
  // or is not a regular file.
  void Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Current size in bytes (the file may still grow).
  int64_t Size() const;
  // Reads up to count bytes at offset; returns the number read (short at the end of the file).
  std::size_t ReadAt(int64_t offset, void* buffer, std::size_t count) const;
  // The share of the file the system holds in its page cache now, 0 … 1 (1 for an empty file);
  // −1 when it cannot tell. Reads none of the file.
  double CachedShare() const;

 private:
  int fd_ = -1;
  std::string path_;
};

bool FileExists(const std::string& path);  // a regular file
bool DirectoryExists(const std::string& path);
// Why path is no file to read: "" for a regular file (symbolic links followed), else what it is
// ("no such file", "is a folder", "is a named pipe (FIFO), not a file", ...) or the system's reason.
std::string NotAFileReason(const std::string& path);
// Opens a regular file for reading without ever waiting on it (a named pipe is refused, not
// opened); the descriptor, or -1 with the reason of NotAFileReason or the system's.
int OpenFileForReading(const std::string& path, std::string& reason);
// The names of the regular files in folder (symbolic links followed, sub-folders not), in the
// order the system lists them; false with the system's reason when the folder cannot be read.
bool ListFolderFiles(const std::string& folder, std::vector<std::string>& names, std::string& reason);
int64_t FileSizeOf(const std::string& path);  // -1 when missing

// The name after the last '/' ("name.ser" of "a/b/name.ser"; the whole path when it has none).
std::string FileNamePart(const std::string& path);
// The name of the file or folder path names: FileNamePart without a folder's trailing '/'s
// ("frames" of "a/frames/").
std::string FileOrFolderName(const std::string& path);
// The folder before the last '/' ("a/b" of "a/b/name.ser", "/" of "/name.ser"), or fallback when
// the path has no '/'.
std::string FolderPart(const std::string& path, const std::string& fallback = ".");

// Creates every missing folder of path; true when it exists afterwards and can be written. reason
// (when given) gets the system's reason otherwise ("Permission denied", "Not a directory").
bool MakeWritableFolder(const std::string& path, std::string* reason = nullptr);

// This program's folder under a per-user base folder: $variable/corvane when the variable holds an
// absolute path, else $HOME/homeFallback/corvane; "" without either.
std::string UserFolder(const char* variable, const char* homeFallback);

// The folder of the running program ("." when the system does not say).
std::string ExecutableFolder();

// text + ": " + the system's reason for error ("No space left on device"); text alone when error is 0.
std::string WithSystemReason(const std::string& text, int error);

// The extension with its dot, lower-cased ("" when there is none).
std::string LowerExtension(const std::string& path);

// Runs write(temporaryPath) for a temporary name in the target's folder and renames
// the result onto path; on any failure the temporary file is removed and the error
// propagates, leaving an existing file under path untouched. A TCorvaneError of write's that
// names the temporary names path instead.
// The temporary is locked while it is written, and the first write into a folder clears the
// folder's stale temporaries first. A path that is a device or a pipe is written directly.
void WriteThroughTemporary(const std::string& path, const std::function<void(const std::string&)>& write);

// For a program that has to end at once (a second Ctrl+C): removes the temporaries that writes in
// progress hold and lets no new one be created from then on; returns the paths removed.
std::vector<std::string> RemoveTemporariesInProgress();

// Removes the temporaries WriteThroughTemporary left in folder when the process that wrote them was
// killed ("NAME.EXT.partXXXXXX" for the extensions this program writes, owned by this user, not
// locked by a write in progress in another process); returns the names removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);
