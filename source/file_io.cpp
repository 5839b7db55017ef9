#include "source/file_io.h"

#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/interrupt.h"

namespace {

FileIo g_realFileIo;
// Workers (the dialog's map, guesses, dumps) read it while a test installs its own.
std::atomic<FileIo*> g_installedFileIo{nullptr};

}  // namespace

int FileIo::Open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int FileIo::Close(int fd) {
  return ::close(fd);
}

ssize_t FileIo::PositionedRead(int fd, void* buffer, std::size_t count, off_t position) {
  return ::pread(fd, buffer, count, position);
}

ssize_t FileIo::Read(int fd, void* buffer, std::size_t count) {
  return ::read(fd, buffer, count);
}

ssize_t FileIo::Write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}

int FileIo::FileStatus(int fd, struct stat* info) {
  return ::fstat(fd, info);
}

int FileIo::Length(int fd, int64_t* length) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  if (S_ISBLK(info.st_mode)) {
    uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) == 0) {
      *length = static_cast<int64_t>(size);
      return 0;
    }
  }
  // Reads are positioned, so moving the offset disturbs nothing.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return -1;
  *length = end;
  return 0;
}

int FileIo::ChangeMode(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}

int FileIo::ChangeOwner(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}

int FileIo::Truncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}

int FileIo::FreeSpace(const char* path, uint64_t* bytes) {
  struct statvfs info {};
  if (::statvfs(path, &info) != 0) return -1;
  // Root may also fill the blocks kept back for it.
  const uint64_t blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
  *bytes = blocks * info.f_frsize;
  return 0;
}

int FileIo::Rename(const char* from, const char* to) {
  return ::rename(from, to);
}

int FileIo::Unlink(const char* path) {
  return ::unlink(path);
}

int FileIo::LinkOpenFile(int fd, const char* path) {
  // The /proc name needs no privilege; AT_EMPTY_PATH serves where /proc is
  // not mounted, if the kernel lets this process use it.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
}

void FileIo::Allocating(std::size_t) {}

namespace {

constexpr std::size_t kDropBlock = 65536;

// Calls readOnce(at, count, done) until count bytes came, the end or an
// error. An interruption is tried again unless the program is ending: a pipe
// may wait for its writer indefinitely, and Ctrl+C ends that wait.
template <typename ReadOnce>
std::size_t ReadRepeatedly(uint8_t* bytes, std::size_t count, ReadOnce readOnce) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = readOnce(bytes + done, count - done, done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR && !InterruptRequested()) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

std::size_t ReadFully(FileIo& io, int fd, uint8_t* bytes, std::size_t count) {
  return ReadRepeatedly(bytes, count, [&](uint8_t* at, std::size_t left, std::size_t) {
    return io.Read(fd, at, left);
  });
}

}  // namespace

std::size_t ReadAt(FileIo& io, int fd, void* buffer, std::size_t count, off_t position) {
  return ReadRepeatedly(
      static_cast<uint8_t*>(buffer), count, [&](uint8_t* at, std::size_t left, std::size_t done) {
        return io.PositionedRead(fd, at, left, position + static_cast<off_t>(done));
      });
}

std::size_t ReadOnward(FileIo& io, int fd, void* buffer, std::size_t count, uint64_t position,
                       uint64_t* consumed) {
  if (position < *consumed) return 0;
  // Not through the caller's buffer: what a short read leaves there is the
  // caller's own fill.
  if (*consumed < position) {
    std::vector<uint8_t> dropped(
        static_cast<std::size_t>(std::min<uint64_t>(position - *consumed, kDropBlock)));
    while (*consumed < position) {
      const auto drop =
          static_cast<std::size_t>(std::min<uint64_t>(position - *consumed, dropped.size()));
      const std::size_t got = ReadFully(io, fd, dropped.data(), drop);
      *consumed += got;
      if (got < drop) return 0;
    }
  }
  const std::size_t got = ReadFully(io, fd, static_cast<uint8_t*>(buffer), count);
  *consumed += got;
  return got;
}

ByteReader PositionedReader(int fd) {
  FileIo& io = CurrentFileIo();
  return [&io, fd](uint8_t* buffer, std::size_t count, uint64_t position) {
    return ReadAt(io, fd, buffer, count, static_cast<off_t>(position));
  };
}

FileIo& CurrentFileIo() {
  FileIo* installed = g_installedFileIo.load();
  return installed != nullptr ? *installed : g_realFileIo;
}

FileIo* InstallFileIo(FileIo* io) {
  return g_installedFileIo.exchange(io);
}
