#include "cli/scan_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "analysis/rate_estimate.h"
#include "cli/exit_status.h"
#include "cli/guess_options.h"
#include "cli/progress_line.h"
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

// The rates, their word and its source (JSON's alone: no tab field), then
// the kind of sound ("pcm", or "compressed" for a stream whose options name
// its codec), a stream's codec, its length in seconds of sound and whether
// it was cut off ("-" and null for samples).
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

std::string ByteOrderName(const SampleLayout& layout) {
  return layout.order == ByteOrder::kBig ? "big" : "little";
}

// Makes folder unless it is there; false, reported, when it cannot be used.
bool PrepareFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    ShowError("Cannot extract into %s: it is not a folder.", folder.c_str());
    return false;
  }
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  ShowError("Cannot make the folder %s.", folder.c_str());
  return false;
}

// Writes one region into a new file in folder through the dump writer; a
// name already taken is left alone and the next number tried.
bool Extract(const CommandLine& line, const SoundRegion& region) {
  // A stream is a file of its own already: its bytes go out unchanged.
  const DumpForm form = region.stream ? DumpForm::kAsStored : DumpForm::kWave;
  const std::string_view extension =
      region.stream ? CodecInfo(region.stream->codec).extension : std::string_view(".wav");
  g_playbackFormat = line.format;
  g_playbackFormat.encoding = region.reading.layout.encoding;
  g_playbackFormat.bitsPerSample = region.reading.layout.bits;
  g_playbackFormat.byteOrder = region.reading.layout.order;
  g_playbackFormat.channels = region.reading.channels;
  std::string path;
  int fd = -1;
  for (int attempt = 1; attempt < 1000 && fd < 0; ++attempt) {
    path = ExtractName(line.extractDir, line.file, region.offset, attempt, extension);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ShowError("Could not make a file for the sound at byte %llu in %s.",
              static_cast<unsigned long long>(region.offset), line.extractDir.c_str());
    return false;
  }
  std::unique_ptr<WaveHeader> header;
  if (!OpenRawSourceRange(line.file.c_str(), header, static_cast<int64_t>(region.offset),
                          static_cast<int64_t>(region.count))) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  bool written = WriteWaveTo(fd, path.c_str(), *header, {}, form);
  if (::close(fd) != 0 && written) {
    ShowError("Writing %s failed; the file was not written.", path.c_str());
    written = false;
  }
  // Nothing half written stays behind under a name that says it holds the sound.
  if (!written) {
    ::unlink(path.c_str());
    return false;
  }
  if (!line.quiet) Note("wrote " + path);
  return true;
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
           ByteOrderName(reading.layout) + "\",\"channels\":" + std::to_string(reading.channels);
    for (const ExtraField& field : ExtraFields(region, rates)) {
      text += ",\"" + field.key + "\":" + field.jsonValue;
    }
    return text + "}";
  }
  text = std::to_string(region.offset) + "\t" + std::to_string(region.count) + "\t" + score + "\t" +
         (region.stream ? StreamOptions(*region.stream)
                        : ReadingOptions(reading, region.offset, region.count));
  for (const ExtraField& field : ExtraFields(region, rates)) {
    if (!field.tabText.empty()) text += "\t" + field.tabText;
  }
  return text;
}

std::string ExtractName(const std::string& folder, const std::string& source, uint64_t offset,
                        int attempt, std::string_view extension) {
  std::string base = source;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) {
    base = base.substr(slash + 1);
  }
  if (base.empty() || base == "." || base == "..") base = "sound";
  std::string name = base + "@" + std::to_string(offset);
  if (attempt > 1) name += "-" + std::to_string(attempt);
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name + std::string(extension);
}

int RunScan(const CommandLine& line) {
  // Each sound would need a rate of its own; the files it writes take -r's.
  if (line.autoRate) {
    WriteErrorLine(
        "mirvo: -r auto is not for scan: give --extract's rate with -r\n"
        "Try 'mirvo --help'.");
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
  if (!line.extractDir.empty() && !PrepareFolder(line.extractDir)) {
    CloseRawSource();
    return kExitFailed;
  }
  // The scan keeps a descriptor of its own: the extraction opens the source again.
  const int fd = ::dup(g_sourceSelection.descriptor);
  SoundScanRequest request;
  request.begin = static_cast<uint64_t>(g_sourceSelection.startOffset);
  request.length = static_cast<uint64_t>(g_sourceSelection.byteCount);
  request.minLength = line.minLength;
  CloseRawSource();
  if (fd < 0) {
    ShowError("Cannot scan %s: no descriptor is left for it.", line.file.c_str());
    return kExitFailed;
  }

  std::vector<SoundRegion> regions;
  std::vector<RateEstimate> rates;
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
    // Each sound's likely rates, from at most kMostRateBytes of it.
    if (!InterruptRequested()) {
      rates = EstimateSoundRates(PositionedReader(fd), regions, stop.get_token(), {});
    }
  }
  if (InterruptRequested()) {
    ::close(fd);
    return InterruptedStatus();
  }
  ::close(fd);

  for (std::size_t i = 0; i < regions.size(); ++i) {
    std::fputs((RegionLine(regions[i], rates[i], line.json) + "\n").c_str(), stdout);
  }
  if (std::fflush(stdout) != 0) return kExitFailed;
  if (regions.empty()) {
    Note("nothing in the range looks like sound.");
    return kExitDone;
  }
  bool extracted = true;
  if (!line.extractDir.empty()) {
    for (const SoundRegion& region : regions) {
      if (InterruptRequested()) return InterruptedStatus();
      extracted = Extract(line, region) && extracted;
    }
    if (InterruptRequested()) return InterruptedStatus();
  }
  return extracted ? kExitDone : kExitFailed;
}
