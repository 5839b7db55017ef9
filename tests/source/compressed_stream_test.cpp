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

// A cut MP3's Xing frame still counts all its frames: the sound there is
// lies in front, and silence stands for what is missing, so that a player
// is given every byte the length promised.
TEST(DecodedStreamTest, LengthPromisedBeyondTheSoundIsFilledWithSilence) {
  TempDir dir;
  const std::vector<uint8_t> whole = EncodeTestSound(Codec::kMp3, 1, 44100, 1.0, dir.File("a.mp3"));
  ASSERT_FALSE(whole.empty());
  const std::vector<uint8_t> cut(whole.begin(),
                                 whole.begin() + static_cast<long>(whole.size() / 2));
  WriteFileBytes(dir.File("cut.mp3"), cut);
  const int fd = ::open(dir.File("cut.mp3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string reason;
  std::unique_ptr<DecodedStream> decoded = DecodedStream::Open(fd, 0, cut.size(), &reason);
  ASSERT_TRUE(decoded) << reason;
  EXPECT_EQ(decoded->PcmBytes(), 44100u * 2);
  std::vector<uint8_t> pcm(decoded->PcmBytes(), 0xAA);
  EXPECT_EQ(decoded->ReadPcm(pcm.data(), pcm.size(), 0), pcm.size());
  ::close(fd);
  // Sound in the first quarter, only silence in the last.
  EXPECT_NE(std::count(pcm.begin(), pcm.begin() + static_cast<long>(pcm.size() / 4), 0),
            static_cast<long>(pcm.size() / 4));
  EXPECT_EQ(std::count(pcm.end() - static_cast<long>(pcm.size() / 4), pcm.end(), 0),
            static_cast<long>(pcm.size() / 4));
}

// Ogg pages made by hand, for the codecs libsndfile does not write.
std::vector<uint8_t> OggPage(uint8_t flags, uint64_t granule, uint32_t serial, uint32_t sequence,
                             const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
  for (int i = 0; i < 8; ++i) page.push_back(static_cast<uint8_t>(granule >> (8 * i)));
  for (const uint32_t v : {serial, sequence, 0u}) {
    for (int i = 0; i < 4; ++i) page.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> lacing(packet.size() / 255, 255);
  lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
  page.push_back(static_cast<uint8_t>(lacing.size()));
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), packet.begin(), packet.end());
  const uint32_t crc = OggPageCrc(page.data(), page.size());
  for (int i = 0; i < 4; ++i)
    page[22 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  return page;
}

std::vector<uint8_t> SpeexHeader(uint32_t rate, uint32_t channels) {
  std::vector<uint8_t> h(80, 0);
  std::memcpy(h.data(), "Speex   ", 8);
  for (int i = 0; i < 4; ++i) {
    h[36 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(rate >> (8 * i));
    h[48 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(channels >> (8 * i));
  }
  return h;
}

std::vector<uint8_t> OggFlacHeader(uint32_t rate, int channels) {
  std::vector<uint8_t> h = {0x7F, 'F', 'L', 'A', 'C', 1, 0, 0, 1, 'f', 'L', 'a', 'C', 0, 0, 0, 34};
  std::vector<uint8_t> info(34, 0);
  info[0] = 0x10;  // blocks of 4096
  info[2] = 0x10;
  info[10] = static_cast<uint8_t>(rate >> 12);
  info[11] = static_cast<uint8_t>(rate >> 4);
  info[12] = static_cast<uint8_t>((rate & 15) << 4 | (channels - 1) << 1);
  info[13] = 0xF0;  // 16 bits
  h.insert(h.end(), info.begin(), info.end());
  return h;
}

struct OggCase {
  const char* name;
  std::vector<std::vector<uint8_t>> pages;
  bool found;
  Codec codec = Codec::kSpeex;
  uint32_t rate = 0;
  int channels = 0;
  uint64_t frames = 0;
  bool cutOff = false;
  std::size_t pagesTaken = 0;  // from the first
};

class HandMadeOgg : public ::testing::TestWithParam<OggCase> {};

TEST_P(HandMadeOgg, PagesMakeAStreamOnlyAsTheirFramingHolds) {
  const OggCase& c = GetParam();
  const std::vector<uint8_t> before = PatternBytes(1000, 1);
  std::vector<uint8_t> data = before;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < c.pages.size(); ++i) {
    data.insert(data.end(), c.pages[i].begin(), c.pages[i].end());
    if (i < c.pagesTaken) taken += c.pages[i].size();
  }
  const std::vector<uint8_t> after = PatternBytes(1000, 2);
  data.insert(data.end(), after.begin(), after.end());
  StreamBytes bytes(MemoryReader(data), 0, data.size());
  const std::optional<CompressedStream> stream = ParseOggStream(bytes, before.size());
  ASSERT_EQ(stream.has_value(), c.found);
  if (!c.found) return;
  EXPECT_EQ(stream->offset, before.size());
  EXPECT_EQ(stream->count, taken);
  EXPECT_EQ(stream->codec, c.codec);
  EXPECT_EQ(stream->rate, c.rate);
  EXPECT_EQ(stream->channels, c.channels);
  EXPECT_EQ(stream->frames, c.frames);
  EXPECT_EQ(stream->cutOff, c.cutOff);
}

const std::vector<uint8_t> kComment(40, 'c');
const std::vector<uint8_t> kAudio(300, 0x55);

std::vector<uint8_t> Damaged(std::vector<uint8_t> page) {
  page.back() ^= 1;
  return page;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HandMadeOgg,
    ::testing::Values(
        OggCase{"speex",
                {OggPage(2, 0, 7, 0, SpeexHeader(16000, 1)), OggPage(0, 0, 7, 1, kComment),
                 OggPage(4, 32000, 7, 2, kAudio)},
                true,
                Codec::kSpeex,
                16000,
                1,
                32000,
                false,
                3},
        OggCase{"ogg_flac",
                {OggPage(2, 0, 9, 0, OggFlacHeader(44100, 2)), OggPage(0, 0, 9, 1, kComment),
                 OggPage(0, 4096, 9, 2, kAudio), OggPage(4, 44100, 9, 3, kAudio)},
                true,
                Codec::kOggFlac,
                44100,
                2,
                44100,
                false,
                4},
        // A video stream beside the sound, its pages between the sound's.
        OggCase{"multiplexed",
                {OggPage(2, 0, 7, 0, SpeexHeader(8000, 2)),
                 OggPage(2, 0, 8, 0, {0x80, 't', 'h', 'e', 'o', 'r', 'a'}),
                 OggPage(0, 0, 8, 1, kAudio), OggPage(0, 0, 7, 1, kComment),
                 OggPage(4, 99, 8, 2, kAudio), OggPage(4, 8000, 7, 2, kAudio)},
                true,
                Codec::kSpeex,
                8000,
                2,
                8000,
                false,
                6},
        OggCase{"no_sound",
                {OggPage(2, 0, 8, 0, {0x80, 't', 'h', 'e', 'o', 'r', 'a'}),
                 OggPage(4, 0, 8, 1, kAudio)},
                false},
        OggCase{
            "second_page_damaged",
            {OggPage(2, 0, 7, 0, SpeexHeader(16000, 1)), Damaged(OggPage(0, 0, 7, 1, kComment))},
            false},
        // A page lost in the middle ends the stream before it, cut off.
        OggCase{"page_missing",
                {OggPage(2, 0, 7, 0, SpeexHeader(16000, 1)), OggPage(0, 0, 7, 1, kComment),
                 OggPage(0, 16000, 7, 2, kAudio), OggPage(4, 48000, 7, 4, kAudio)},
                true,
                Codec::kSpeex,
                16000,
                1,
                16000,
                true,
                3},
        // The next stream's beginning after this one's end is not this stream.
        OggCase{"chained",
                {OggPage(2, 0, 7, 0, SpeexHeader(16000, 1)), OggPage(4, 1600, 7, 1, kAudio),
                 OggPage(2, 0, 5, 0, SpeexHeader(16000, 1)), OggPage(4, 1600, 5, 1, kAudio)},
                true,
                Codec::kSpeex,
                16000,
                1,
                1600,
                false,
                2}),
    [](const ::testing::TestParamInfo<OggCase>& info) { return std::string(info.param.name); });

}  // namespace
