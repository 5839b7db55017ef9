/*
 * Stands between the code under test and the system calls, so that a test can count calls, fail
 * them or cut them short. Constructing a ScriptedIo installs it as the current FileIo. A call then
 * goes to its hook if one is set and otherwise to the base class; reads, writes, allocations and
 * length queries are recorded first. The free functions look at the real system to check what a
 * test left behind: names in a folder, open descriptors and permission bits.
 */
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "source/file_io.h"

// A FileIo that records the calls of the source layer and lets a test replace
// any of them; whatever has no hook goes to the real call. Installed for the
// lifetime of the object.
class ScriptedIo : public FileIo {
 public:
  struct Call {
    int fd;
    std::size_t count;
  };

  std::function<int(const char* path, int flags, mode_t mode)> onOpen;
  std::function<int(int fd)> onClose;
  std::function<ssize_t(int fd, void* buffer, std::size_t count, off_t position)> onRead;
  std::function<ssize_t(int fd, const void* buffer, std::size_t count)> onWrite;
  std::function<int(int fd, struct stat* info)> onFileStatus;
  std::function<int(int fd, int64_t* length)> onLength;
  std::function<int(const char* from, const char* to)> onRename;
  std::function<int(int fd, const char* path)> onLink;
  std::function<void(std::size_t bytes)> onAllocating;
  std::function<int(const char* path, uint64_t* bytes)> onFreeSpace;
  std::function<int(int fd, uid_t owner, gid_t group)> onChangeOwner;

  std::vector<Call> reads;   // as asked for, before any hook
  std::vector<Call> writes;  // as asked for, before any hook
  std::vector<std::size_t> allocations;
  int lengthQueries = 0;

  // InstallFileIo hands back the one installed before, which the destructor puts back. Nested
  // objects must therefore end in the reverse order of their making.
  ScriptedIo() : previous_(InstallFileIo(this)) {}
  ~ScriptedIo() override { InstallFileIo(previous_); }
  ScriptedIo(const ScriptedIo&) = delete;
  ScriptedIo& operator=(const ScriptedIo&) = delete;

  int Open(const char* path, int flags, mode_t mode) override {
    return onOpen ? onOpen(path, flags, mode) : FileIo::Open(path, flags, mode);
  }
  int Close(int fd) override { return onClose ? onClose(fd) : FileIo::Close(fd); }
  ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position) override {
    reads.push_back({fd, count});
    return onRead ? onRead(fd, buffer, count, position)
                  : FileIo::PositionedRead(fd, buffer, count, position);
  }
  ssize_t Write(int fd, const void* buffer, std::size_t count) override {
    // Recorded before the hook runs, so a hook that looks at writes finds its own call as the last
    // entry.
    writes.push_back({fd, count});
    return onWrite ? onWrite(fd, buffer, count) : FileIo::Write(fd, buffer, count);
  }
  int FileStatus(int fd, struct stat* info) override {
    return onFileStatus ? onFileStatus(fd, info) : FileIo::FileStatus(fd, info);
  }
  int Length(int fd, int64_t* length) override {
    ++lengthQueries;
    return onLength ? onLength(fd, length) : FileIo::Length(fd, length);
  }
  int Rename(const char* from, const char* to) override {
    return onRename ? onRename(from, to) : FileIo::Rename(from, to);
  }
  int LinkOpenFile(int fd, const char* path) override {
    return onLink ? onLink(fd, path) : FileIo::LinkOpenFile(fd, path);
  }
  int FreeSpace(const char* path, uint64_t* bytes) override {
    return onFreeSpace ? onFreeSpace(path, bytes) : FileIo::FreeSpace(path, bytes);
  }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override {
    return onChangeOwner ? onChangeOwner(fd, owner, group) : FileIo::ChangeOwner(fd, owner, group);
  }
  void Allocating(std::size_t bytes) override {
    // The size is noted first, so it stays on record when the hook throws to play a failed
    // allocation.
    allocations.push_back(bytes);
    if (onAllocating) onAllocating(bytes);
  }

  std::vector<std::size_t> ReadSizes() const { return Sizes(reads); }
  std::vector<std::size_t> WriteSizes() const { return Sizes(writes); }

 private:
  static std::vector<std::size_t> Sizes(const std::vector<Call>& calls) {
    std::vector<std::size_t> sizes;
    for (const Call& c : calls) sizes.push_back(c.count);
    return sizes;
  }

  FileIo* previous_;
};

// For hooks: fails the call with error.
inline int FailWith(int error) {
  errno = error;
  return -1;
}

// Names in folder (without . and ..), sorted, hidden ones included.
inline std::vector<std::string> ListFolder(const std::string& folder) {
  // A folder that cannot be opened gives the same empty list as an empty one.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The listing holds a descriptor of its own while it runs, which is counted too. The number is
// meant for comparing two counts, where that extra one cancels out.
inline int CountOpenDescriptors() {
  return static_cast<int>(ListFolder("/proc/self/fd").size());
}

// F_GETFD changes nothing and fails on a number that is not open.
inline bool IsOpenDescriptor(int fd) {
  return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

// Follows links. A path that cannot be read gives all bits set, which no real result equals, since
// those are cut to 07777.
inline mode_t PermissionBits(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}
