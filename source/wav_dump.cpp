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

#include "common/grouped_digits.h"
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
  kNoRoom,             // refused before a byte was written
  kNeedsInPlace,       // refused: only writing over the target would serve
  kPartlyOverwritten,  // in place, failed or ended after the first byte
  kInterrupted,        // the program is ending: abandoned without a word
};

// *touched, when given, becomes true once a byte is written.
bool WriteAll(FileIo& io, int fd, const uint8_t* data, std::size_t count, bool* touched = nullptr) {
  while (count > 0) {
    const ssize_t put = io.Write(fd, data, count);
    if (put > 0) {
      if (touched != nullptr) *touched = true;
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

// What a dump came to; `error` is the system's reason, where there is one.
struct Result {
  Outcome outcome;
  int error = 0;
  uint64_t needed = 0;  // kNoRoom: the bytes the file takes, and those free
  uint64_t free = 0;
};

uint64_t RangeBytes() {
  return static_cast<uint64_t>(std::max<int64_t>(g_sourceSelection.byteCount, 0));
}

// The length of the whole file: its header, which depends on the tag and the
// size, and the range.
uint64_t FileBytes(const WaveHeader& header, const WaveConversion& conversion) {
  const uint64_t total = RangeBytes();
  if (conversion.headerless) return total;
  return BuildDumpHeader(header, WaveFormatTag(conversion.to), total, g_riffSizeLimit).size + total;
}

// The stop of the WriteWaveFile running on this thread (the dialog's Cancel),
// if it was given one.
thread_local const std::stop_token* t_stop = nullptr;

// Ending the program and cancelling the dump both abandon it, unreported.
bool Abandoned() {
  return InterruptRequested() || (t_stop != nullptr && t_stop->stop_requested());
}

// Writes the header and then the selected range of the source to fd, each
// block converted to the layout the file holds on the way. *touched becomes
// true with the first byte written.
Result Copy(FileIo& io, int fd, const WaveHeader& header, const WaveConversion& conversion,
            const DumpProgress& progress, bool* touched = nullptr) {
  const SourceSelection& source = g_sourceSelection;
  const uint64_t total = RangeBytes();
  const DumpHeader start =
      BuildDumpHeader(header, WaveFormatTag(conversion.to), total, g_riffSizeLimit);
  auto put = [&](const uint8_t* data, std::size_t count) {
    return WriteAll(io, fd, data, count, touched);
  };
  if (!conversion.headerless && !put(start.data(), start.size)) {
    return {Outcome::kWriteFailed, errno};
  }

  uint64_t remaining = total;
  if (remaining == 0) return {Abandoned() ? Outcome::kInterrupted : Outcome::kWritten};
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
    return {Outcome::kNoMemory};
  }
  void* aligned = storage.get();
  std::size_t room = blockSize + kBlockAlignment - 1;
  uint8_t* const block =
      static_cast<uint8_t*>(std::align(kBlockAlignment, blockSize, aligned, room));
  off_t position = std::max<int64_t>(source.startOffset, 0);
  while (remaining > 0) {
    if (Abandoned()) return {Outcome::kInterrupted};
    const std::size_t n = std::min<uint64_t>(remaining, blockSize);
    // A source that ends early was shortened by another process: no reason then.
    errno = 0;
    if (ReadSelected(block, n, static_cast<uint64_t>(position)) != n) {
      // A pipe's read that Ctrl+C ended is no failure of the source.
      if (Abandoned()) return {Outcome::kInterrupted};
      return {Outcome::kReadFailed, errno};
    }
    if (conversion.Changes()) ConvertInPlace(conversion, block, n);
    if (!put(block, n)) return {Outcome::kWriteFailed, errno};
    position += static_cast<off_t>(n);
    remaining -= n;
    if (progress) progress(total - remaining, total);
  }
  // A request during the last block still abandons the dump.
  return {Abandoned() ? Outcome::kInterrupted : Outcome::kWritten};
}

// A folder that takes no new file, or a rename that may not replace the
// target (a file of another owner in a sticky folder).
bool IsRefusal(int error) {
  return error == EACCES || error == EPERM;
}

// In a sticky folder only the file's owner, the folder's and a privileged
// process may replace a file.
bool RenameIsRefused(const struct stat& folder, const struct stat& target) {
  const uid_t self = ::geteuid();
  return (folder.st_mode & S_ISVTX) != 0 && self != 0 && self != target.st_uid &&
         self != folder.st_uid;
}

// Compares what the file takes with the free space of the file system
// holding path, where that can be asked; `reusable` bytes of an old file
// written over count as free.
std::optional<Result> LacksRoom(FileIo& io, const char* path, uint64_t needed,
                                uint64_t reusable = 0) {
  uint64_t free = 0;
  if (io.FreeSpace(path, &free) != 0) return std::nullopt;
  if (free > UINT64_MAX - reusable) return std::nullopt;
  free += reusable;
  if (needed <= free) return std::nullopt;
  return Result{Outcome::kNoRoom, 0, needed, free};
}

// Over the old content, which the user agreed to lose should the dump fail
// once it has begun to write. Not truncated first: a failure before the first
// byte leaves the file as it was.
Result WriteInPlace(FileIo& io, const std::string& target, const struct stat& existing,
                    const WaveHeader& header, const WaveConversion& conversion,
                    const DumpProgress& progress) {
  const uint64_t length = FileBytes(header, conversion);
  const auto reusable = static_cast<uint64_t>(existing.st_blocks) * 512;
  if (auto lacking = LacksRoom(io, FolderOf(target).c_str(), length, reusable)) return *lacking;
  const int fd = io.Open(target.c_str(), O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return {Outcome::kCannotOpen, errno};
  bool touched = false;
  Result copied = Copy(io, fd, header, conversion, progress, &touched);
  if (copied.outcome == Outcome::kWritten && io.Truncate(fd, static_cast<off_t>(length)) != 0) {
    copied = {Outcome::kWriteFailed, errno};
  }
  // Late write errors (a full disk on a network share) show up at close.
  if (io.Close(fd) != 0 && copied.outcome == Outcome::kWritten) {
    copied = {Outcome::kWriteFailed, errno};
  }
  if (copied.outcome != Outcome::kWritten && touched) {
    return {Outcome::kPartlyOverwritten, copied.error};
  }
  return copied;
}

// Where the target would be written, found out before anything is.
struct Plan {
  Result refusal{Outcome::kWritten};  // anything else: refused with that
  std::string target;                 // the file replaced or made
  bool exists = false;
  struct stat existing {};
  struct stat folder {};
};

Plan Refused(const Result& refusal) {
  Plan plan;
  plan.refusal = refusal;
  return plan;
}

Plan PlanDump(FileIo& io, const std::string& outputPath) {
  Plan plan;
  const std::optional<std::string> target = ResolveTarget(outputPath);
  if (!target) return Refused({Outcome::kCannotOpen, ELOOP});
  plan.target = *target;
  const std::string name = NameOf(*target);
  if (name.empty() || name == "." || name == "..") return Refused({Outcome::kCannotOpen, EISDIR});
  // An unnamed temporary takes any name; the name itself is only tried at
  // the end, after the whole copy.
  const std::string folder = FolderOf(*target);
  if (::stat(folder.c_str(), &plan.folder) != 0) return Refused({Outcome::kCannotOpen, errno});
  if (!S_ISDIR(plan.folder.st_mode)) return Refused({Outcome::kCannotOpen, ENOTDIR});
  if (target->size() >= PATH_MAX) return Refused({Outcome::kCannotOpen, ENAMETOOLONG});
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax)) {
    return Refused({Outcome::kCannotOpen, ENAMETOOLONG});
  }

  plan.exists = ::stat(target->c_str(), &plan.existing) == 0;
  if (!plan.exists) return plan;
  struct stat opened {};
  if (g_sourceSelection.descriptor >= 0 &&
      io.FileStatus(g_sourceSelection.descriptor, &opened) == 0 &&
      IsSameFile(opened, plan.existing)) {
    return Refused({Outcome::kIsSource});
  }
  // Replacing by rename ignores the target's own permissions, and root may
  // open even a read-only file for writing: a file without any write
  // permission bit counts as read-only for everybody.
  if (!S_ISREG(plan.existing.st_mode)) return Refused({Outcome::kCannotOpen, EISDIR});
  if ((plan.existing.st_mode & 0222) == 0) return Refused({Outcome::kCannotOpen, EACCES});
  const int probe = io.Open(target->c_str(), O_WRONLY | O_CLOEXEC, 0);
  if (probe < 0) return Refused({Outcome::kCannotOpen, errno});
  io.Close(probe);
  return plan;
}

Result Dump(const std::string& outputPath, const WaveHeader& header,
            const WaveConversion& conversion, const DumpProgress& progress, InPlace inPlace) {
  FileIo& io = CurrentFileIo();
  const Plan plan = PlanDump(io, outputPath);
  if (plan.refusal.outcome != Outcome::kWritten) return plan.refusal;
  const bool agreed = inPlace == InPlace::kAgreed;
  const std::string folder = FolderOf(plan.target);
  {
    Temporary temporary(io);
    const int made = temporary.Create(folder, NameOf(plan.target));
    if (made == 0) {
      if (plan.exists && RenameIsRefused(plan.folder, plan.existing)) {
        if (!agreed) return {Outcome::kNeedsInPlace};
      } else {
        if (auto lacking = LacksRoom(io, folder.c_str(), FileBytes(header, conversion))) {
          return *lacking;
        }
        if (plan.exists) {
          // Best effort, as an editor saving over the file does: who may
          // change an owner, and a file system without owners or permission
          // bits refuses, and the dump is still wanted there. The owner
          // first, since a new owner clears the mode's special bits.
          io.ChangeOwner(temporary.fd(), plan.existing.st_uid, plan.existing.st_gid);
          io.ChangeMode(temporary.fd(), plan.existing.st_mode & 0777);
        }
        const Result copied = Copy(io, temporary.fd(), header, conversion, progress);
        if (copied.outcome != Outcome::kWritten) return copied;
        const int placed = temporary.Commit(plan.target, plan.exists);
        if (placed == 0) return {Outcome::kWritten};
        if (!plan.exists || !IsRefusal(placed)) return {Outcome::kWriteFailed, placed};
        if (!agreed) return {Outcome::kNeedsInPlace};
      }
    } else if (!plan.exists || !IsRefusal(made)) {
      return {Outcome::kCannotOpen, made};
    } else if (!agreed) {
      return {Outcome::kNeedsInPlace};
    }
  }
  // The folder refused the temporary or the rename, but the target itself
  // may be written (checked above), and the user agreed to write it in
  // place; the temporary is gone by now and takes no room.
  return WriteInPlace(io, plan.target, plan.existing, header, conversion, progress);
}

// Reports a failed dump, and a written one whose bytes were converted; true
// when it was written.
bool Report(const Result& result, const char* shown,
            const std::optional<WaveConversion>& conversion) {
  const int why = result.error;
  switch (result.outcome) {
    case Outcome::kWritten:
    case Outcome::kInterrupted:
      break;
    case Outcome::kCannotOpen:
      ShowErrorBecause(why, "Could not open %s for writing.", shown);
      break;
    case Outcome::kIsSource:
      ShowError("Cannot dump into %s: it is the source file.", shown);
      break;
    case Outcome::kReadFailed:
      ShowErrorBecause(why, "Reading the source failed while writing %s; the file was not written.",
                       shown);
      break;
    case Outcome::kWriteFailed:
      ShowErrorBecause(why, "Writing %s failed; the file was not written.", shown);
      break;
    case Outcome::kNoMemory:
      ShowError("Not enough memory to write %s; the file was not written.", shown);
      break;
    case Outcome::kNoWaveForm:
      ShowError("Cannot write %s: that sample encoding and width do not exist (there are %s).",
                shown, kEncodingCombinations);
      break;
    case Outcome::kNoRoom:
      ShowError("Not enough space for %s: it needs %s bytes; %s are free. Nothing was written.",
                shown, GroupedDigits(result.needed).c_str(), GroupedDigits(result.free).c_str());
      break;
    case Outcome::kNeedsInPlace:
      ShowError(
          "%s can only be written over in place, which loses its old content if the dump "
          "fails midway; the file was not written.",
          shown);
      break;
    case Outcome::kPartlyOverwritten:
      ShowErrorBecause(why, "%s was partly overwritten; its old content is lost.", shown);
      break;
  }
  if (result.outcome == Outcome::kWritten && conversion && conversion->Changes()) {
    ShowNotice("%s was written as %s; the samples are the same.", shown,
               DescribeLayout(conversion->to).c_str());
  }
  return result.outcome == Outcome::kWritten;
}

// The conversion for the form: a range as stored is copied unchanged.
std::optional<WaveConversion> ConversionForForm(const WaveHeader& header, DumpForm form) {
  if (form == DumpForm::kWave) return ConversionFor(header);
  WaveConversion same;
  same.headerless = true;
  return same;
}

}  // namespace

bool WriteWaveFile(const char* outputPath, const WaveHeader& header, const DumpProgress& progress,
                   InPlace inPlace, std::stop_token stop, DumpForm form) {
  if (g_sourceSelection.descriptor < 0) return false;
  t_stop = &stop;
  const auto forget = [](const std::stop_token*) { t_stop = nullptr; };
  const std::unique_ptr<const std::stop_token, decltype(forget)> scoped(&stop, forget);
  const char* shown = outputPath ? outputPath : "";
  const std::optional<WaveConversion> conversion = ConversionForForm(header, form);
  const Result result = conversion ? Dump(shown, header, *conversion, progress, inPlace)
                                   : Result{Outcome::kNoWaveForm};
  CloseRawSource();
  return Report(result, shown, conversion);
}

bool DumpWritesInPlace(const char* outputPath) {
  FileIo& io = CurrentFileIo();
  const Plan plan = PlanDump(io, outputPath ? outputPath : "");
  if (plan.refusal.outcome != Outcome::kWritten || !plan.exists) return false;
  if (RenameIsRefused(plan.folder, plan.existing)) return true;
  Temporary probe(io);
  const int made = probe.Create(FolderOf(plan.target), NameOf(plan.target));
  return made != 0 && IsRefusal(made);
}

bool WriteWaveTo(int fd, const char* shownName, const WaveHeader& header,
                 const DumpProgress& progress, DumpForm form) {
  if (g_sourceSelection.descriptor < 0) return false;
  const char* shown = shownName ? shownName : "";
  FileIo& io = CurrentFileIo();
  const std::optional<WaveConversion> conversion = ConversionForForm(header, form);
  // Appending the source to itself would never end.
  struct stat output {};
  struct stat source {};
  const bool isFile = io.FileStatus(fd, &output) == 0 && S_ISREG(output.st_mode);
  const bool isSource = isFile && io.FileStatus(g_sourceSelection.descriptor, &source) == 0 &&
                        IsSameFile(output, source);
  Result result{Outcome::kNoWaveForm};
  if (isSource) {
    result = {Outcome::kIsSource};
  } else if (conversion) {
    // A file behind the descriptor (standard output sent to one) is checked
    // for room as any other.
    std::optional<Result> lacking;
    if (isFile) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      lacking = LacksRoom(io, self.c_str(), FileBytes(header, *conversion));
    }
    result = lacking ? *lacking : Copy(io, fd, header, *conversion, progress);
  }
  CloseRawSource();
  return Report(result, shown, conversion);
}

void SetRiffSizeLimit(uint64_t limit) {
  g_riffSizeLimit = limit;
}
