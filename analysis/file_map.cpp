#include "analysis/file_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "analysis/band_power.h"
#include "analysis/byte_measures.h"
#include "analysis/level_shape.h"
#include "analysis/worker_fan_out.h"
#include "source/file_io.h"
#include "source/raw_source.h"

namespace {

// One read of the full pass: small enough that a cancel lands at once and
// several threads stay within a few megabytes, large enough for full-speed
// reads from the page cache.
constexpr std::size_t kReadBlock = 256 * 1024;
// The sparse picture reads this much from the middle of each column, and a
// column smaller than this is classed by this much around it.
constexpr std::size_t kProbeBytes = 4096;
// Samples decoded at a time for the band measure.
constexpr std::size_t kBandChunk = 4096;
// Bytes of one read that the byte counts take: like the band measure, the
// class needs a fair share of a stretch, not all of it; the envelope does.
constexpr std::size_t kCountedBytesPerAdd = 64 * 1024;
// Frames of one read that the band measure takes.
constexpr std::size_t kBandFramesPerAdd = 16384;
// Reports of the full pass, at most this often.
constexpr auto kReportInterval = std::chrono::milliseconds(30);

// low/high band power above this is sound; noise-like bytes give about 1.
constexpr double kAudioRatio = 6.0;
// Bits per byte from which bytes count as compressed or random.
constexpr double kHighEntropyBits = 7.2;

uint64_t AlignDown(uint64_t value, uint64_t begin, uint64_t block) {
  return begin + (value - begin) / block * block;
}

uint64_t BlockOf(const FileMapRequest& request) {
  return static_cast<uint64_t>(std::max(1, request.format.blockBytes()));
}

// The first byte from begin on which a block of the format's phase starts
// (the end, when the stretch holds none).
uint64_t FirstBlock(const FileMapRequest& request) {
  const uint64_t block = BlockOf(request);
  const uint64_t ahead = (request.format.phase % block + block - request.begin % block) % block;
  return request.begin + std::min(ahead, request.length);
}

uint64_t WholeBlocks(const FileMapRequest& request) {
  return (request.begin + request.length - FirstBlock(request)) / BlockOf(request);
}

// Everything a column's class and envelope are made from, fed in blocks.
class ColumnAccumulator {
 public:
  explicit ColumnAccumulator(const MapFormat& format) : format_(format) {
    scratch_.reserve(kBandChunk);
  }

  // size is taken whole into the byte counts; only whole blocks are samples.
  void Add(const uint8_t* data, std::size_t size) {
    CountBytes(data, std::min(size, kCountedBytesPerAdd));
    const std::size_t block = static_cast<std::size_t>(format_.blockBytes());
    if (block == 0) return;
    const SampleLayout& layout = format_.layout;
    const bool integer =
        layout.encoding == SampleEncoding::kSigned || layout.encoding == SampleEncoding::kUnsigned;
    if (integer && (layout.order == ByteOrder::kLittle || layout.bits == 8)) {
      const bool isSigned = layout.encoding == SampleEncoding::kSigned;
      switch (layout.bits) {
        case 8:
          return isSigned ? AddIntegers<1, true>(data, size) : AddIntegers<1, false>(data, size);
        case 16:
          return isSigned ? AddIntegers<2, true>(data, size) : AddIntegers<2, false>(data, size);
        case 24:
          return isSigned ? AddIntegers<3, true>(data, size) : AddIntegers<3, false>(data, size);
        case 32:
          return isSigned ? AddIntegers<4, true>(data, size) : AddIntegers<4, false>(data, size);
        default:
          break;
      }
    }
    AddDecoded(data, size);
  }

  MapColumn Envelope() {
    FoldRaw();
    MapColumn column;
    column.min = static_cast<float>(min_);
    column.max = static_cast<float>(max_);
    return column;
  }

  ColumnClass Classify() {
    FlushBand();
    FoldRaw();
    if (bytes_ == 0) return ColumnClass::kUnknown;
    const auto distinct = std::count_if(histogram_.begin(), histogram_.end(),
                                        [](uint64_t count) { return count != 0; });
    if (distinct == 1 || (anySample_ && min_ == max_)) return ColumnClass::kConstant;

    if (LooksLikeText(CountPrintable(histogram_), bytes_)) return ColumnClass::kText;

    if (band_.windows > 0 && BandRatio(band_) >= kAudioRatio) return ColumnClass::kAudio;

    const double entropy = EntropyBits<uint64_t>(histogram_);
    if (bytes_ >= 256 && entropy >= kHighEntropyBits) return ColumnClass::kHighEntropy;
    return ColumnClass::kOther;
  }

 private:
  // Four tables, so that runs of one byte value do not wait on each other.
  void CountBytes(const uint8_t* data, std::size_t size) {
    std::array<std::array<uint32_t, 256>, 4> counts{};
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      ++counts[0][data[i]];
      ++counts[1][data[i + 1]];
      ++counts[2][data[i + 2]];
      ++counts[3][data[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][data[i]];
    for (int v = 0; v < 256; ++v) {
      histogram_[v] += uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    }
    bytes_ += size;
  }

  // Little-endian integers read inline: DecodeSample's result, without a
  // call per sample. The envelope keeps raw values until it is asked for.
  template <int Bytes, bool Signed>
  static int64_t ReadInteger(const uint8_t* p) {
    constexpr int64_t kFull = int64_t{1} << (Bytes * 8 - 1);
    uint64_t raw = 0;
    for (int b = 0; b < Bytes; ++b) raw |= uint64_t{p[b]} << (8 * b);
    if constexpr (Signed) {
      return static_cast<int64_t>(raw << (64 - 8 * Bytes)) >> (64 - 8 * Bytes);
    } else {
      return static_cast<int64_t>(raw) - kFull;
    }
  }

  // Little-endian integers read inline: DecodeSample's result, without a
  // call per sample. The envelope keeps raw values until it is asked for and
  // takes every sample of every channel alike; the band measure takes the
  // first channel of the block's first kBandFramesPerAdd frames, which tells
  // a stretch's class as well as all of them would, at a fraction of the cost.
  template <int Bytes, bool Signed>
  void AddIntegers(const uint8_t* data, std::size_t size) {
    constexpr double kFull = static_cast<double>(int64_t{1} << (Bytes * 8 - 1));
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t block = channels * Bytes;
    const std::size_t frames = size / block;
    if (frames == 0) return;
    const std::size_t samples = frames * channels;
    int64_t lo = rawMin_;
    int64_t hi = rawMax_;
    if constexpr (Bytes != 3 && std::endian::native == std::endian::little) {
      // In the samples' own width the compiler keeps many in one register.
      using Narrow = std::conditional_t<
          Bytes == 1, std::conditional_t<Signed, int8_t, uint8_t>,
          std::conditional_t<Bytes == 2, std::conditional_t<Signed, int16_t, uint16_t>,
                             std::conditional_t<Signed, int32_t, uint32_t>>>;
      Narrow narrowLo = std::numeric_limits<Narrow>::max();
      Narrow narrowHi = std::numeric_limits<Narrow>::min();
      for (std::size_t i = 0; i < samples; ++i) {
        Narrow value;
        std::memcpy(&value, data + i * Bytes, Bytes);
        narrowLo = std::min(narrowLo, value);
        narrowHi = std::max(narrowHi, value);
      }
      const int64_t shift = Signed ? 0 : static_cast<int64_t>(kFull);
      lo = std::min(lo, static_cast<int64_t>(narrowLo) - shift);
      hi = std::max(hi, static_cast<int64_t>(narrowHi) - shift);
    } else {
      for (std::size_t i = 0; i < samples; ++i) {
        const int64_t value = ReadInteger<Bytes, Signed>(data + i * Bytes);
        lo = std::min(lo, value);
        hi = std::max(hi, value);
      }
    }
    rawMin_ = lo;
    rawMax_ = hi;
    rawScale_ = kFull;
    anyRaw_ = true;
    const std::size_t measured = std::min(frames, kBandFramesPerAdd);
    for (std::size_t f = 0; f < measured; ++f) {
      scratch_.push_back(static_cast<double>(ReadInteger<Bytes, Signed>(data + f * block)) / kFull);
      if (scratch_.size() == kBandChunk) FlushBand();
    }
  }

  void AddDecoded(const uint8_t* data, std::size_t size) {
    const std::size_t block = static_cast<std::size_t>(format_.blockBytes());
    const std::size_t sampleBytes = static_cast<std::size_t>(format_.layout.bytes());
    for (std::size_t at = 0; at + block <= size; at += block) {
      for (int channel = 0; channel < format_.channels; ++channel) {
        const double value = DecodeSample(
            data + at + static_cast<std::size_t>(channel) * sampleBytes, format_.layout);
        if (channel == 0) scratch_.push_back(std::isfinite(value) ? value : 0.0);
        if (std::isnan(value)) continue;
        const double clipped = std::clamp(value, -1.0, 1.0);
        if (!anySample_) {
          min_ = max_ = clipped;
          anySample_ = true;
        } else {
          min_ = std::min(min_, clipped);
          max_ = std::max(max_, clipped);
        }
      }
      if (scratch_.size() >= kBandChunk) FlushBand();
    }
  }

  // The raw integer extremes, folded into the decoded ones.
  void FoldRaw() {
    if (!anyRaw_) return;
    const double lo = static_cast<double>(rawMin_) / rawScale_;
    const double hi = static_cast<double>(rawMax_) / rawScale_;
    min_ = anySample_ ? std::min(min_, lo) : lo;
    max_ = anySample_ ? std::max(max_, hi) : hi;
    anySample_ = true;
    anyRaw_ = false;
    rawMin_ = std::numeric_limits<int64_t>::max();
    rawMax_ = std::numeric_limits<int64_t>::min();
  }

  void FlushBand() {
    if (scratch_.empty()) return;
    band_ += MeasureBandPower(scratch_);
    scratch_.clear();
  }

  MapFormat format_;
  std::array<uint64_t, 256> histogram_{};
  uint64_t bytes_ = 0;
  bool anySample_ = false;
  bool anyRaw_ = false;
  int64_t rawMin_ = std::numeric_limits<int64_t>::max();
  int64_t rawMax_ = std::numeric_limits<int64_t>::min();
  double rawScale_ = 1;
  double min_ = 0;
  double max_ = 0;
  BandPower band_;
  std::vector<double> scratch_;
};

// Reads [from, to) through the accumulators in blocks: all of it into
// whole, the part [columnFrom, columnTo) into column too. False when stopped.
// Every read but the last is whole sample blocks, so that each one starts on
// a block as from does.
bool Stream(const ByteReader& read, std::vector<uint8_t>& buffer, uint64_t block, uint64_t from,
            uint64_t to, ColumnAccumulator& whole, ColumnAccumulator* column, uint64_t columnFrom,
            uint64_t columnTo, const std::stop_token& stop) {
  const uint64_t most = buffer.size() / block * block;
  uint64_t at = from;
  while (at < to) {
    if (stop.stop_requested()) return false;
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(most, to - at));
    const std::size_t got = read(buffer.data(), want, at);
    whole.Add(buffer.data(), got);
    if (column != nullptr) {
      const uint64_t lo = std::max(at, columnFrom);
      const uint64_t hi = std::min(at + got, columnTo);
      if (hi > lo) column->Add(buffer.data() + (lo - at), static_cast<std::size_t>(hi - lo));
    }
    if (got < want) break;
    at += got;
  }
  return true;
}

// One column: sparse reads its middle kProbeBytes; otherwise every byte.
// Columns smaller than kProbeBytes are classed by kProbeBytes around them.
bool AnalyseColumn(const FileMapRequest& request, const ByteReader& read, int index, bool sparse,
                   std::vector<uint8_t>& buffer, const std::stop_token& stop, MapColumn* out) {
  const uint64_t block = BlockOf(request);
  const uint64_t from = ColumnStart(request, index);
  const uint64_t to = ColumnStart(request, index + 1);
  const uint64_t end = request.begin + request.length;
  ColumnAccumulator whole(request.format);
  if (to - from >= kProbeBytes) {
    if (sparse) {
      const uint64_t start = AlignDown(from + (to - from - kProbeBytes) / 2, from, block);
      if (!Stream(read, buffer, block, start, start + kProbeBytes, whole, nullptr, 0, 0, stop)) {
        return false;
      }
    } else if (!Stream(read, buffer, block, from, to, whole, nullptr, 0, 0, stop)) {
      return false;
    }
    *out = whole.Envelope();
    out->kind = whole.Classify();
    out->exact = !sparse;
    return true;
  }
  const uint64_t middle = from + (to - from) / 2;
  const uint64_t half = kProbeBytes / 2;
  const uint64_t first = FirstBlock(request);
  uint64_t start = middle > first + half ? middle - half : first;
  start = AlignDown(start, first, block);
  const uint64_t stop_at = std::min(end, std::max(to, start + kProbeBytes));
  ColumnAccumulator column(request.format);
  if (!Stream(read, buffer, block, start, stop_at, whole, &column, from, to, stop)) return false;
  *out = column.Envelope();
  out->kind = whole.Classify();
  out->exact = true;
  return true;
}

// The columns that lie mostly in a sound the scanner found are audio-like,
// in whatever reading the sound is: the boxes' format only draws the
// envelope.
void MarkSounds(const FileMapRequest& request, const ByteReader& read, const std::stop_token& stop,
                FileMapPicture& picture) {
  SoundScanRequest scan;
  scan.begin = request.begin;
  scan.length = request.length;
  scan.threads = request.threads;
  picture.sounds = ScanForSounds(scan, read, stop);
  if (stop.stop_requested()) return;
  picture.scanned = true;
  std::size_t next = 0;
  for (int i = 0; i < request.columns; ++i) {
    const uint64_t from = ColumnStart(request, i);
    const uint64_t to = ColumnStart(request, i + 1);
    while (next < picture.sounds.size() &&
           picture.sounds[next].offset + picture.sounds[next].count <= from) {
      ++next;
    }
    uint64_t inside = 0;
    for (std::size_t k = next; k < picture.sounds.size() && picture.sounds[k].offset < to; ++k) {
      const SoundRegion& sound = picture.sounds[k];
      inside += std::min(to, sound.offset + sound.count) - std::max(from, sound.offset);
    }
    if (to > from && inside * 2 >= to - from) {
      picture.columns[static_cast<std::size_t>(i)].kind = ColumnClass::kAudio;
    }
  }
}

}  // namespace

bool MapFormatUsable(const MapFormat& format) {
  return format.channels > 0 && format.channels <= 64 &&
         IsValidEncoding(format.layout.encoding, format.layout.bits);
}

uint64_t ColumnStart(const FileMapRequest& request, int column) {
  if (column >= request.columns) return request.begin + request.length;
  const uint64_t block = BlockOf(request);
  const uint64_t blocks = WholeBlocks(request);
  // Split so that a length near 2^64 times a column count cannot wrap.
  const auto columns = static_cast<uint64_t>(request.columns);
  const auto index = static_cast<uint64_t>(column);
  const uint64_t share = blocks / columns * index + blocks % columns * index / columns;
  return FirstBlock(request) + share * block;
}

MapColumn AnalyseBytes(const uint8_t* data, std::size_t size, const MapFormat& format) {
  ColumnAccumulator accumulator(format);
  accumulator.Add(data, size);
  MapColumn column = accumulator.Envelope();
  column.kind = accumulator.Classify();
  column.exact = true;
  return column;
}

void ComputeFileMap(const FileMapRequest& asked, const ByteReader& read, std::stop_token stop,
                    const std::function<void(const FileMapPicture&)>& report) {
  // No column narrower than one block.
  FileMapRequest request = asked;
  if (MapFormatUsable(request.format)) {
    const uint64_t blocks = WholeBlocks(request);
    request.columns = static_cast<int>(std::min<uint64_t>(
        static_cast<uint64_t>(std::max(0, request.columns)), std::max<uint64_t>(1, blocks)));
  }
  FileMapPicture picture;
  picture.begin = request.begin;
  picture.length = request.length;
  if (request.columns <= 0 || request.length == 0 || !MapFormatUsable(request.format)) {
    picture.complete = true;
    if (!stop.stop_requested()) report(picture);
    return;
  }
  picture.columns.resize(static_cast<std::size_t>(request.columns));

  {
    std::vector<uint8_t> buffer(kProbeBytes * 2);
    for (int i = 0; i < request.columns; ++i) {
      if (!AnalyseColumn(request, read, i, true, buffer, stop, &picture.columns[i])) return;
      if (picture.columns[i].exact) ++picture.refined;
    }
  }
  picture.complete = picture.refined == request.columns;
  report(picture);
  if (picture.complete) {
    MarkSounds(request, read, stop, picture);
    if (!stop.stop_requested()) report(picture);
    return;
  }

  std::mutex lock;
  TaskQueue tasks(static_cast<uint64_t>(request.columns), stop);
  auto lastReport = std::chrono::steady_clock::now();
  auto work = [&](int) {
    std::vector<uint8_t> buffer(kReadBlock);
    for (uint64_t task = 0; tasks.Take(&task);) {
      const auto i = static_cast<int>(task);
      MapColumn column;
      if (!AnalyseColumn(request, read, i, false, buffer, stop, &column)) return;
      const std::lock_guard<std::mutex> guard(lock);
      if (stop.stop_requested()) return;
      const bool counted = picture.columns[i].exact;
      picture.columns[i] = column;
      if (!counted) ++picture.refined;
      picture.complete = picture.refined == request.columns;
      const auto now = std::chrono::steady_clock::now();
      if (picture.complete || now - lastReport >= kReportInterval) {
        lastReport = now;
        report(picture);
      }
    }
  };
  const int workers = request.threads > 0
                          ? WorkerCount(request.threads, static_cast<uint64_t>(request.columns))
                          : SharedWorkerCount();
  FanOut(workers, work);
  if (stop.stop_requested() || !picture.complete) return;
  MarkSounds(request, read, stop, picture);
  if (!stop.stop_requested()) report(picture);
}

MapFile MapFile::Open(const std::string& path) {
  FileIo& io = CurrentFileIo();
  MapFile file;
  // No wait for a writer on a FIFO; it has no length to map anyway.
  const int fd = io.Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    file.reason_ = std::strerror(errno);
    return file;
  }
  const auto fail = [&](std::string reason) {
    file.reason_ = std::move(reason);
    io.Close(fd);
    return std::move(file);
  };
  struct stat info {};
  if (io.FileStatus(fd, &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail("it is a folder");
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    return fail("it is not a file with a length");
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (S_ISBLK(info.st_mode)) {
    int64_t length = 0;
    size = io.Length(fd, &length) == 0 && length > 0 ? static_cast<uint64_t>(length) : 0;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Probing one byte tells a file that opens but cannot be read.
  uint8_t probe = 0;
  if (size > 0 && io.PositionedRead(fd, &probe, 1, 0) < 0) return fail(std::strerror(errno));
  file.fd_ = fd;
  file.size_ = size;
  return file;
}

MapFile::MapFile(MapFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), reason_(std::move(other.reason_)) {}

MapFile& MapFile::operator=(MapFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CurrentFileIo().Close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

MapFile::~MapFile() {
  if (fd_ >= 0) CurrentFileIo().Close(fd_);
}

ByteReader MapFile::Reader() const {
  return PositionedReader(fd_);
}

void MapFileView(const std::string& path, uint64_t begin, uint64_t length, int columns,
                 const MapFormat& format, int threads, uint64_t reach, std::stop_token stop,
                 const std::function<void(const FileMapUpdate&)>& onUpdate) {
  // Background work: the sound's timer and the desktop come first.
  LowerWorkerPriority();
  const MapFile file = MapFile::Open(path);
  FileMapUpdate update;
  update.fileSize = file.fileSize();
  if (!file.ok()) {
    update.reason = file.reason();
    update.picture.complete = true;
    if (!stop.stop_requested()) onUpdate(update);
    return;
  }
  const uint64_t shown = std::min(file.fileSize(), reach);
  FileMapRequest request;
  request.begin = std::min(begin, shown);
  request.length = length == 0 ? shown - request.begin : std::min(length, shown - request.begin);
  request.columns = columns;
  request.format = format;
  request.threads = threads;
  ComputeFileMap(request, file.Reader(), stop, [&](const FileMapPicture& picture) {
    if (stop.stop_requested()) return;
    update.picture = picture;
    onUpdate(update);
  });
}

FileMapWorker::FileMapWorker(std::string path, uint64_t begin, uint64_t length, int columns,
                             MapFormat format, int threads,
                             std::function<void(const FileMapUpdate&)> onUpdate, uint64_t reach)
    : thread_([this, path = std::move(path), begin, length, columns, format, threads,
               onUpdate = std::move(onUpdate), reach](std::stop_token stop) {
        MapFileView(path, begin, length, columns, format, threads, reach, stop, onUpdate);
        finished_ = true;
      }) {}

FileMapWorker::~FileMapWorker() {
  Cancel();
}

void FileMapWorker::Cancel() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

ByteRange ClampToSource(int64_t offset, int64_t count, int64_t length) {
  ClampRange(length, &offset, &count);
  return {offset, count};
}
