#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Every file operation of the source layer goes through one FileIo, so that a
// test can make a call fail or come back short. The base class makes the real
// POSIX calls; a test derives from it, overrides what it needs and installs it.
class FileIo {
 public:
  virtual ~FileIo() = default;

  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int Close(int fd);
  virtual ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position);
  // For files that cannot seek: pipes, sockets, terminals.
  virtual ssize_t Read(int fd, void* buffer, std::size_t count);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t count);
  virtual int FileStatus(int fd, struct stat* info);
  // The length of a file whose status gives none (a block device reports
  // st_size 0): the device's size, or else the end position. 0 or -1.
  virtual int Length(int fd, int64_t* length);
  virtual int ChangeMode(int fd, mode_t mode);
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
  virtual int Truncate(int fd, off_t length);
  // The bytes this process may still write in the file system that holds
  // path. 0 or -1.
  virtual int FreeSpace(const char* path, uint64_t* bytes);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  // Gives the unnamed file open as fd (made with O_TMPFILE) the name path.
  virtual int LinkOpenFile(int fd, const char* path);

  // Called just before a chunk or copy block of bytes is allocated; throwing
  // std::bad_alloc here stands for memory running out.
  virtual void Allocating(std::size_t bytes);
};

// Reads count bytes at position through io, going on after short reads and
// interruptions (unless the program is ending). Stops early at the end of the
// file or at a read error, and returns how many bytes it read.
std::size_t ReadAt(FileIo& io, int fd, void* buffer, std::size_t count, off_t position);

// The same for a file that cannot seek (a pipe, a socket), of which
// *consumed bytes were read before: a position ahead is reached by reading
// and dropping what lies before it, and *consumed grows by all that was read;
// a position behind is gone, and gives 0.
std::size_t ReadOnward(FileIo& io, int fd, void* buffer, std::size_t count, uint64_t position,
                       uint64_t* consumed);

// Reads up to count bytes at position into buffer; returns how many it read
// (fewer only at the end of the data or on an error). Called from workers.
using ByteReader =
    std::function<std::size_t(uint8_t* buffer, std::size_t count, uint64_t position)>;

// A reader over fd through ReadAt and the FileIo in use when it is made.
// Positioned reads leave the file offset alone, so readers on other threads
// may share the descriptor.
ByteReader PositionedReader(int fd);

// The FileIo in use; the real calls unless a test installed its own.
FileIo& CurrentFileIo();

// Installs io (not owned; nullptr means the real calls) and returns the one it
// replaces, or nullptr when that was the real one.
FileIo* InstallFileIo(FileIo* io);
