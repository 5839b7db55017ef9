#pragma once

// A compressed stream inside a file, decoded through libsndfile (loaded
// when the first stream is opened), which
// reads the stream's bytes where they lie through its virtual I/O: nothing
// is copied out first. The sound comes as 16-bit signed little-endian PCM.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/wave_header.h"

struct SndfileLibrary;

class DecodedStream {
 public:
  // The stream in count bytes from offset of fd, which must stay open while
  // the stream is used; nothing, with libsndfile's reason, when it cannot
  // be decoded.
  static std::unique_ptr<DecodedStream> Open(int fd, uint64_t offset, uint64_t count,
                                             std::string* reason);
  ~DecodedStream();
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;

  int Channels() const { return channels_; }
  uint32_t Rate() const { return rate_; }
  uint64_t Frames() const { return frames_; }
  uint64_t PcmBytes() const { return frames_ * BlockAlign(); }
  uint32_t BlockAlign() const { return static_cast<uint32_t>(channels_) * 2; }
  // Where the stream lies in its file.
  uint64_t Offset() const { return region_.offset; }
  uint64_t Count() const { return region_.count; }

  // count bytes of the decoded PCM from position; fewer at its end or where
  // the decoder fails.
  std::size_t ReadPcm(uint8_t* buffer, std::size_t count, uint64_t position);

  struct Region {
    int fd;
    uint64_t offset;
    uint64_t count;
    int64_t at;
  };

 private:
  DecodedStream() = default;
  bool SeekFrame(uint64_t frame);

  Region region_{};
  const SndfileLibrary* sf_ = nullptr;
  void* file_ = nullptr;  // the SNDFILE
  int channels_ = 0;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
  uint64_t nextFrame_ = 0;    // where the decoder stands
  std::vector<uint8_t> pcm_;  // the frames decoded last, from byte pcmAt_
  uint64_t pcmAt_ = 0;
};

// The opener of a stream that plays or dumps decoded: opens path and clamps
// the range as OpenRawSourceRange does, then decodes the range's stream. 1:
// the selection is the decoded PCM from the whole frame at fromPcmByte (or
// before it) to its end, and header is the one of that PCM (16-bit signed,
// the stream's channels and rate, also put in PlaybackFormat). 0: reported,
// nothing open.
int OpenDecodedSourceRange(const char* path, std::unique_ptr<WaveHeader>& header,
                           int64_t startOffset, int64_t byteCount, uint64_t fromPcmByte = 0);

// The channels and rate of the stream in that range, for a device to be
// set up before it plays; false, reported, when it cannot be decoded.
bool ProbeDecodedFormat(const char* path, int64_t startOffset, int64_t byteCount, int* channels,
                        uint32_t* rate);
