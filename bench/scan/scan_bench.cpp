// Measures the sound scanner on an archive and a disk image the run script
// makes.
//
//   scan_bench regions FILE [FROM COUNT]
//                                    the regions found, one a line (of
//                                    COUNT bytes from FROM only)
//   scan_bench archive FILE TRUTH    TRUTH: one sound a line, "OFFSET COUNT
//                                    ENCODING BITS ORDER CHANNELS" (ORDER le
//                                    or be)
//   scan_bench headers FILE TRUTH    TRUTH as for archive, with the rate a
//                                    header states last on each line
//   scan_bench image FILE WAVS       WAVS: one WAV file a line, each stored
//                                    somewhere in FILE in one piece
//   scan_bench time FILE [THREADS]   the time and memory of one scan of FILE
//                                    (THREADS workers; default one a core)
//
// archive and image print recall (sounds at least 90 % covered by one region
// with the right reading), precision (the share of region bytes that lie
// in a sound), the boundary errors of the sounds recalled (median and 95th
// percentile, in bytes) and the right reading (of the sounds a region
// covers, the share whose region has their reading). A sound's edges are
// where its first and last sample that is not exact silence lie: silence
// at a sound's edge is the same bytes as the zeros around it. They also
// print the regions per sound, the regions that hold two sounds or more,
// and the false regions by the kind of filler they lie in; archive also
// the share of the sounds found when scanned alone that are found beside
// their fillers too, and headers the share found exactly as stated. Each
// also prints recall, precision and false regions at the bar a scan lists
// by default (kLikelyAudio), and the sound figures apart for the tuning
// part and for every third source (by the number in its name), which is
// held out of tuning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/sound_scan.h"
#include "source/file_io.h"

namespace {

// Byte order is part of the name just above 8 bits, since a one-byte sample has none: 16-bit
// big-endian stereo ends in "16be stereo", while an 8-bit reading ends in "8 mono" or "8 stereo".
std::string ReadingName(const SampleLayout& layout, int channels) {
  std::string name(EncodingName(layout.encoding));
  name += std::to_string(layout.bits);
  if (layout.bits > 8) name += layout.order == ByteOrder::kBig ? "be" : "le";
  name += channels == 2 ? " stereo" : " mono";
  return name;
}

// What --set NAME=VALUE made of the scanner's tuning.
ScanTuning g_tuning;

std::vector<SoundRegion> ScanFile(const std::string& path, double* seconds, int threads = 0,
                                  uint64_t from = 0, uint64_t count = 0) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const auto size = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
  SoundScanRequest request;
  request.begin = std::min(from, size);
  request.length = count == 0 ? size - request.begin : std::min(count, size - request.begin);
  request.threads = threads;
  request.tuning = g_tuning;
  const auto t0 = std::chrono::steady_clock::now();
  auto regions = ScanForSounds(request, PositionedReader(fd), std::stop_token{});
  const auto t1 = std::chrono::steady_clock::now();
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(t1 - t0).count();
  close(fd);
  return regions;
}

// Stream-buffer iterators take the bytes raw, without skipping whitespace as formatted reads
// would. A file that cannot be opened comes back empty.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `offset` and `count` are the extent as stored; `begin` and `end` are file offsets, `end`
// exclusive, and stay 0 until TrimSilence sets them. Measure judges recall and edges by the
// trimmed pair but precision by the stored one.
struct Sound {
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t begin = 0;  // without exact silence at either end
  uint64_t end = 0;
  SampleLayout layout;
  int channels = 1;
  std::string name;
};

// The sound less the whole samples of exact silence at its edges.
void TrimSilence(const std::vector<uint8_t>& file, Sound& sound) {
  // Trimming moves by one channel's sample, not by a whole stereo frame, so an edge may fall
  // between the two channels.
  const auto bytes = static_cast<uint64_t>(sound.layout.bytes());
  const SilencePattern silence = SilenceOf(sound.layout);
  // The comparison reads a whole sample at `at` without a bounds check: the sound's extent must
  // lie within the file.
  const auto silent = [&](uint64_t at) {
    return std::memcmp(file.data() + at, silence.bytes, bytes) == 0;
  };
  uint64_t begin = sound.offset;
  // A trailing part of a sample is dropped so that stepping back from the end stays aligned: 1001
  // bytes of 16-bit samples count as 1000.
  uint64_t end = sound.offset + sound.count / bytes * bytes;
  while (begin < end && silent(begin)) begin += bytes;
  while (end > begin && silent(end - bytes)) end -= bytes;
  // A sound that is silent throughout ends with `begin == end`, which Measure takes as nothing to
  // find.
  sound.begin = begin;
  sound.end = end;
}

// Takes its values by copy because it sorts them.
double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Picks the nearest rank without interpolating. Ten values at 0.95 give 0.95 * 9 + 0.5 = 9.05,
  // so index 9, the largest; four values at 0.5 give index 2, the upper of the middle two.
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The phase compares where samples start, modulo the sample size. For 16-bit samples, a region at
// 1001 against a sound at 1000 gives (1 + 2 - 0) % 2 = 1: it splits every sample and is wrong even
// with the same layout. Adding `sample` before subtracting keeps the unsigned difference from
// wrapping.
bool RightReading(const SoundRegion& region, const Sound& sound) {
  const auto sample = static_cast<uint64_t>(sound.layout.bytes());
  // One sample later, two channels are the same reading swapped.
  const uint64_t phase = (region.offset % sample + sample - sound.offset % sample) % sample;
  return region.reading.layout == sound.layout && region.reading.channels == sound.channels &&
         phase == 0;
}

// The fillers a corpus lists beside its truth ("OFFSET COUNT KIND" a line),
// from the truth file's name: truth.txt -> fillers.txt, x-truth.txt ->
// x-fillers.txt; none when there is no such file.
struct Filler {
  uint64_t offset = 0;
  uint64_t count = 0;
  std::string kind;
};

std::vector<Filler> FillersBeside(const std::string& truthPath) {
  std::vector<Filler> fillers;
  const std::size_t at = truthPath.rfind("truth.txt");
  if (at == std::string::npos) return fillers;
  std::ifstream in(truthPath.substr(0, at) + "fillers.txt");
  Filler f;
  while (in >> f.offset >> f.count >> f.kind) fillers.push_back(f);
  return fillers;
}

// Whether a sound is of the part kept out of tuning: every third source
// (by the number in its name), so that a change tuned to the other two
// thirds shows whether it holds on sounds it was not tuned to.
bool HeldOut(const Sound& sound) {
  const auto digit = std::find_if(sound.name.begin(), sound.name.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (digit == sound.name.end()) return false;
  return std::strtoul(&*digit, nullptr, 10) % 3 == 2;
}

// What was found of one sound.
struct SoundResult {
  bool counted = false;  // long enough to be looked for
  bool covered = false;  // one region covers 90 % of it
  bool right = false;    // and in its reading: recalled
  bool listed = false;   // and by a region at the bar (listed by default)
  bool aloneFound = false;
  double startError = 0;
  double endError = 0;
  bool heldOut = false;
};

// The figures over the sounds of one part (all of them when `part` is
// null, only those whose heldOut equals *part otherwise).
void PrintSoundFigures(const std::vector<SoundResult>& results, const bool* part, bool alone,
                       const char* indent) {
  int counted = 0;
  int recalled = 0;
  int covered = 0;
  int aloneFound = 0;
  int aloneAndBeside = 0;
  std::vector<double> edges;
  for (const SoundResult& r : results) {
    if (!r.counted || (part != nullptr && r.heldOut != *part)) continue;
    ++counted;
    if (r.covered) ++covered;
    if (r.right) {
      ++recalled;
      edges.push_back(r.startError);
      edges.push_back(r.endError);
    }
    if (r.aloneFound) ++aloneFound;
    if (r.aloneFound && r.right) ++aloneAndBeside;
  }
  std::printf("%srecall            %5.1f %% of %d   (target >= 97 %%)\n", indent,
              100.0 * recalled / std::max(counted, 1), counted);
  std::printf("%sboundary error    median %.0f B, 95th percentile %.0f B   (target p95 <= 1024)\n",
              indent, Percentile(edges, 0.5), Percentile(edges, 0.95));
  std::printf("%sright reading     %5.1f %% of %d covered   (target >= 98 %%)\n", indent,
              100.0 * recalled / std::max(covered, 1), covered);
  if (alone) {
    std::printf("%sfound alone, found beside its fillers too: %5.1f %% of %d   (target >= 97 %%)\n",
                indent, 100.0 * aloneAndBeside / std::max(aloneFound, 1), aloneFound);
  }
}

int Measure(const std::string& path, std::vector<Sound> sounds, bool verbose,
            const std::vector<Filler>& fillers = {}, bool alone = false) {
  const std::vector<uint8_t> file = ReadAll(path);
  for (Sound& sound : sounds) TrimSilence(file, sound);
  double seconds = 0;
  const std::vector<SoundRegion> regions = ScanFile(path, &seconds);
  std::vector<SoundResult> results;
  int counted = 0;
  int crumbs = 0;
  for (const Sound& sound : sounds) {
    SoundResult& result = results.emplace_back();
    result.heldOut = HeldOut(sound);
    const uint64_t length = sound.end - sound.begin;
    if (length == 0) continue;
    // Shorter than the scanner's minimum length: by its definition a crumb.
    if (length < kDefaultMinSoundLength) {
      ++crumbs;
      continue;
    }
    ++counted;
    result.counted = true;
    const SoundRegion* best = nullptr;
    uint64_t bestOverlap = 0;
    for (const SoundRegion& region : regions) {
      const uint64_t lo = std::max(region.offset, sound.begin);
      const uint64_t hi = std::min(region.offset + region.count, sound.end);
      if (hi > lo && hi - lo > bestOverlap) {
        bestOverlap = hi - lo;
        best = &region;
      }
    }
    const bool isCovered = best != nullptr && bestOverlap * 10 >= length * 9;
    const bool right = isCovered && RightReading(*best, sound);
    // The same sound scanned alone: what lies beside it should change
    // nothing of whether it is found.
    if (alone) {
      for (const SoundRegion& region : ScanFile(path, nullptr, 0, sound.offset, sound.count)) {
        const uint64_t lo = std::max(region.offset, sound.begin);
        const uint64_t hi = std::min(region.offset + region.count, sound.end);
        if (hi > lo && (hi - lo) * 10 >= length * 9 && RightReading(region, sound)) {
          result.aloneFound = true;
        }
      }
    }
    result.covered = isCovered;
    result.right = right;
    // Recalled as a user sees it: by a region at the bar.
    for (const SoundRegion& region : regions) {
      const uint64_t lo = std::max(region.offset, sound.begin);
      const uint64_t hi = std::min(region.offset + region.count, sound.end);
      if (region.reading.score >= kLikelyAudio && hi > lo && (hi - lo) * 10 >= length * 9 &&
          RightReading(region, sound)) {
        result.listed = true;
      }
    }
    if (right) {
      const auto distance = [](uint64_t a, uint64_t b) {
        return static_cast<double>(a > b ? a - b : b - a);
      };
      result.startError = distance(best->offset, sound.begin);
      result.endError = distance(best->offset + best->count, sound.end);
    }
    if (verbose || !right) {
      std::printf("%s %s at %llu+%llu (%s): ", right ? "ok" : "MISS",
                  ReadingName(sound.layout, sound.channels).c_str(),
                  static_cast<unsigned long long>(sound.begin),
                  static_cast<unsigned long long>(length), sound.name.c_str());
      if (best == nullptr) {
        std::printf("no region\n");
      } else {
        std::printf("region %llu+%llu %s %.2f, %.0f %% covered\n",
                    static_cast<unsigned long long>(best->offset),
                    static_cast<unsigned long long>(best->count),
                    ReadingName(best->reading.layout, best->reading.channels).c_str(),
                    best->reading.score, 100.0 * static_cast<double>(bestOverlap) / length);
      }
    }
  }
  uint64_t regionBytes = 0;
  uint64_t listedBytes = 0;  // of the regions at the bar
  uint64_t listedSoundBytes = 0;
  std::map<std::string, int> listedFalseByKind;
  uint64_t soundBytes = 0;
  int merges = 0;
  std::map<std::string, int> falseByKind;
  for (const SoundRegion& region : regions) {
    regionBytes += region.count;
    uint64_t inside = 0;
    for (const Sound& sound : sounds) {
      const uint64_t lo = std::max(region.offset, sound.offset);
      const uint64_t hi = std::min(region.offset + region.count, sound.offset + sound.count);
      if (hi > lo) inside += hi - lo;
    }
    soundBytes += inside;
    // A merge: a region that holds most of two sounds or more.
    int held = 0;
    for (const Sound& sound : sounds) {
      const uint64_t lo = std::max(region.offset, sound.offset);
      const uint64_t hi = std::min(region.offset + region.count, sound.offset + sound.count);
      if (hi > lo && 2 * (hi - lo) >= sound.count) ++held;
    }
    if (held >= 2) ++merges;
    const bool listed = region.reading.score >= kLikelyAudio;
    if (listed) {
      listedBytes += region.count;
      listedSoundBytes += inside;
    }
    if (inside * 2 < region.count) {
      const Filler* most = nullptr;
      uint64_t mostBytes = 0;
      for (const Filler& f : fillers) {
        const uint64_t lo = std::max(region.offset, f.offset);
        const uint64_t hi = std::min(region.offset + region.count, f.offset + f.count);
        if (hi > lo && hi - lo > mostBytes) {
          mostBytes = hi - lo;
          most = &f;
        }
      }
      const std::string kind = most == nullptr ? std::string("other") : most->kind;
      ++falseByKind[kind];
      if (listed) ++listedFalseByKind[kind];
    }
    if (verbose || inside * 2 < region.count) {
      std::printf("%s region %llu+%llu %s %.2f: %.0f %% sound\n",
                  inside * 2 < region.count ? "FALSE" : "region",
                  static_cast<unsigned long long>(region.offset),
                  static_cast<unsigned long long>(region.count),
                  ReadingName(region.reading.layout, region.reading.channels).c_str(),
                  region.reading.score,
                  100.0 * static_cast<double>(inside) / static_cast<double>(region.count));
    }
  }
  std::printf(
      "  %d sounds (and %d shorter than the minimum length, left out), %zu regions, "
      "%.1f MB scanned in %.2f s\n",
      counted, crumbs, regions.size(), static_cast<double>(file.size()) / 1e6, seconds);
  std::printf("  precision         %5.1f %%   (target >= 97 %%)\n",
              regionBytes == 0 ? 0.0 : 100.0 * static_cast<double>(soundBytes) / regionBytes);
  PrintSoundFigures(results, nullptr, alone, "  ");
  // Regions per true sound: those that hold a part of it.
  std::size_t pieces = 0;
  for (const Sound& sound : sounds) {
    for (const SoundRegion& region : regions) {
      if (region.offset < sound.end && region.offset + region.count > sound.begin) ++pieces;
    }
  }
  std::printf(
      "  regions per sound %5.2f   regions holding two sounds or more: %d\n",
      static_cast<double>(pieces) / static_cast<double>(std::max<std::size_t>(sounds.size(), 1)),
      merges);
  std::printf("  false regions by filler kind:");
  if (falseByKind.empty()) std::printf(" none");
  for (const auto& [kind, n] : falseByKind) std::printf(" %s %d", kind.c_str(), n);
  std::printf("\n");
  // What a scan lists by default: the regions at the bar.
  int listedSounds = 0;
  for (const SoundResult& r : results) listedSounds += static_cast<int>(r.listed);
  std::printf("  at the bar (%.1f, listed by default): recall %5.1f %%, precision %5.1f %%\n",
              kLikelyAudio, 100.0 * listedSounds / std::max(counted, 1),
              listedBytes == 0 ? 0.0 : 100.0 * static_cast<double>(listedSoundBytes) / listedBytes);
  std::printf("  false regions at the bar by filler kind:");
  if (listedFalseByKind.empty()) std::printf(" none");
  for (const auto& [kind, n] : listedFalseByKind) std::printf(" %s %d", kind.c_str(), n);
  std::printf("\n");
  for (const bool heldOut : {false, true}) {
    std::printf("  %s:\n", heldOut ? "held out of tuning (every third source)" : "tuning part");
    PrintSoundFigures(results, &heldOut, alone, "    ");
  }
  return 0;
}

int Archive(const std::string& path, const std::string& truthPath, bool verbose) {
  std::ifstream truth(truthPath);
  std::vector<Sound> sounds;
  std::string line;
  while (std::getline(truth, line)) {
    std::istringstream fields(line);
    Sound sound;
    std::string encoding;
    std::string order;
    int bits = 0;
    fields >> sound.offset >> sound.count >> encoding >> bits >> order >> sound.channels >>
        sound.name;
    if (encoding.empty()) continue;
    sound.layout = ResolveLayout(*EncodingFromName(encoding), bits,
                                 order == "be" ? ByteOrder::kBig : ByteOrder::kLittle);
    sounds.push_back(sound);
  }
  return Measure(path, sounds, verbose, FillersBeside(truthPath), true);
}

// The archive's measures, and how many of its sounds a header describes
// exactly as they are: a region of theirs from the header, with their start,
// length, reading and rate.
int Headers(const std::string& path, const std::string& truthPath, bool verbose) {
  std::ifstream truth(truthPath);
  std::vector<Sound> sounds;
  std::vector<uint32_t> rates;
  std::string line;
  while (std::getline(truth, line)) {
    std::istringstream fields(line);
    Sound sound;
    std::string encoding;
    std::string order;
    int bits = 0;
    uint32_t rate = 0;
    fields >> sound.offset >> sound.count >> encoding >> bits >> order >> sound.channels >>
        sound.name >> rate;
    if (encoding.empty()) continue;
    sound.layout = ResolveLayout(*EncodingFromName(encoding), bits,
                                 order == "be" ? ByteOrder::kBig : ByteOrder::kLittle);
    sounds.push_back(sound);
    rates.push_back(rate);
  }
  Measure(path, sounds, verbose, FillersBeside(truthPath));
  const std::vector<SoundRegion> regions = ScanFile(path, nullptr);
  std::size_t exact = 0;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    const Sound& sound = sounds[i];
    const bool found = std::any_of(regions.begin(), regions.end(), [&](const SoundRegion& r) {
      return r.source == RegionSource::kHeader && r.offset == sound.offset &&
             r.count == sound.count && r.reading.layout == sound.layout &&
             r.reading.channels == sound.channels && r.statedRate == rates[i];
    });
    if (found) ++exact;
    if (!found)
      std::printf("NOT EXACT %s at %llu+%llu\n", sound.name.c_str(),
                  static_cast<unsigned long long>(sound.offset),
                  static_cast<unsigned long long>(sound.count));
  }
  std::printf(
      "  header-described exact (start, length, reading, rate) %5.1f %% of %zu"
      "   (target 100 %%)\n",
      100.0 * static_cast<double>(exact) /
          static_cast<double>(std::max<std::size_t>(sounds.size(), 1)),
      sounds.size());
  return 0;
}

// A WAV file's reading and data, as SoX writes them.
bool ReadWave(const std::string& path, Sound* sound, std::vector<uint8_t>* data) {
  const std::vector<uint8_t> wav = ReadAll(path);
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0) return false;
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  // Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte size, hence the
  // 8 bytes that must remain.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0) {
      // The chunk's body starts at `at + 8`: the format tag is at 0 in it, the channel count at 2
      // and the bits per sample at 14.
      std::memcpy(&tag, wav.data() + at + 8, 2);
      std::memcpy(&channels, wav.data() + at + 10, 2);
      std::memcpy(&bits, wav.data() + at + 22, 2);
      // 0xFFFE marks the extensible format, where the real tag is the first two bytes of the
      // subformat GUID, 24 bytes into the body.
      if (tag == 0xFFFE && size >= 40) std::memcpy(&tag, wav.data() + at + 32, 2);
    } else if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      // A data size that runs past the end of the file is cut to what is there.
      const std::size_t end = std::min<std::size_t>(wav.size(), at + 8 + size);
      data->assign(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   wav.begin() + static_cast<std::ptrdiff_t>(end));
      // The walk ends at the data, so a format chunk is seen only if it comes first, as the WAV
      // format requires.
      break;
    }
    // Chunks are padded to an even length that the size leaves out: a size of 5 moves on by 14.
    at += 8 + size + (size & 1);
  }
  // In WAV, PCM of 8 bits is unsigned and wider PCM signed; the tags below override this for
  // float, A-law and mu-law.
  SampleEncoding encoding = bits == 8 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
  if (tag == 3) encoding = SampleEncoding::kFloat;
  if (tag == 6) encoding = SampleEncoding::kALaw;
  if (tag == 7) encoding = SampleEncoding::kMuLaw;
  sound->layout = ResolveLayout(encoding, bits, ByteOrder::kLittle);
  sound->channels = channels;
  // Without a slash, `rfind` gives `npos`, and adding 1 wraps it to 0, which keeps the whole path.
  sound->name = path.substr(path.rfind('/') + 1);
  return !data->empty() && channels > 0;
}

int Image(const std::string& path, const std::string& listPath, bool verbose) {
  const std::vector<uint8_t> image = ReadAll(path);
  std::ifstream list(listPath);
  std::vector<Sound> sounds;
  std::string wav;
  int missing = 0;
  while (std::getline(list, wav)) {
    if (wav.empty()) continue;
    Sound sound;
    std::vector<uint8_t> data;
    // Files without usable WAV data are passed over and are not among the `missing`.
    if (!ReadWave(wav, &sound, &data)) continue;
    // The true offset comes from finding the sample data byte for byte; the first match counts. A
    // file stored in fragments has no such match.
    const auto found = std::search(image.begin(), image.end(), data.begin(), data.end());
    if (found == image.end()) {
      ++missing;
      continue;
    }
    sound.offset = static_cast<uint64_t>(found - image.begin());
    sound.count = data.size();
    sounds.push_back(sound);
  }
  if (missing > 0) std::printf("  %d sound files not stored in one piece: left out\n", missing);
  return Measure(path, sounds, verbose);
}

long long MemoryKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches at the start of the line only. `atoll` skips the padding before the number and stops
    // at the unit; a field not found gives 0.
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  }
  return 0;
}

int Time(const std::string& path, int threads) {
  // Has to be read before the scan: the later figure is the process's high-water mark, and the
  // difference is what the scan added over this resident size.
  const long long before = MemoryKb("VmRSS:");
  double seconds = 0;
  const std::vector<SoundRegion> regions = ScanFile(path, &seconds, threads);
  const long long peak = MemoryKb("VmHWM:");
  struct stat info {};
  stat(path.c_str(), &info);
  std::printf(
      "%.3f s for %.2f GB (%.0f MB/s), %zu regions, peak memory %.1f MB above the "
      "%.1f MB before the scan\n",
      seconds, static_cast<double>(info.st_size) / 1e9,
      static_cast<double>(info.st_size) / 1e6 / seconds, regions.size(),
      static_cast<double>(peak - before) / 1024, static_cast<double>(before) / 1024);
  return 0;
}

int Regions(const std::string& path, uint64_t from, uint64_t count) {
  double seconds = 0;
  for (const SoundRegion& r : ScanFile(path, &seconds, 0, from, count)) {
    std::printf("%llu\t%llu\t%.2f\t%s\n", static_cast<unsigned long long>(r.offset),
                static_cast<unsigned long long>(r.count), r.reading.score,
                ReadingName(r.reading.layout, r.reading.channels).c_str());
  }
  std::printf("%.3f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--set") {
      args.emplace_back(argv[i]);
    } else if (i + 1 >= argc || !SetScanTuning(g_tuning, argv[++i])) {
      std::fprintf(stderr, "scan_bench: --set takes NAME=VALUE, a field of ScanTuning\n");
      return 2;
    }
  }
  const bool verbose = !args.empty() && args.back() == "-v";
  const std::size_t n = args.size() - (verbose ? 1 : 0);
  const std::string mode = n > 0 ? args[0] : "";
  if (n == 2 && mode == "regions") return Regions(args[1], 0, 0);
  if (n == 4 && mode == "regions") {
    return Regions(args[1], std::strtoull(args[2].c_str(), nullptr, 10),
                   std::strtoull(args[3].c_str(), nullptr, 10));
  }
  if (n == 3 && mode == "archive") return Archive(args[1], args[2], verbose);
  if (n == 3 && mode == "image") return Image(args[1], args[2], verbose);
  if (n == 3 && mode == "headers") return Headers(args[1], args[2], verbose);
  if (n == 2 && mode == "time") return Time(args[1], 0);
  if (n == 3 && mode == "time") return Time(args[1], std::atoi(args[2].c_str()));
  std::fprintf(stderr,
               "usage: scan_bench [--set NAME=VALUE]... regions FILE [FROM COUNT] | archive FILE "
               "TRUTH [-v] | headers FILE TRUTH [-v] | image FILE WAVS [-v] | time FILE "
               "[THREADS]\n");
  return 2;
}
