#include "source/compressed_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "common/playback_format.h"
#include "common/show_error.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/sndfile_library.h"

namespace {

using Region = DecodedStream::Region;

sf_count_t RegionLength(void* data) {
  return static_cast<sf_count_t>(static_cast<Region*>(data)->count);
}

sf_count_t RegionSeek(sf_count_t offset, int whence, void* data) {
  auto* r = static_cast<Region*>(data);
  const auto length = static_cast<int64_t>(r->count);
  int64_t to = offset;
  if (whence == SEEK_CUR) to += r->at;
  if (whence == SEEK_END) to += length;
  if (to < 0) return -1;
  r->at = to;
  return to;
}

sf_count_t RegionRead(void* buffer, sf_count_t count, void* data) {
  auto* r = static_cast<Region*>(data);
  const auto length = static_cast<int64_t>(r->count);
  if (count <= 0 || r->at >= length) return 0;
  const auto n = static_cast<std::size_t>(std::min<int64_t>(count, length - r->at));
  const std::size_t got = ReadAt(CurrentFileIo(), r->fd, buffer, n,
                                 static_cast<off_t>(r->offset + static_cast<uint64_t>(r->at)));
  r->at += static_cast<int64_t>(got);
  return static_cast<sf_count_t>(got);
}

sf_count_t RegionWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t RegionTell(void* data) {
  return static_cast<Region*>(data)->at;
}

SF_VIRTUAL_IO g_regionIo{RegionLength, RegionSeek, RegionRead, RegionWrite, RegionTell};

constexpr std::size_t kDecodeFrames = 4096;

}  // namespace

std::unique_ptr<DecodedStream> DecodedStream::Open(int fd, uint64_t offset, uint64_t count,
                                                   std::string* reason) {
  const SndfileLibrary* sf = Sndfile(reason);
  if (sf == nullptr) return nullptr;
  std::unique_ptr<DecodedStream> stream(new DecodedStream);
  stream->sf_ = sf;
  stream->region_ = Region{fd, offset, count, 0};
  SF_INFO info{};
  SNDFILE* file = sf->open_virtual(&g_regionIo, SFM_READ, &info, &stream->region_);
  if (file == nullptr) {
    if (reason) {
      *reason = sf->strerror(nullptr);
      // The message is put inside a sentence of ours.
      while (!reason->empty() && reason->back() == '.') reason->pop_back();
    }
    return nullptr;
  }
  stream->file_ = file;
  if (info.channels < 1 || info.samplerate < 1) {
    if (reason) *reason = "the stream names no channels or rate";
    return nullptr;
  }
  stream->channels_ = info.channels;
  stream->rate_ = static_cast<uint32_t>(info.samplerate);
  if (info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max()) {
    stream->frames_ = static_cast<uint64_t>(info.frames);
  } else {
    // No length in the headers: the stream is decoded once to count it.
    std::vector<short> scratch(kDecodeFrames * static_cast<std::size_t>(info.channels));
    for (sf_count_t n; (n = sf->readf_short(file, scratch.data(), kDecodeFrames)) > 0;) {
      stream->frames_ += static_cast<uint64_t>(n);
    }
    stream->nextFrame_ = stream->frames_;
  }
  return stream;
}

DecodedStream::~DecodedStream() {
  if (file_ != nullptr) sf_->close(static_cast<SNDFILE*>(file_));
}

bool DecodedStream::SeekFrame(uint64_t frame) {
  if (frame == nextFrame_) return true;
  if (sf_->seek(static_cast<SNDFILE*>(file_), static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
    return false;
  }
  nextFrame_ = frame;
  return true;
}

std::size_t DecodedStream::ReadPcm(uint8_t* buffer, std::size_t count, uint64_t position) {
  const uint32_t block = BlockAlign();
  const uint64_t total = PcmBytes();
  if (position >= total) return 0;
  count = static_cast<std::size_t>(std::min<uint64_t>(count, total - position));
  std::vector<short> samples;
  std::size_t done = 0;
  while (done < count) {
    const uint64_t at = position + done;
    // What was decoded last and not handed out yet serves first, so that
    // reads in order never seek.
    if (at >= pcmAt_ && at - pcmAt_ < pcm_.size()) {
      const auto from = static_cast<std::size_t>(at - pcmAt_);
      const std::size_t n = std::min(count - done, pcm_.size() - from);
      std::memcpy(buffer + done, pcm_.data() + from, n);
      done += n;
      continue;
    }
    if (!SeekFrame(at / block)) break;
    samples.resize(kDecodeFrames * static_cast<std::size_t>(channels_));
    const sf_count_t n =
        sf_->readf_short(static_cast<SNDFILE*>(file_), samples.data(), kDecodeFrames);
    if (n <= 0) {
      // A length the headers only estimated may run past the sound's end:
      // silence stands for the rest. A decoding error ends the read short.
      if (sf_->error(static_cast<SNDFILE*>(file_)) == SF_ERR_NO_ERROR) {
        std::memset(buffer + done, 0, count - done);
        done = count;
      }
      break;
    }
    pcmAt_ = nextFrame_ * block;
    nextFrame_ += static_cast<uint64_t>(n);
    const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_);
    pcm_.resize(values * 2);
    for (std::size_t i = 0; i < values; ++i) {
      const auto v = static_cast<uint16_t>(samples[i]);
      pcm_[2 * i] = static_cast<uint8_t>(v);
      pcm_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return done;
}

int OpenDecodedSourceRange(const char* path, std::unique_ptr<WaveHeader>& header,
                           int64_t startOffset, int64_t byteCount, uint64_t fromPcmByte) {
  std::unique_ptr<WaveHeader> raw;
  if (!OpenRawSourceRange(path, raw, startOffset, byteCount)) return 0;
  SourceSelection& source = g_sourceSelection;
  if (source.onward) {
    CloseRawSource();
    ShowError("Cannot decode %s: it is a pipe, and the decoder reads back and forth.", path);
    return 0;
  }
  std::string reason;
  std::shared_ptr<DecodedStream> stream =
      DecodedStream::Open(source.descriptor, static_cast<uint64_t>(source.startOffset),
                          static_cast<uint64_t>(source.byteCount), &reason);
  if (!stream) {
    const auto at = static_cast<unsigned long long>(source.startOffset);
    CloseRawSource();
    ShowError("Cannot decode the stream at byte %llu of %s: %s.", at, path, reason.c_str());
    return 0;
  }
  g_playbackFormat.channels = stream->Channels();
  g_playbackFormat.samplesPerSecond = static_cast<int32_t>(stream->Rate());
  g_playbackFormat.bitsPerSample = 16;
  g_playbackFormat.encoding = SampleEncoding::kSigned;
  g_playbackFormat.byteOrder = ByteOrder::kLittle;
  const uint64_t total = stream->PcmBytes();
  const uint64_t from = std::min(fromPcmByte / stream->BlockAlign() * stream->BlockAlign(), total);
  const uint64_t bytes = total - from;
  header = BuildWaveHeader(static_cast<int32_t>(static_cast<uint32_t>(bytes)), g_playbackFormat);
  source.startOffset = static_cast<int64_t>(from);
  source.byteCount = static_cast<int64_t>(bytes);
  source.decoded = std::move(stream);
  return 1;
}

bool ProbeDecodedFormat(const char* path, int64_t startOffset, int64_t byteCount, int* channels,
                        uint32_t* rate) {
  const PlaybackFormat kept = g_playbackFormat;
  std::unique_ptr<WaveHeader> header;
  const bool opened = OpenDecodedSourceRange(path, header, startOffset, byteCount) == 1;
  if (opened) {
    *channels = g_playbackFormat.channels;
    *rate = static_cast<uint32_t>(g_playbackFormat.samplesPerSecond);
    CloseRawSource();
  }
  g_playbackFormat = kept;
  return opened;
}
