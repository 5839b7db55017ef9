#include "source/compressed_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "source/compressed_decoder.h"
#include "source/flac_stream.h"
#include "source/mp3_stream.h"
#include "source/ogg_stream.h"
#include "support/encoded_sound.h"
#include "support/temp_dir.h"

namespace {

ByteReader MemoryReader(const std::vector<uint8_t>& data) {
  return [&data](uint8_t* buffer, std::size_t count, uint64_t position) -> std::size_t {
    if (position >= data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, data.size() - position);
    std::memcpy(buffer, data.data() + position, n);
    return n;
  };
}

std::optional<CompressedStream> ParseAt(Codec codec, const std::vector<uint8_t>& data,
                                        uint64_t position) {
  StreamBytes bytes(MemoryReader(data), 0, data.size());
  switch (codec) {
    case Codec::kFlac:
      return ParseFlacStream(bytes, position);
    case Codec::kMp3:
      return ParseMp3Stream(bytes, position);
    default:
      return ParseOggStream(bytes, position);
  }
}

struct StreamCase {
  const char* name;
  Codec codec;
  int channels;
  int rate;
  uint32_t decodedRate;
  // Bytes of what follows that may be taken for the last frame: an MP3
  // frame has no check of its own, so one cut off mid-frame is whole to
  // the parser.
  uint64_t overrun;
};

class StreamParse : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    const StreamCase& c = GetParam();
    stream_ = EncodeTestSound(c.codec, c.channels, c.rate, kSeconds, dir_.File("sound"));
    if (stream_.empty()) GTEST_SKIP() << "this libsndfile cannot write " << c.name;
  }

  static constexpr double kSeconds = 1.5;
  TempDir dir_;
  std::vector<uint8_t> stream_;
};

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_P(StreamParse, StreamBetweenFillersHasItsExactExtentAndHeaders) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t> before = PatternBytes(7777, 3);
  const std::vector<uint8_t> data = Joined({before, stream_, PatternBytes(5000, 4)});
  const std::optional<CompressedStream> found = ParseAt(c.codec, data, before.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, before.size());
  EXPECT_EQ(found->count, stream_.size());
  EXPECT_EQ(found->codec, c.codec);
  EXPECT_EQ(found->channels, c.channels);
  EXPECT_EQ(found->rate, c.decodedRate);
  // Sound as encoded, an MP3's encoder delay and padding left out.
  const auto encoded = static_cast<uint64_t>(kSeconds * c.decodedRate);
  EXPECT_GE(found->frames + 1, encoded);
  EXPECT_LE(found->frames, encoded);
  EXPECT_FALSE(found->cutOff);
}

TEST_P(StreamParse, StreamEndingWithTheDataIsCutOffThere) {
  const StreamCase& c = GetParam();
  const std::size_t cut = stream_.size() * 2 / 3;
  const std::vector<uint8_t> data(stream_.begin(), stream_.begin() + static_cast<long>(cut));
  const std::optional<CompressedStream> found = ParseAt(c.codec, data, 0);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->cutOff);
  EXPECT_LE(found->count, cut);
  // Only a page or frame at most is left out.
  EXPECT_GE(found->count + 16384, cut);
}

TEST_P(StreamParse, StreamFollowedByOtherBytesWhereItsRestBelongsIsCutOff) {
  const StreamCase& c = GetParam();
  const std::size_t cut = stream_.size() / 2;
  std::vector<uint8_t> data(stream_.begin(), stream_.begin() + static_cast<long>(cut));
  const std::vector<uint8_t> after = PatternBytes(40000, 9);
  data.insert(data.end(), after.begin(), after.end());
  const std::optional<CompressedStream> found = ParseAt(c.codec, data, 0);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->cutOff);
  EXPECT_LE(found->count, cut + c.overrun);
  EXPECT_GE(found->count + 16384, cut);
}

TEST_P(StreamParse, DecoderReadsTheStreamWhereItLiesAsLibsndfileDecodesTheFile) {
  const std::vector<uint8_t> before = PatternBytes(4321, 5);
  const std::string path = dir_.File("inside.bin");
  WriteFileBytes(path, Joined({before, stream_, PatternBytes(999, 6)}));
  const DecodedSound expected = DecodeWithLibsndfile(dir_.File("sound"));
  ASSERT_FALSE(expected.samples.empty());

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string reason;
  std::unique_ptr<DecodedStream> decoded =
      DecodedStream::Open(fd, before.size(), stream_.size(), &reason);
  ASSERT_TRUE(decoded) << reason;
  EXPECT_EQ(decoded->Channels(), expected.channels);
  EXPECT_EQ(decoded->Rate(), static_cast<uint32_t>(expected.rate));
  ASSERT_EQ(decoded->PcmBytes(), expected.samples.size() * 2);
  // Read in odd pieces, as the engine's chunks fall.
  std::vector<uint8_t> pcm(decoded->PcmBytes());
  for (std::size_t at = 0; at < pcm.size(); at += 1001) {
    const std::size_t n = std::min<std::size_t>(1001, pcm.size() - at);
    ASSERT_EQ(decoded->ReadPcm(pcm.data() + at, n, at), n);
  }
  EXPECT_EQ(decoded->ReadPcm(pcm.data(), 10, pcm.size()), 0u);
  const auto sampleAt = [](const std::vector<uint8_t>& bytes, std::size_t i) {
    return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  };
  for (std::size_t i = 0; i < expected.samples.size(); ++i) {
    ASSERT_EQ(sampleAt(pcm, i), expected.samples[i]) << "sample " << i;
  }
  // Back to an odd byte in the middle: the same sound, give or take the
  // rounding of a lossy decoder restarted there.
  const std::size_t from = pcm.size() / 3 + 1;
  std::vector<uint8_t> again(4001);
  ASSERT_EQ(decoded->ReadPcm(again.data() + 1, 4000, from), 4000u);
  for (std::size_t i = 1; i + 1 < again.size() / 2; ++i) {
    const std::size_t k = (from - 1) / 2 + i;
    ASSERT_NEAR(sampleAt(again, i), expected.samples[k], 2) << "sample " << k;
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, StreamParse,
    ::testing::Values(StreamCase{"vorbis_stereo", Codec::kVorbis, 2, 44100, 44100, 0},
                      StreamCase{"opus_mono", Codec::kOpus, 1, 48000, 48000, 0},
                      StreamCase{"flac_stereo", Codec::kFlac, 2, 44100, 44100, 0},
                      StreamCase{"mp3_stereo", Codec::kMp3, 2, 44100, 44100, 1500},
                      StreamCase{"mp3_mono_mpeg2", Codec::kMp3, 1, 22050, 22050, 1500}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
