#include "cli/scan_command.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/rate_estimate.h"
#include "cli/exit_status.h"
#include "cli/guess_options.h"
#include "cli/progress_line.h"
#include "cli/range_note.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "common/terminal_text.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/wav_dump.h"
#include "source/wave_header.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuietStart = std::chrono::milliseconds(300);
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

void Note(const std::string& text) {
  WriteErrorLine("mirvo: " + text);
}

// The fields after the options, each with its JSON key; every line has
// them all, in this order.
struct ExtraField {
  std::string key;
  std::string tabText;
  std::string jsonValue;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The rates, their word and its source (JSON's alone: no tab field), where
// the region comes from ("header" or "sound"; the tab line's alone, as JSON
// has it beside the options), then the kind of sound ("pcm", or
// "compressed" for a stream whose options name its codec), a stream's
// codec, its length in seconds of sound and whether it was cut off ("-" and
// null for samples).
std::vector<ExtraField> ExtraFields(const SoundRegion& region, const RateEstimate& estimate) {
  std::string list;
  for (const RateSuggestion& r : estimate.rates) {
    if (!list.empty()) list += ',';
    list += std::to_string(r.rate);
  }
  // Null where nothing could be ranked: no word, and no source of one.
  const bool ranked = !estimate.rates.empty();
  const auto quoted = [ranked](const char* text) {
    return ranked ? "\"" + std::string(text) + "\"" : std::string("null");
  };
  std::vector<ExtraField> fields = {
      {"rates", JoinedRates(estimate.rates), "[" + list + "]"},
      {"rate_confidence", "", quoted(RateConfidenceKey(estimate.confidence))},
      {"rate_source", "", quoted(RateSourceName(estimate.source))}};
  const std::string source(RegionSourceName(region.source));
  fields.push_back({"source", source, ""});
  if (const std::optional<CompressedStream>& stream = region.stream) {
    const std::string codec(CodecInfo(stream->codec).name);
    const std::string seconds = SecondsText(stream->Seconds());
    fields.push_back({"kind", "compressed", "\"compressed\""});
    fields.push_back({"codec", codec, "\"" + codec + "\""});
    fields.push_back({"seconds", seconds, seconds});
    fields.push_back({"cut", stream->cutOff ? "cut" : "whole", stream->cutOff ? "true" : "false"});
  } else {
    fields.push_back({"kind", "pcm", "\"pcm\""});
    for (const char* key : {"codec", "seconds", "cut"}) fields.push_back({key, "-", "null"});
  }
  return fields;
}

// The options that play or dump exactly the region.
std::string RegionOptions(const SoundRegion& region) {
  return region.stream ? StreamOptions(*region.stream)
                       : ReadingOptions(region.reading, region.offset, region.count);
}

// text as a JSON string, quotes included. Valid UTF-8 stays as it is; a
// control character, or a byte that is not part of valid UTF-8 (a name out
// of a hostile header), becomes a \u escape, so each line stays one valid
// JSON object.
std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  const auto escape = [&quoted](unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", c);
    quoted += code;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      escape(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      quoted += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of the sequence c starts, and the least value it may code.
    const std::size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    uint32_t value = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
    bool valid = length > 0 && i + length <= text.size() && c < 0xf5;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      value = value << 6 | (next & 0x3fu);
    }
    const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    valid = valid && value >= least && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    if (!valid) {
      escape(c);
      ++i;
      continue;
    }
    quoted.append(text.substr(i, length));
    i += length;
  }
  return quoted + "\"";
}

std::string ByteOrderName(const SampleLayout& layout) {
  return layout.order == ByteOrder::kBig ? "big" : "little";
}

// The folder the sounds are extracted into, opened once before the scan:
// every file is made relative to it, so a folder swapped for a link while
// the scan runs cannot send the files elsewhere. A folder made here and
// still empty at the end (nothing found, or a stop before the first file)
// is taken away again.
class ExtractFolder {
 public:
  explicit ExtractFolder(std::string path) : path_(std::move(path)) {}
  ~ExtractFolder() {
    if (fd_ >= 0) ::close(fd_);
    // Only an empty folder goes; one that holds files stays as it is.
    if (made_) ::rmdir(path_.c_str());
  }
  ExtractFolder(const ExtractFolder&) = delete;
  ExtractFolder& operator=(const ExtractFolder&) = delete;

  // Opens the folder, making it where it is not there; false, reported,
  // when it cannot be used.
  bool Open() {
    for (int attempt = 0; attempt < 2 && fd_ < 0; ++attempt) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ >= 0 || errno != ENOENT || made_) break;
      if (::mkdir(path_.c_str(), 0777) == 0) {
        made_ = true;
      } else if (errno != EEXIST) {
        ShowErrorBecause(errno, "Cannot make the folder %s.", path_.c_str());
        return false;
      }
    }
    if (fd_ >= 0) return true;
    const int reason = errno;
    struct stat info {};
    if (reason == ELOOP || (::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode))) {
      ShowError("Cannot extract into %s: it is a symbolic link; name the folder itself.",
                path_.c_str());
    } else if (reason == ENOTDIR) {
      ShowError("Cannot extract into %s: it is not a folder.", path_.c_str());
    } else {
      ShowErrorBecause(reason, "Cannot open the folder %s.", path_.c_str());
    }
    return false;
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A file in it as the messages name it.
  std::string Shown(const std::string& name) const {
    return path_ + (!path_.empty() && path_.back() == '/' ? "" : "/") + name;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
};

constexpr std::size_t kCompareBlock = 65536;

// Whether name in folder is a file that holds exactly the bytes of fd.
bool HoldsTheSameBytes(int folder, const std::string& name, int fd) {
  const int other = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (other < 0) return false;
  struct stat mine {};
  struct stat theirs {};
  bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &theirs) == 0 && S_ISREG(theirs.st_mode) &&
              mine.st_size == theirs.st_size;
  std::vector<uint8_t> a(kCompareBlock);
  std::vector<uint8_t> b(kCompareBlock);
  FileIo& io = CurrentFileIo();
  for (off_t at = 0; same && at < mine.st_size; at += static_cast<off_t>(kCompareBlock)) {
    const std::size_t wanted =
        std::min<std::size_t>(kCompareBlock, static_cast<std::size_t>(mine.st_size - at));
    same = ReadAt(io, fd, a.data(), wanted, at) == wanted &&
           ReadAt(io, other, b.data(), wanted, at) == wanted &&
           std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(wanted), b.begin());
  }
  ::close(other);
  return same;
}

// A file of the folder written before it has its name: one with no name at
// all where the file system allows it, a hidden one otherwise.
class UnnamedFile {
 public:
  UnnamedFile(int folder, const std::string& hidden) : folder_(folder) {
    fd_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    hidden_ = hidden;
    fd_ =
        ::openat(folder, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) hidden_.clear();
  }
  ~UnnamedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!hidden_.empty()) ::unlinkat(folder_, hidden_.c_str(), 0);
  }
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  int fd() const { return fd_; }
  // Gives the file name in the folder, never in place of another; 0 or -1.
  int Name(const std::string& name) const {
    if (!hidden_.empty()) return ::linkat(folder_, hidden_.c_str(), folder_, name.c_str(), 0);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH);
  }

 private:
  int folder_;
  int fd_ = -1;
  std::string hidden_;
};

constexpr int kMostAttempts = 999;

// A descriptor closed when it goes out of scope; -1: none.
struct OwnedDescriptor {
  explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
  ~OwnedDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int fd;
};

// Writes one region into the folder as a WAV file through the dump writer,
// reading it through the descriptor the scan read, not whatever bears the
// file's name by now. The file gets its name only once it is whole: the
// first of its names not taken, or none where a file of that name holds
// exactly the same bytes already.
bool Extract(const CommandLine& line, const ExtractFolder& folder, int source,
             const SoundRegion& region) {
  // A stream is a file of its own already: its bytes go out unchanged.
  const DumpForm form = region.stream ? DumpForm::kAsStored : DumpForm::kWave;
  const std::string_view extension =
      region.stream ? CodecInfo(region.stream->codec).extension : std::string_view(".wav");
  g_playbackFormat = line.format;
  g_playbackFormat.encoding = region.reading.layout.encoding;
  g_playbackFormat.bitsPerSample = region.reading.layout.bits;
  g_playbackFormat.byteOrder = region.reading.layout.order;
  g_playbackFormat.channels = region.reading.channels;
  if (region.statedRate > 0) {
    g_playbackFormat.samplesPerSecond = static_cast<int32_t>(region.statedRate);
  }
  const auto offset = static_cast<unsigned long long>(region.offset);
  const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    ShowErrorBecause(errno, "Cannot read %s again for the sound at byte %llu.", line.file.c_str(),
                     offset);
    return false;
  }
  std::unique_ptr<WaveHeader> header;
  if (!AdoptRawSource(fd, header, static_cast<int64_t>(region.offset),
                      static_cast<int64_t>(region.count))) {
    return false;
  }
  const std::string first = ExtractName(line.file, region, 1, extension);
  const UnnamedFile file(folder.fd(), "." + first + "." + std::to_string(::getpid()) + ".part");
  if (file.fd() < 0) {
    const int reason = errno;
    CloseRawSource();
    ShowErrorBecause(reason, "Could not make a file for the sound at byte %llu in %s.", offset,
                     folder.path().c_str());
    return false;
  }
  if (!WriteWaveTo(file.fd(), folder.Shown(first).c_str(), *header, {}, form)) return false;
  for (int attempt = 1; attempt <= kMostAttempts; ++attempt) {
    const std::string name = ExtractName(line.file, region, attempt, extension);
    if (file.Name(name) == 0) {
      if (!line.quiet) ShowNotice("wrote %s", folder.Shown(name).c_str());
      return true;
    }
    if (errno != EEXIST) {
      ShowErrorBecause(errno, "Could not make the file %s.", folder.Shown(name).c_str());
      return false;
    }
    if (HoldsTheSameBytes(folder.fd(), name, file.fd())) {
      if (!line.quiet) ShowNotice("already there: %s", folder.Shown(name).c_str());
      return true;
    }
  }
  ShowError("Could not make a file for the sound at byte %llu in %s: its names are all taken.",
            offset, folder.path().c_str());
  return false;
}

// The note when no region reaches the bar: how many fell below it.
std::string NothingFoundText(std::size_t below, double bar) {
  if (below == 0) return "nothing in the range looks like sound.";
  const std::string stretches =
      below == 1 ? "1 stretch scores" : std::to_string(below) + " stretches score";
  return "nothing in the range looks like sound: " + stretches + " below " + ScoreText(bar) +
         " (--all lists every one).";
}

// The results, as fast as standard output takes them. Where a pipe is not
// read a blocked write would hold the program past a signal: each write
// waits until the pipe has room for it, and a signal ends the wait. The
// exit status so far: done, failed (reported) or the signal's.
int WriteResults(std::string_view text) {
  while (!text.empty()) {
    if (!WaitForWritable(STDOUT_FILENO)) return InterruptedStatus();
    // No more than a pipe takes at once once it has room: the write never blocks.
    const ssize_t written =
        ::write(STDOUT_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ShowErrorBecause(errno, "Writing the results to standard output failed.");
      return kExitFailed;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return InterruptRequested() ? InterruptedStatus() : kExitDone;
}

}  // namespace

std::string RegionLine(const SoundRegion& region, const RateEstimate& rates, bool json) {
  const FormatGuess& reading = region.reading;
  const std::string score = ScoreText(reading.score);
  std::string text;
  if (json) {
    text = "{\"offset\":" + std::to_string(region.offset) +
           ",\"count\":" + std::to_string(region.count) + ",\"score\":" + score +
           ",\"encoding\":\"" + std::string(EncodingName(reading.layout.encoding)) +
           "\",\"bits\":" + std::to_string(reading.layout.bits) + ",\"order\":\"" +
           ByteOrderName(reading.layout) + "\",\"channels\":" + std::to_string(reading.channels) +
           ",\"options\":" + JsonString(RegionOptions(region)) +
           ",\"source\":" + JsonString(RegionSourceName(region.source));
    if (!region.name.empty()) text += ",\"name\":" + JsonString(region.name);
    for (const ExtraField& field : ExtraFields(region, rates)) {
      if (!field.jsonValue.empty()) text += ",\"" + field.key + "\":" + field.jsonValue;
    }
    return text + "}";
  }
  text = std::to_string(region.offset) + "\t" + std::to_string(region.count) + "\t" + score + "\t" +
         RegionOptions(region);
  for (const ExtraField& field : ExtraFields(region, rates)) {
    if (!field.tabText.empty()) text += "\t" + field.tabText;
  }
  return text;
}

std::string SafeName(std::string_view name) {
  constexpr std::size_t kLongestName = 64;
  std::string safe;
  for (const char c : name) {
    if (safe.size() == kLongestName) break;
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
                       c == '+' || (c == '.' && !safe.empty());
    // One stand-in for a run of what cannot stand in a name.
    if (plain) {
      safe += c;
    } else if (!safe.empty() && safe.back() != '_') {
      safe += '_';
    }
  }
  while (!safe.empty() && (safe.back() == '_' || safe.back() == '.')) safe.pop_back();
  return safe;
}

std::string ExtractName(const std::string& source, const SoundRegion& region, int attempt,
                        std::string_view extension) {
  std::string base = source;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) {
    base = base.substr(slash + 1);
  }
  if (base.empty() || base == "." || base == "..") base = "sound";
  char offset[32];
  std::snprintf(offset, sizeof offset, "@0x%012llX",
                static_cast<unsigned long long>(region.offset));
  std::string tail = offset;
  if (const std::string named = SafeName(region.name); !named.empty()) tail += "-" + named;
  if (attempt > 1) tail += "-" + std::to_string(attempt);
  tail += extension;
  // A file system takes names of NAME_MAX bytes at most: a long source name
  // is cut, on a character's first byte, rather than no file made at all.
  if (base.size() + tail.size() > NAME_MAX) {
    std::size_t keep = NAME_MAX - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xc0) == 0x80) --keep;
    base.resize(keep);
  }
  return base + tail;
}

int RunScan(const CommandLine& line) {
  // Each sound would need a rate of its own; the files it writes take -r's.
  if (line.autoRate) {
    WriteErrorLine("mirvo: -r auto is not for scan: give --extract's rate with -r\n" +
                   TryHelpLine("scan"));
    return kExitUsage;
  }
  // The range is clamped as play and dump clamp it; the format plays no part.
  g_playbackFormat = PlaybackFormat{};
  std::unique_ptr<WaveHeader> header;
  if (!OpenRawSourceRange(line.file.c_str(), header, line.offset, line.count)) {
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  // The scan reads the range in pieces at once on several cores, and again
  // where it found sound: a pipe gives each byte once.
  if (g_sourceSelection.onward) {
    CloseRawSource();
    ShowError("Cannot scan %s: it is a pipe, read only once; save it to a file first.",
              line.file.c_str());
    return kExitFailed;
  }
  NoteMovedOffset(line);
  std::unique_ptr<ExtractFolder> folder;
  if (!line.extractDir.empty()) {
    folder = std::make_unique<ExtractFolder>(line.extractDir);
    if (!folder->Open()) {
      CloseRawSource();
      return kExitFailed;
    }
  }
  // The scan keeps a descriptor of its own, through which the sounds are
  // extracted too: the file's name may lead elsewhere by then.
  const OwnedDescriptor source(::fcntl(g_sourceSelection.descriptor, F_DUPFD_CLOEXEC, 0));
  const int fd = source.fd;
  SoundScanRequest request;
  request.begin = static_cast<uint64_t>(g_sourceSelection.startOffset);
  request.length = static_cast<uint64_t>(g_sourceSelection.byteCount);
  request.minLength = line.minLength;
  CloseRawSource();
  if (fd < 0) {
    ShowErrorBecause(errno, "Cannot scan %s.", line.file.c_str());
    return kExitFailed;
  }

  std::vector<SoundRegion> regions;
  std::vector<RateEstimate> rates;
  std::size_t belowTheBar = 0;
  {
    StatusLine status(WantsProgress(line.quiet));
    std::stop_source stop;
    // Ctrl+C ends the scan wherever it is, between progress reports too.
    const std::jthread watch([&stop](std::stop_token done) {
      while (!done.stop_requested() && !InterruptRequested()) {
        std::this_thread::sleep_for(kInterruptPoll);
      }
      if (InterruptRequested()) stop.request_stop();
    });
    const Clock::time_point begin = Clock::now();
    regions = ScanForSounds(
        request, PositionedReader(fd), stop.get_token(), [&](uint64_t done, uint64_t total) {
          const Clock::time_point now = Clock::now();
          if (now - begin < kQuietStart) return;
          const double seconds = std::chrono::duration<double>(now - begin).count();
          status.Show("scanning " + DumpProgressText(done, total, seconds));
        });
    // What scores below the bar is not called a sound, nor written as one.
    if (!line.all) {
      const auto below = std::ranges::remove_if(
          regions, [&](const SoundRegion& region) { return region.reading.score < line.minScore; });
      belowTheBar = static_cast<std::size_t>(below.size());
      regions.erase(below.begin(), below.end());
    }
    // Each sound's likely rates, from at most kMostRateBytes of it.
    if (!InterruptRequested()) {
      rates = EstimateSoundRates(PositionedReader(fd), regions, stop.get_token(), {});
    }
  }
  if (InterruptRequested()) return InterruptedStatus();
  // The scan ends where the reads do: a file cut short meanwhile was not
  // scanned to the end of the range, which the results alone would hide.
  struct stat after {};
  const bool shrank = ::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
                      static_cast<uint64_t>(after.st_size) < request.begin + request.length;

  std::string results;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    results += RegionLine(regions[i], rates[i], line.json) + "\n";
  }
  if (const int status = WriteResults(results); status != kExitDone) return status;
  if (shrank) {
    ShowError("%s became shorter while it was scanned; the range was scanned only to its new end.",
              line.file.c_str());
  } else if (regions.empty()) {
    Note(NothingFoundText(belowTheBar, line.minScore));
    return kExitDone;
  }
  bool extracted = true;
  if (folder) {
    for (const SoundRegion& region : regions) {
      if (InterruptRequested()) break;
      extracted = Extract(line, *folder, fd, region) && extracted;
    }
  }
  if (InterruptRequested()) return InterruptedStatus();
  return extracted && !shrank ? kExitDone : kExitFailed;
}
