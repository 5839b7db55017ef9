#include "source/wav_dump.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>

#include "common/interrupt.h"
#include "common/show_error.h"
#include "source/dump_header.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/wave_conversion.h"

namespace {

// Decimal on purpose: the copy never holds more than this in memory.
constexpr std::size_t kCopyBlockSize = 8000000;

// The block starts on a page boundary, as dd's buffer does: the kernel copies
// between the page cache and the block markedly faster than at the 16-byte
// offset that a plain allocation of this size gets.
constexpr std::size_t kBlockAlignment = 4096;

// The kernel gives up on longer chains of symbolic links too.
constexpr int kMaxLinkHops = 40;

// Keeps the hidden temporary's name within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameInTemporary = 200;

enum class Outcome {
  kWritten,
  kCannotOpen,
  kIsSource,
  kReadFailed,
  kWriteFailed,
  kNoMemory,
  kNoWaveForm,
  kInterrupted,  // the program is ending: abandoned without a word
};

bool WriteAll(FileIo& io, int fd, const uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t put = io.Write(fd, data, count);
    if (put > 0) {
      data += put;
      count -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the end of path, so that a link stays a link and
// the file it names is the one replaced. A link to nowhere yields the path
// it names, which the dump then creates.
std::optional<std::string> ResolveTarget(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return std::nullopt;
    const std::string next(link, static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
  }
  return std::nullopt;
}

std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = kLetters[pick(engine)];
  return suffix;
}

bool IsUnsupported(int error) {
  // What open() gives where the kernel or the file system has no O_TMPFILE.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The file being written beside the target until it is complete. Where the
// file system allows, it has no name until then, so that it vanishes with a
// killed process; elsewhere it has a hidden name. Unless it was put in place,
// it is removed again when this goes away.
class Temporary {
 public:
  explicit Temporary(FileIo& io) : io_(io) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) io_.Close(fd_);
    if (!path_.empty()) io_.Unlink(path_.c_str());
  }

  // Created with mode 0666, so the umask decides as for any new file.
  // 0, or the error that prevented it.
  int Create(const std::string& folder, const std::string& name) {
    stem_ = folder + "/." + name.substr(0, kMaxNameInTemporary) + ".";
    fd_ = io_.Open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return 0;
    }
    if (!IsUnsupported(errno)) return errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = stem_ + RandomSuffix();
      fd_ = io_.Open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd() const { return fd_; }

  // Puts the complete file at target, which exists when replacing.
  // 0, or the error that prevented it.
  int Commit(const std::string& target, bool replacing) {
    if (unnamed_ && !replacing) {
      if (io_.LinkOpenFile(fd_, target.c_str()) == 0) {
        if (Close()) return 0;
        io_.Unlink(target.c_str());
        return EIO;
      }
      // Somebody made the target meanwhile: replace it as any other.
      if (errno != EEXIST) return errno;
    }
    if (unnamed_) {
      if (const int error = LinkHidden(); error != 0) return error;
    }
    // Late write errors (a full disk on a network share) show up at close.
    if (!Close()) return EIO;
    if (io_.Rename(path_.c_str(), target.c_str()) != 0) return errno;
    path_.clear();
    return 0;
  }

 private:
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return io_.Close(fd) == 0;
  }

  int LinkHidden() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = stem_ + RandomSuffix();
      if (io_.LinkOpenFile(fd_, candidate.c_str()) == 0) {
        path_ = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  FileIo& io_;
  int fd_ = -1;
  bool unnamed_ = false;
  std::string stem_;
  std::string path_;  // the hidden name, once it has one
};

uint64_t g_riffSizeLimit = kRiffSizeLimit;

// Writes the header and then the selected range of the source to fd, each
// block converted to the layout the file holds on the way.
Outcome Copy(FileIo& io, int fd, const WaveHeader& header, const WaveConversion& conversion,
             const DumpProgress& progress, const std::stop_token& stop) {
  // Ending the program and cancelling the dump both abandon it, unreported.
  const auto abandoned = [&stop] { return InterruptRequested() || stop.stop_requested(); };
  const SourceSelection& source = g_sourceSelection;
  const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(source.byteCount, 0));
  const DumpHeader start =
      BuildDumpHeader(header, WaveFormatTag(conversion.to), total, g_riffSizeLimit);
  if (!WriteAll(io, fd, start.data(), start.size)) return Outcome::kWriteFailed;

  uint64_t remaining = total;
  if (remaining == 0) return abandoned() ? Outcome::kInterrupted : Outcome::kWritten;
  // Whole samples a block, so that no sample is split between two passes.
  const auto sampleSize = static_cast<std::size_t>(std::max(conversion.from.bytes(), 1));
  const std::size_t wholeBlock =
      conversion.Changes() ? kCopyBlockSize - kCopyBlockSize % sampleSize : kCopyBlockSize;
  const std::size_t blockSize = std::min<uint64_t>(remaining, wholeBlock);
  std::unique_ptr<uint8_t[]> storage;
  try {
    io.Allocating(blockSize);
    // Every byte is read into before it is written, so zeroing would be wasted.
    storage = std::make_unique_for_overwrite<uint8_t[]>(blockSize + kBlockAlignment - 1);
  } catch (const std::bad_alloc&) {
    return Outcome::kNoMemory;
  }
  void* aligned = storage.get();
  std::size_t room = blockSize + kBlockAlignment - 1;
  uint8_t* const block =
      static_cast<uint8_t*>(std::align(kBlockAlignment, blockSize, aligned, room));
  off_t position = std::max<int64_t>(source.startOffset, 0);
  while (remaining > 0) {
    if (abandoned()) return Outcome::kInterrupted;
    const std::size_t n = std::min<uint64_t>(remaining, blockSize);
    // A source that ends early was shortened by another process.
    if (ReadSelected(block, n, static_cast<uint64_t>(position)) != n) {
      // A pipe's read that Ctrl+C ended is no failure of the source.
      return abandoned() ? Outcome::kInterrupted : Outcome::kReadFailed;
    }
    if (conversion.Changes()) ConvertInPlace(conversion, block, n);
    if (!WriteAll(io, fd, block, n)) return Outcome::kWriteFailed;
    position += static_cast<off_t>(n);
    remaining -= n;
    if (progress) progress(total - remaining, total);
  }
  // A request during the last block still abandons the dump.
  return abandoned() ? Outcome::kInterrupted : Outcome::kWritten;
}

// A folder that takes no new file, or a rename that may not replace the
// target (a file of another owner in a sticky folder).
bool IsRefusal(int error) {
  return error == EACCES || error == EPERM;
}

// Over the old content, which is lost if the dump fails midway.
Outcome WriteInPlace(FileIo& io, const std::string& target, const WaveHeader& header,
                     const WaveConversion& conversion, const DumpProgress& progress,
                     const std::stop_token& stop) {
  const int fd = io.Open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
  if (fd < 0) return Outcome::kCannotOpen;
  const Outcome copied = Copy(io, fd, header, conversion, progress, stop);
  // Late write errors (a full disk on a network share) show up at close.
  if (io.Close(fd) != 0 && copied == Outcome::kWritten) return Outcome::kWriteFailed;
  return copied;
}

Outcome Dump(const std::string& outputPath, const WaveHeader& header,
             const WaveConversion& conversion, const DumpProgress& progress,
             const std::stop_token& stop) {
  FileIo& io = CurrentFileIo();
  const SourceSelection& source = g_sourceSelection;

  const std::optional<std::string> target = ResolveTarget(outputPath);
  if (!target) return Outcome::kCannotOpen;
  const std::string name = NameOf(*target);
  if (name.empty() || name == "." || name == "..") return Outcome::kCannotOpen;

  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (exists) {
    struct stat opened {};
    if (io.FileStatus(source.descriptor, &opened) == 0 && IsSameFile(opened, existing)) {
      return Outcome::kIsSource;
    }
    // Replacing by rename ignores the target's own permissions, and root may
    // open even a read-only file for writing: a file without any write
    // permission bit counts as read-only for everybody.
    if (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0) {
      return Outcome::kCannotOpen;
    }
    const int probe = io.Open(target->c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (probe < 0) return Outcome::kCannotOpen;
    io.Close(probe);
  }

  {
    Temporary temporary(io);
    const int made = temporary.Create(FolderOf(*target), name);
    if (made == 0) {
      // Best effort: a file system without permission bits refuses it, and
      // the dump is still wanted there.
      if (exists) io.ChangeMode(temporary.fd(), existing.st_mode & 0777);
      const Outcome copied = Copy(io, temporary.fd(), header, conversion, progress, stop);
      if (copied != Outcome::kWritten) return copied;
      const int placed = temporary.Commit(*target, exists);
      if (placed == 0) return Outcome::kWritten;
      if (!exists || !IsRefusal(placed)) return Outcome::kWriteFailed;
    } else if (!exists || !IsRefusal(made)) {
      return Outcome::kCannotOpen;
    }
  }
  // The folder refused the temporary, but the target itself may be written
  // (checked above); the temporary is gone by now and takes no room.
  return WriteInPlace(io, *target, header, conversion, progress, stop);
}

// Reports a failed dump, and a written one whose bytes were converted; true
// when it was written.
bool Report(Outcome outcome, const char* shown, const std::optional<WaveConversion>& conversion) {
  switch (outcome) {
    case Outcome::kWritten:
    case Outcome::kInterrupted:
      break;
    case Outcome::kCannotOpen:
      ShowError("Could not open %s for writing.", shown);
      break;
    case Outcome::kIsSource:
      ShowError("Cannot dump into %s: it is the source file.", shown);
      break;
    case Outcome::kReadFailed:
      ShowError("Reading the source failed while writing %s; the file was not written.", shown);
      break;
    case Outcome::kWriteFailed:
      ShowError("Writing %s failed; the file was not written.", shown);
      break;
    case Outcome::kNoMemory:
      ShowError("Not enough memory to write %s; the file was not written.", shown);
      break;
    case Outcome::kNoWaveForm:
      ShowError("Cannot write %s: that sample encoding and width do not exist (there are %s).",
                shown, kEncodingCombinations);
      break;
  }
  if (outcome == Outcome::kWritten && conversion && conversion->Changes()) {
    ShowNotice("%s was written as %s; the samples are the same.", shown,
               DescribeLayout(conversion->to).c_str());
  }
  return outcome == Outcome::kWritten;
}

}  // namespace

bool WriteWaveFile(const char* outputPath, const WaveHeader& header, const DumpProgress& progress,
                   std::stop_token stop) {
  if (g_sourceSelection.descriptor < 0) return false;
  const char* shown = outputPath ? outputPath : "";
  const std::optional<WaveConversion> conversion = ConversionFor(header);
  const Outcome outcome =
      conversion ? Dump(shown, header, *conversion, progress, stop) : Outcome::kNoWaveForm;
  CloseRawSource();
  return Report(outcome, shown, conversion);
}

bool WriteWaveTo(int fd, const char* shownName, const WaveHeader& header,
                 const DumpProgress& progress) {
  if (g_sourceSelection.descriptor < 0) return false;
  const char* shown = shownName ? shownName : "";
  FileIo& io = CurrentFileIo();
  const std::optional<WaveConversion> conversion = ConversionFor(header);
  // Appending the source to itself would never end.
  struct stat output {};
  struct stat source {};
  const bool isSource = io.FileStatus(fd, &output) == 0 &&
                        io.FileStatus(g_sourceSelection.descriptor, &source) == 0 &&
                        S_ISREG(output.st_mode) && IsSameFile(output, source);
  Outcome outcome = Outcome::kNoWaveForm;
  if (isSource) {
    outcome = Outcome::kIsSource;
  } else if (conversion) {
    outcome = Copy(io, fd, header, *conversion, progress, {});
  }
  CloseRawSource();
  return Report(outcome, shown, conversion);
}

void SetRiffSizeLimit(uint64_t limit) {
  g_riffSizeLimit = limit;
}
