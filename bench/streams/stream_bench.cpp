// Measures how the scanner finds compressed streams (Ogg Vorbis and Opus,
// FLAC, MP3) in archives and disk images the run script makes.
//
//   stream_bench encode IN OUT CODEC   IN decoded and written as CODEC
//                                      (vorbis, opus, flac, mp3) by
//                                      libsndfile's own encoders
//   stream_bench archive OUT SEED FILE...
//                                      the files one after another (in an order
//                                      of the seed's) without headers, each
//                                      second one straight after
//                                      the one before, the rest between random
//                                      bytes, text, zeros and 0xFF runs
//   stream_bench measure IMAGE FILE... where each file lies in IMAGE whole
//                                      (found by its bytes; one stored in
//                                      pieces is not counted), then one scan:
//                                      recall (streams found with their exact
//                                      extent, so that their bytes equal the
//                                      file), precision (the streams found
//                                      that are one of the files) and speed
//   stream_bench recovered DIR FILE... of the files, those of which a file
//                                      under DIR (a carving tool's output) is
//                                      an exact copy
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/compressed_scan.h"
#include "analysis/sound_scan.h"
#include "source/file_io.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Encode(const std::string& in, const std::string& out, const std::string& codec) {
  SF_INFO from{};
  SNDFILE* source = sf_open(in.c_str(), SFM_READ, &from);
  if (source == nullptr) return 1;
  SF_INFO to{};
  to.channels = from.channels;
  to.samplerate = from.samplerate;
  if (codec == "vorbis") to.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  if (codec == "flac") to.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  if (codec == "mp3") to.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (codec == "opus") {
    // Opus takes few rates; the sound plays at another speed, which the
    // bench does not hear.
    to.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    to.samplerate = 48000;
  }
  if (codec == "mp3" && to.samplerate > 48000) to.samplerate = 48000;
  SNDFILE* target = sf_format_check(&to) ? sf_open(out.c_str(), SFM_WRITE, &to) : nullptr;
  if (target == nullptr) {
    sf_close(source);
    return 1;
  }
  std::vector<float> block(4096 * static_cast<std::size_t>(from.channels));
  for (sf_count_t n; (n = sf_readf_float(source, block.data(), 4096)) > 0;) {
    sf_writef_float(target, block.data(), n);
  }
  sf_close(target);
  sf_close(source);
  return 0;
}

int Archive(const std::string& out, unsigned seed, std::vector<std::string> files) {
  std::mt19937 random(seed);
  // In an order of the seed's, so that streams of one codec and format also
  // come one straight after another.
  std::shuffle(files.begin(), files.end(), random);
  std::ofstream file(out, std::ios::binary);
  const std::string text =
      "OggS fLaC ID3 names in a table of contents, and words of a game's script. ";
  const auto filler = [&](std::size_t size) {
    std::vector<uint8_t> bytes(size);
    switch (random() % 4) {
      case 0:
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        break;
      case 1:
        for (std::size_t i = 0; i < size; ++i)
          bytes[i] = static_cast<uint8_t>(text[i % text.size()]);
        break;
      case 2:
        break;
      default:
        std::fill(bytes.begin(), bytes.end(), 0xFF);
        break;
    }
    return bytes;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i % 2 == 0) {
      const std::vector<uint8_t> gap = filler(1 + random() % 70000);
      file.write(reinterpret_cast<const char*>(gap.data()),
                 static_cast<std::streamsize>(gap.size()));
    }
    const std::vector<uint8_t> bytes = ReadAll(files[i]);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const std::vector<uint8_t> tail = filler(50000);
  file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  return file ? 0 : 1;
}

int Measure(const std::string& image, const std::vector<std::string>& files) {
  const std::vector<uint8_t> data = ReadAll(image);
  struct Truth {
    uint64_t offset;
    uint64_t count;
  };
  std::vector<Truth> truth;
  std::size_t pieces = 0;
  for (const std::string& path : files) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    const auto at = std::search(data.begin(), data.end(), bytes.begin(), bytes.end());
    if (at == data.end()) {
      ++pieces;
      continue;
    }
    truth.push_back({static_cast<uint64_t>(at - data.begin()), bytes.size()});
  }
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  SoundScanRequest request;
  request.length = data.size();
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<CompressedStream> alone =
      FindCompressedStreams(PositionedReader(fd), 0, data.size(), std::stop_token{});
  const auto t1 = std::chrono::steady_clock::now();
  const std::vector<SoundRegion> regions = ScanForSounds(request, PositionedReader(fd), {});
  const auto t2 = std::chrono::steady_clock::now();
  close(fd);
  if (alone.size() != static_cast<std::size_t>(std::count_if(
                          regions.begin(), regions.end(),
                          [](const SoundRegion& r) { return r.stream.has_value(); }))) {
    std::printf("  the scan's streams are not those found alone\n");
  }
  std::map<uint64_t, uint64_t> found;
  std::map<std::string, int> codecs;
  for (const SoundRegion& r : regions) {
    if (!r.stream) continue;
    found[r.offset] = r.count;
    ++codecs[std::string(CodecInfo(r.stream->codec).name)];
  }
  std::size_t exact = 0;
  for (const Truth& t : truth) {
    const auto it = found.find(t.offset);
    if (it != found.end() && it->second == t.count) ++exact;
  }
  // A stream found that is no whole file may still be a real one: the first
  // piece of a file the image stores in pieces, cut off where the piece ends.
  std::vector<std::vector<uint8_t>> contents;
  for (const std::string& path : files) contents.push_back(ReadAll(path));
  std::size_t real = 0;
  for (const auto& [offset, count] : found) {
    const auto head = data.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = head + static_cast<std::ptrdiff_t>(std::min<uint64_t>(count, 4096));
    for (const std::vector<uint8_t>& c : contents) {
      if (std::search(c.begin(), c.end(), head, end) != c.end()) {
        ++real;
        break;
      }
    }
  }
  const double mb = static_cast<double>(data.size()) / 1e6;
  const double find = std::chrono::duration<double>(t1 - t0).count();
  const double scan = std::chrono::duration<double>(t2 - t1).count();
  std::printf("  %zu files whole in the image (%zu in pieces, not counted), %zu streams found:",
              truth.size(), pieces, found.size());
  for (const auto& [name, n] : codecs) std::printf(" %s %d", name.c_str(), n);
  std::printf("\n  recall, exact extent: %.1f %% (%zu of %zu; target >= 99 %%)\n",
              truth.empty() ? 0.0 : 100.0 * static_cast<double>(exact) / truth.size(), exact,
              truth.size());
  std::printf(
      "  precision: %.1f %% (%zu of %zu streams found are files or their first pieces; target "
      "100 %%)\n",
      found.empty() ? 100.0 : 100.0 * static_cast<double>(real) / found.size(), real, found.size());
  std::printf(
      "  %.0f MB: streams looked for in %.3f s (%.0f MB/s), whole scan %.3f s (%.0f MB/s)\n", mb,
      find, mb / find, scan, mb / scan);
  return 0;
}

int Recovered(const std::string& dir, const std::vector<std::string>& files) {
  std::map<uintmax_t, std::vector<std::string>> bySize;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) bySize[entry.file_size()].push_back(entry.path().string());
  }
  std::size_t copies = 0;
  for (const std::string& path : files) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    for (const std::string& candidate : bySize[bytes.size()]) {
      if (ReadAll(candidate) == bytes) {
        ++copies;
        break;
      }
    }
  }
  std::printf("  exact copies of %zu of %zu files (%.1f %%)\n", copies, files.size(),
              files.empty() ? 0.0 : 100.0 * static_cast<double>(copies) / files.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "encode") return Encode(args[1], args[2], args[3]);
  if (args.size() >= 3 && args[0] == "archive") {
    return Archive(args[1], static_cast<unsigned>(std::stoul(args[2])),
                   {args.begin() + 3, args.end()});
  }
  if (args.size() >= 2 && args[0] == "measure")
    return Measure(args[1], {args.begin() + 2, args.end()});
  if (args.size() >= 2 && args[0] == "recovered") {
    return Recovered(args[1], {args.begin() + 2, args.end()});
  }
  std::fprintf(stderr, "usage: stream_bench encode|archive|measure|recovered ...\n");
  return 2;
}
