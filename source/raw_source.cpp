#include "source/raw_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "source/compressed_decoder.h"
#include "source/file_io.h"

SourceSelection g_sourceSelection;

namespace {

// An unknown length counts as 0; lengths beyond `limit` are cut rather than
// wrapped, so the first `limit` bytes of a larger file stay selectable.
// Block devices report st_size 0 and have their length asked for; a FIFO or
// socket has none to ask.
int64_t LengthOf(FileIo& io, int fd, const struct stat& info, int64_t limit) {
  int64_t length = info.st_size;
  if (length <= 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) {
    if (io.Length(fd, &length) != 0) length = 0;
  }
  if (length < 0) return 0;
  return std::min<int64_t>(length, limit);
}

constexpr std::size_t kMeasureBlock = 65536;

// How far a file made as it is read goes: read to its end once.
int64_t MeasuredLength(FileIo& io, int fd, int64_t limit) {
  std::vector<uint8_t> block(kMeasureBlock);
  int64_t length = 0;
  while (length < limit && !InterruptRequested()) {
    const std::size_t got = ReadAt(io, fd, block.data(), block.size(), length);
    length += static_cast<int64_t>(got);
    if (got < block.size()) break;
  }
  return std::min(length, limit);
}

// The file's length, or none where the range open sizes it by the count: a
// pipe or socket, or a character device that tells no end where one is asked
// for (/dev/zero, /dev/urandom; a flash device's node does tell it). A file
// that the kernel makes as it is read (/proc, /sys) says it is empty and
// holds bytes all the same: it too is as long as the count, and without
// one as far as it goes.
std::optional<int64_t> KnownLength(FileIo& io, int fd, const struct stat& info, int64_t limit,
                                   bool sizedByCount, int64_t byteCount) {
  if (sizedByCount && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return std::nullopt;
  const int64_t length = LengthOf(io, fd, info, limit);
  if (sizedByCount && S_ISCHR(info.st_mode) && length == 0) return std::nullopt;
  if (sizedByCount && S_ISREG(info.st_mode) && length == 0) {
    uint8_t first = 0;
    if (ReadAt(io, fd, &first, 1, 0) == 1) {
      if (byteCount > 0) return std::nullopt;
      return MeasuredLength(io, fd, limit);
    }
  }
  return length;
}

// A file with no length of its own reaches as far as the range asks, and no
// further than a 64-bit position can.
int64_t CountedLength(int64_t startOffset, int64_t byteCount) {
  const int64_t from = std::max<int64_t>(startOffset, 0);
  const int64_t most = std::numeric_limits<int64_t>::max();
  return byteCount > most - from ? most : from + byteCount;
}

// sizedByCount: a file with no length takes its length from the range (the
// command line's open); otherwise it counts as empty (the dialog's).
int OpenRange(const char* path, std::unique_ptr<WaveHeader>& header, int64_t startOffset,
              int64_t byteCount, int64_t lengthLimit, bool sizedByCount) {
  CloseRawSource();
  FileIo& io = CurrentFileIo();
  const char* name = path ? path : "";

  // Without O_NONBLOCK, opening a FIFO waits for a writer and the dialog
  // would hang; a FIFO has no length, so its range is empty there anyway.
  // Where the range sizes it, the FIFO is waited for, as cat waits.
  struct stat named {};
  // Without a count it is refused below, at once.
  const bool waitForWriter =
      sizedByCount && byteCount > 0 && ::stat(name, &named) == 0 && S_ISFIFO(named.st_mode);
  int fd = io.Open(name, O_RDONLY | (waitForWriter ? 0 : O_NONBLOCK) | O_CLOEXEC, 0);
  // Ctrl+C while waiting for the writer: the program is ending, not failing.
  if (fd < 0 && errno == EINTR && InterruptRequested()) return 0;
  int reason = fd < 0 ? errno : 0;  // why the open failed, for the command line
  if (fd >= 0 && !waitForWriter) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  struct stat info {};
  if (fd >= 0 && io.FileStatus(fd, &info) != 0) info = {};
  // open() accepts a directory for reading; as a source it is a failure.
  if (fd >= 0 && S_ISDIR(info.st_mode)) {
    io.Close(fd);
    fd = -1;
    reason = EISDIR;
  }
  const std::optional<int64_t> known =
      fd >= 0 ? KnownLength(io, fd, info, lengthLimit, sizedByCount, byteCount)
              : std::optional<int64_t>(0);
  const bool noLength = !known;
  if (noLength && byteCount <= 0) {
    io.Close(fd);
    ShowError("%s has no length (it is a pipe or a device): give the byte count with -n.", name);
    return 0;
  }
  std::unique_ptr<WaveHeader> built;
  if (fd >= 0) {
    const int64_t length = known ? *known : CountedLength(startOffset, byteCount);
    ClampRange(length, &startOffset, &byteCount);
    try {
      built =
          BuildWaveHeader(static_cast<int32_t>(static_cast<uint32_t>(byteCount)), g_playbackFormat);
    } catch (const std::bad_alloc&) {
      io.Close(fd);
      fd = -1;
      reason = ENOMEM;
    }
  }
  if (fd < 0) {
    ShowErrorBecause(reason, "Open for %s failed", name);
    return 0;
  }

  g_sourceSelection.descriptor = fd;
  g_sourceSelection.startOffset = startOffset;
  g_sourceSelection.byteCount = byteCount;
  // Character devices such as /dev/urandom take positions; pipes do not.
  g_sourceSelection.onward = noLength && ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
  g_sourceSelection.consumed = 0;
  header = std::move(built);
  return 1;
}

}  // namespace

void ClampRange(int64_t length, int64_t* start, int64_t* count) {
  if (*count <= 0 || *count > length) *count = length;
  if (*start >= length || *start < 0) *start = 0;
  if (*count > length - *start) *count = length - *start;
}

int OpenRawSource(const char* path, std::unique_ptr<WaveHeader>& header, int32_t startOffset,
                  int32_t byteCount) {
  return OpenRange(path, header, startOffset, byteCount, std::numeric_limits<int32_t>::max(),
                   false);
}

int OpenRawSourceRange(const char* path, std::unique_ptr<WaveHeader>& header, int64_t startOffset,
                       int64_t byteCount) {
  return OpenRange(path, header, startOffset, byteCount, std::numeric_limits<int64_t>::max(), true);
}

int AdoptRawSource(int fd, std::unique_ptr<WaveHeader>& header, int64_t startOffset,
                   int64_t byteCount) {
  CloseRawSource();
  std::unique_ptr<WaveHeader> built;
  try {
    built =
        BuildWaveHeader(static_cast<int32_t>(static_cast<uint32_t>(byteCount)), g_playbackFormat);
  } catch (const std::bad_alloc&) {
    CurrentFileIo().Close(fd);
    ShowErrorBecause(ENOMEM, "Reading the source failed");
    return 0;
  }
  g_sourceSelection.descriptor = fd;
  g_sourceSelection.startOffset = startOffset;
  g_sourceSelection.byteCount = byteCount;
  g_sourceSelection.onward = false;
  g_sourceSelection.consumed = 0;
  header = std::move(built);
  return 1;
}

std::optional<RawChunk> ReadRawChunk(uint64_t position, uint32_t count, uint8_t fill,
                                     uint32_t* bytesRead) {
  const int fd = g_sourceSelection.descriptor;
  if (fd < 0) return std::nullopt;
  FileIo& io = CurrentFileIo();

  RawChunk chunk;
  try {
    if (count > 0) io.Allocating(count);
    chunk.resize(count, fill);  // what a short read leaves behind the bytes read
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }

  // A short read (end of file, a read error) leaves the rest as filled.
  const std::size_t read = ReadSelected(chunk.data(), count, position);
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(read);
  return chunk;
}

std::size_t ReadSelected(void* buffer, std::size_t count, uint64_t position) {
  SourceSelection& source = g_sourceSelection;
  if (source.descriptor < 0) return 0;
  if (source.decoded)
    return source.decoded->ReadPcm(static_cast<uint8_t*>(buffer), count, position);
  FileIo& io = CurrentFileIo();
  if (source.onward) {
    return ReadOnward(io, source.descriptor, buffer, count, position, &source.consumed);
  }
  return ReadAt(io, source.descriptor, buffer, count, static_cast<off_t>(position));
}

void CloseRawSource() {
  g_sourceSelection.decoded.reset();
  if (g_sourceSelection.descriptor >= 0) CurrentFileIo().Close(g_sourceSelection.descriptor);
  g_sourceSelection.descriptor = -1;
}

void ResetSourceSelection() {
  CloseRawSource();
  g_sourceSelection = SourceSelection{};
}
