#pragma once

// A map of a stretch of a file: per column of equal bytes, the min/max
// envelope of its samples and what its bytes look like. Computed on a worker
// thread: first a sparse picture from one probe per column, then refined
// column by column over every byte, in blocks, so memory stays small
// whatever the file's size.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/sound_scan.h"
#include "common/sample_encoding.h"

enum class ColumnClass : uint8_t {
  kUnknown,      // not looked at yet
  kAudio,        // power strongly at the bottom of the spectrum
  kConstant,     // silence, or one byte pattern over and over
  kText,         // printable characters and line breaks
  kHighEntropy,  // compressed, encrypted or random
  kOther,
};

struct MapColumn {
  float min = 0;  // samples scaled to [-1, 1]
  float max = 0;
  ColumnClass kind = ColumnClass::kUnknown;
  bool exact = false;  // every byte of the column was read
};

// How the bytes are read: a sample layout, the channels of one block, and
// where blocks start: at the offsets that leave phase over modulo
// blockBytes(), as they do from the offset a stream starts at.
struct MapFormat {
  SampleLayout layout;
  int channels = 2;
  uint64_t phase = 0;

  int blockBytes() const { return layout.bytes() * channels; }
};

// Whether samples can be read that way at all (a map of an impossible
// format is empty).
bool MapFormatUsable(const MapFormat& format);

// The largest stretch the dialog can reach from a file's start: the dialog's
// limit, which it hands to the map; the analysis itself has none.
inline constexpr uint64_t kDialogReach = 2147483647;

struct FileMapRequest {
  uint64_t begin = 0;  // the stretch shown
  uint64_t length = 0;
  int columns = 0;
  MapFormat format;
  // Worker threads for the full pass; each holds one read block. 0: as
  // many as the map takes beside a playing sound (SharedWorkerCount).
  int threads = 1;
};

struct FileMapPicture {
  uint64_t begin = 0;
  uint64_t length = 0;
  std::vector<MapColumn> columns;
  // The sounds the scanner found in the stretch, in any reading, once every
  // column is read; their columns are audio-like whatever the format says.
  std::vector<SoundRegion> sounds;
  bool scanned = false;
  int refined = 0;        // columns read in full
  bool complete = false;  // every column read in full
};

// Column i's byte range: equal stretches, each starting on a whole block of
// the format's phase, so that every column reads its samples in step with the
// stream. The first starts at the first such block from begin.
uint64_t ColumnStart(const FileMapRequest& request, int column);

// The class and envelope of a stretch of bytes, on its own (its first byte
// starts a block, whatever the phase).
MapColumn AnalyseBytes(const uint8_t* data, std::size_t size, const MapFormat& format);

// The whole computation on the calling thread (never more columns than
// blocks in the stretch): reports the sparse picture
// once, then after refined columns (not more often than every few tens of
// milliseconds) and at the end; then, scanned for sound in every reading,
// once more. Stops at once when stop is requested, with no
// report after that.
void ComputeFileMap(const FileMapRequest& request, const ByteReader& read, std::stop_token stop,
                    const std::function<void(const FileMapPicture&)>& report);

// A file opened for mapping: its descriptor and its length, or why it cannot
// be read. Every call goes through the source layer's FileIo.
class MapFile {
 public:
  // Opens read-only without waiting on a FIFO; a directory or an empty
  // file is a reason too.
  static MapFile Open(const std::string& path);
  MapFile(MapFile&& other) noexcept;
  MapFile& operator=(MapFile&& other) noexcept;
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;
  ~MapFile();

  bool ok() const { return fd_ >= 0; }
  const std::string& reason() const { return reason_; }
  uint64_t fileSize() const { return size_; }
  ByteReader Reader() const;

 private:
  MapFile() = default;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string reason_;
};

// What the worker hands over: a picture, or the reason there is none.
struct FileMapUpdate {
  FileMapPicture picture;
  uint64_t fileSize = 0;
  std::string reason;  // not empty: the file could not be read
};

// A worker's whole task, on the calling thread: opens path and computes the
// map of the view [begin, begin + length) of the file's first `reach` bytes
// (a length of 0 means all of them), lowering the thread's priority first. A
// file that cannot be read gives one update with the reason. Nothing is
// reported once stop is requested.
void MapFileView(const std::string& path, uint64_t begin, uint64_t length, int columns,
                 const MapFormat& format, int threads, uint64_t reach, std::stop_token stop,
                 const std::function<void(const FileMapUpdate&)>& onUpdate);

// Opens path and computes its map on a thread of its own. The view is the
// part [begin, begin + length) of the file's first `reach` bytes; a length of
// 0 means all of them. onUpdate runs on the worker thread. Destroying or Cancel() stops it
// at once; no update is delivered after Cancel() returns.
class FileMapWorker {
 public:
  FileMapWorker(std::string path, uint64_t begin, uint64_t length, int columns, MapFormat format,
                int threads, std::function<void(const FileMapUpdate&)> onUpdate,
                uint64_t reach = UINT64_MAX);
  ~FileMapWorker();
  FileMapWorker(const FileMapWorker&) = delete;
  FileMapWorker& operator=(const FileMapWorker&) = delete;

  void Cancel();
  bool Finished() const { return finished_.load(); }

 private:
  std::atomic<bool> finished_{false};
  std::jthread thread_;
};

// The selection as opening the source clamps it to a file of that length
// (ClampRange of source/raw_source.h), as one value for the map to draw.
struct ByteRange {
  int64_t offset = 0;
  int64_t count = 0;
};
ByteRange ClampToSource(int64_t offset, int64_t count, int64_t length);
