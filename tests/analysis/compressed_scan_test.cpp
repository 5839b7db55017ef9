#include "analysis/compressed_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/encoded_sound.h"
#include "support/memory_reader.h"
#include "support/sample_writer.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Text that holds every mark a stream begins with, and MPEG frame headers
// that pass their own checks, none followed by a chain.
std::vector<uint8_t> TextWithMarks(std::size_t size) {
  const std::string words =
      "OggS pages and fLaC blocks, ID3\x03 tags and \xFF\xFB\x90\x64 frames are named here "
      "only. OggS\x00\x02 fLaC\x00\x00\x00\x22 ID3\x04\x00\x00\x00\x00\x01\x00 ";
  std::vector<uint8_t> text;
  while (text.size() < size) text.insert(text.end(), words.begin(), words.end());
  text.resize(size);
  return text;
}

// Random bytes with the same marks dropped in at random places.
std::vector<uint8_t> RandomWithMarks(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes = RandomBytes(size, seed);
  std::mt19937 random(seed + 1);
  const std::vector<std::string> marks = {std::string("OggS\0\x02", 6),
                                          "fLaC",
                                          std::string("fLaC\0\0\0\x22", 8),
                                          "ID3\x03",
                                          "\xFF\xFB\x90\x64",
                                          "\xFF\xF3\x64\xC4"};
  for (int i = 0; i < 2000; ++i) {
    const std::string& mark = marks[random() % marks.size()];
    const std::size_t at = random() % (size - mark.size());
    std::memcpy(bytes.data() + at, mark.data(), mark.size());
  }
  return bytes;
}

std::vector<CompressedStream> Find(const std::vector<uint8_t>& data) {
  return FindCompressedStreams(MemoryReader(data), 0, data.size(), std::stop_token{});
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

class CompressedScan : public ::testing::Test {
 protected:
  std::vector<uint8_t> Encoded(Codec codec, int channels, int rate, double seconds) {
    std::vector<uint8_t> bytes =
        EncodeTestSound(codec, channels, rate, seconds, dir_.File("s" + std::to_string(made_++)));
    if (bytes.empty()) ADD_FAILURE() << "libsndfile wrote no " << CodecInfo(codec).name;
    return bytes;
  }

  TempDir dir_;
  int made_ = 0;
};

TEST_F(CompressedScan, EveryStreamAmongFillersIsFoundWithItsExactExtent) {
  struct Placed {
    Codec codec;
    uint64_t offset;
    uint64_t count;
  };
  std::vector<uint8_t> data = RandomBytes(100003, 1);
  std::vector<Placed> placed;
  const auto put = [&](Codec codec, const std::vector<uint8_t>& stream,
                       const std::vector<uint8_t>& after) {
    placed.push_back({codec, data.size(), stream.size()});
    Append(data, stream);
    Append(data, after);
  };
  put(Codec::kVorbis, Encoded(Codec::kVorbis, 2, 44100, 1.0), TextWithMarks(30011));
  put(Codec::kFlac, Encoded(Codec::kFlac, 1, 22050, 0.8), RandomBytes(20000, 2));
  put(Codec::kMp3, Encoded(Codec::kMp3, 2, 44100, 1.0), std::vector<uint8_t>(9000, 0));
  put(Codec::kOpus, Encoded(Codec::kOpus, 2, 48000, 0.7), RandomWithMarks(50000, 3));
  // Streams back to back, as an archive without headers holds them: each
  // Ogg stream ends with its last page, the next begins with its first.
  put(Codec::kVorbis, Encoded(Codec::kVorbis, 1, 16000, 0.5), {});
  put(Codec::kVorbis, Encoded(Codec::kVorbis, 2, 32000, 0.5), {});
  put(Codec::kFlac, Encoded(Codec::kFlac, 2, 48000, 0.3), RandomBytes(777, 4));
  // Two MP3 files of one format, whose frames alone would make one chain:
  // the second's Info frame starts it.
  put(Codec::kMp3, Encoded(Codec::kMp3, 2, 44100, 0.5), {});
  put(Codec::kMp3, Encoded(Codec::kMp3, 2, 44100, 0.7), RandomBytes(500, 5));

  const std::vector<CompressedStream> found = Find(data);
  ASSERT_EQ(found.size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].codec, placed[i].codec);
    EXPECT_EQ(found[i].offset, placed[i].offset);
    EXPECT_EQ(found[i].count, placed[i].count);
    EXPECT_FALSE(found[i].cutOff);
  }
}

// The range is looked at in pieces on several threads: a stream across the
// line between two is found once, whole, and nothing inside it is taken for
// another stream.
TEST_F(CompressedScan, StreamsAcrossThePiecesOfALongRangeAreFoundOnceWhole) {
  const std::vector<uint8_t> mp3 = Encoded(Codec::kMp3, 2, 44100, 2.0);
  const std::vector<uint8_t> flac = Encoded(Codec::kFlac, 2, 44100, 1.0);
  std::vector<uint8_t> data = RandomBytes((16u << 20) - mp3.size() / 2, 41);
  const uint64_t mp3At = data.size();
  Append(data, mp3);
  Append(data, RandomBytes((32u << 20) - flac.size() / 3 - data.size(), 42));
  const uint64_t flacAt = data.size();
  Append(data, flac);
  Append(data, RandomBytes(1000, 43));
  const std::vector<CompressedStream> found = Find(data);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset, mp3At);
  EXPECT_EQ(found[0].count, mp3.size());
  EXPECT_EQ(found[1].offset, flacAt);
  EXPECT_EQ(found[1].count, flac.size());
}

TEST_F(CompressedScan, Mp3WithTagsIsFoundFromItsFirstTagToItsLast) {
  const std::vector<uint8_t> frames = Encoded(Codec::kMp3, 1, 32000, 1.0);
  struct Case {
    const char* name;
    bool front;
    bool back;
    std::size_t padding;  // zeros beyond the size the tag states, as some taggers leave
  };
  for (const Case& c : {Case{"id3v2", true, false, 0}, Case{"id3v1", false, true, 0},
                        Case{"both", true, true, 0}, Case{"id3v2_padded", true, false, 700}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream;
    if (c.front) Append(stream, Id3v2Tag("A title"));
    Append(stream, std::vector<uint8_t>(c.padding, 0));
    Append(stream, frames);
    if (c.back) Append(stream, Id3v1Tag("A title"));
    std::vector<uint8_t> data = TextWithMarks(5000);
    Append(data, stream);
    Append(data, RandomBytes(5000, 7));
    const std::vector<CompressedStream> found = Find(data);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, 5000u);
    EXPECT_EQ(found[0].count, stream.size());
    EXPECT_EQ(found[0].rate, 32000u);
    EXPECT_EQ(found[0].channels, 1);
    EXPECT_NEAR(found[0].Seconds(), 1.0, 0.1);
  }
}

TEST_F(CompressedScan, FlacWithAnId3TagBeforeItsMarkStartsAtTheTag) {
  std::vector<uint8_t> stream = Id3v2Tag("Tagged");
  Append(stream, Encoded(Codec::kFlac, 2, 44100, 0.5));
  std::vector<uint8_t> data = RandomBytes(10000, 61);
  Append(data, stream);
  Append(data, RandomBytes(10000, 62));
  const std::vector<CompressedStream> found = Find(data);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].codec, Codec::kFlac);
  EXPECT_EQ(found[0].offset, 10000u);
  EXPECT_EQ(found[0].count, stream.size());
}

TEST_F(CompressedScan, MarksWithoutAChainGiveNothing) {
  // Six frames are the fewest taken; five real ones in a row are not.
  const std::vector<uint8_t> mp3 = Encoded(Codec::kMp3, 2, 44100, 1.0);
  std::vector<uint8_t> fewFrames;
  {
    std::size_t at = 0;
    // The Info frame and four frames of sound, MPEG-1 layer III at 44.1 kHz.
    constexpr int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    for (int frame = 0; frame < 5 && at + 4 <= mp3.size(); ++frame) {
      const uint8_t* h = mp3.data() + at;
      ASSERT_EQ(h[0], 0xFF);
      at += static_cast<std::size_t>(144000 * kKbps[h[2] >> 4] / 44100 + ((h[2] >> 1) & 1));
    }
    fewFrames.assign(mp3.begin(), mp3.begin() + static_cast<long>(at));
  }
  const std::vector<uint8_t> vorbis = Encoded(Codec::kVorbis, 1, 22050, 0.5);
  std::vector<uint8_t> firstPageOnly;
  {
    const std::size_t length = 27 + vorbis[26] + [&] {
      std::size_t body = 0;
      for (int i = 0; i < vorbis[26]; ++i) body += vorbis[27 + static_cast<std::size_t>(i)];
      return body;
    }();
    firstPageOnly.assign(vorbis.begin(), vorbis.begin() + static_cast<long>(length));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"random", RandomWithMarks(3 << 20, 11)},
                             {"text", TextWithMarks(1 << 20)}};
  {
    std::vector<uint8_t> bytes = RandomBytes(20000, 12);
    Append(bytes, fewFrames);
    Append(bytes, RandomBytes(20000, 13));
    cases.push_back({"five_mp3_frames", bytes});
  }
  {
    std::vector<uint8_t> bytes = TextWithMarks(20000);
    Append(bytes, firstPageOnly);
    Append(bytes, RandomBytes(20000, 14));
    cases.push_back({"one_ogg_page", bytes});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Find(c.bytes).empty());
  }
}

// A sound of a few frames is taken as its Xing/Info frame counts them, with
// or without a tag before it.
TEST_F(CompressedScan, ShortMp3ThatItsInfoFrameDescribesIsFound) {
  const std::vector<uint8_t> mp3 = Encoded(Codec::kMp3, 1, 44100, 0.05);
  ASSERT_LT(mp3.size(), 6u * 418);
  // Mono MPEG-1: the Xing tag after 4 + 17 bytes, its byte count 12 bytes on.
  ASSERT_EQ(std::string(mp3.begin() + 21, mp3.begin() + 25), "Xing");
  ASSERT_EQ(mp3[28] & 3, 3);
  struct Case {
    const char* name;
    bool tagged;
    bool countsTag;  // the Info frame's byte count takes the tag in
  };
  for (const Case& c : {Case{"alone", false, false}, Case{"tagged", true, false},
                        Case{"tag_counted", true, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = c.tagged ? Id3v2Tag("Click") : std::vector<uint8_t>{};
    std::vector<uint8_t> frames = mp3;
    if (c.countsTag) {
      const auto counted = static_cast<uint32_t>(stream.size() + mp3.size());
      for (int i = 0; i < 4; ++i)
        frames[33 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(counted >> (24 - 8 * i));
    }
    Append(stream, frames);
    std::vector<uint8_t> data = RandomBytes(3000, 51);
    Append(data, stream);
    Append(data, TextWithMarks(3000));
    const std::vector<CompressedStream> found = Find(data);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, 3000u);
    EXPECT_EQ(found[0].count, stream.size());
    EXPECT_FALSE(found[0].cutOff);
  }
}

TEST_F(CompressedScan, DamagedPageEndsTheStreamBeforeIt) {
  std::vector<uint8_t> stream = Encoded(Codec::kVorbis, 2, 44100, 2.0);
  std::vector<uint8_t> data = RandomBytes(4096, 21);
  const std::size_t start = data.size();
  const std::size_t damaged = start + stream.size() * 3 / 4;
  Append(data, stream);
  Append(data, RandomBytes(4096, 22));
  data[damaged] ^= 0x10;
  const std::vector<CompressedStream> found = Find(data);
  ASSERT_GE(found.size(), 1u);
  EXPECT_EQ(found[0].offset, start);
  EXPECT_LE(found[0].offset + found[0].count, damaged);
  EXPECT_GT(found[0].count, stream.size() / 2);
  EXPECT_TRUE(found[0].cutOff);
}

// Streams with bytes changed at random, and cut anywhere: whatever is found
// lies inside the data, in order, none overlapping (and under the address
// sanitizer, nothing is read outside it).
TEST_F(CompressedScan, DamagedStreamsGiveOnlyRegionsInsideTheData) {
  std::mt19937 random(77);
  for (const Codec codec : {Codec::kVorbis, Codec::kOpus, Codec::kFlac, Codec::kMp3}) {
    SCOPED_TRACE(CodecInfo(codec).name);
    const std::vector<uint8_t> stream =
        Encoded(codec, 2, codec == Codec::kOpus ? 48000 : 44100, 0.3);
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> data = stream;
      for (int k = 0; k < 1 + round % 8; ++k) {
        data[random() % data.size()] = static_cast<uint8_t>(random());
      }
      data.resize(data.size() - random() % (data.size() / 2));
      uint64_t last = 0;
      for (const CompressedStream& found : Find(data)) {
        EXPECT_GE(found.offset, last);
        EXPECT_GT(found.count, 0u);
        EXPECT_LE(found.offset + found.count, data.size());
        last = found.offset + found.count;
      }
    }
  }
}

TEST_F(CompressedScan, SamplesAreLookedForBesideTheStreamsOnly) {
  // A sound of 16-bit samples, then an Ogg stream, between random bytes.
  std::vector<double> tone(64000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    tone[i] = 0.5 * (0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3 * t)) *
              std::sin(2 * std::numbers::pi * (150 + 20 * std::sin(t)) * t);
  }
  std::vector<uint8_t> data = RandomBytes(50000, 31);
  const uint64_t pcmAt = data.size();
  Append(data, EncodeSamples(tone, SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle}));
  const uint64_t pcmEnd = data.size();
  Append(data, RandomBytes(30000, 32));
  const uint64_t streamAt = data.size();
  const std::vector<uint8_t> stream = Encoded(Codec::kVorbis, 1, 44100, 3.0);
  Append(data, stream);
  Append(data, RandomBytes(50000, 33));

  SoundScanRequest request;
  request.length = data.size();
  uint64_t lastDone = 0;
  bool ended = false;
  const std::vector<SoundRegion> regions = ScanForSounds(
      request, MemoryReader(data), std::stop_token{}, [&](uint64_t done, uint64_t total) {
        EXPECT_GE(done, lastDone);
        EXPECT_EQ(total, data.size());
        lastDone = done;
        ended = done == total;
      });
  EXPECT_TRUE(ended);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_FALSE(regions[0].stream);
  EXPECT_LE(regions[0].offset, pcmAt + 4096);
  EXPECT_GE(regions[0].offset + regions[0].count, pcmEnd - 4096);
  EXPECT_LE(regions[0].offset + regions[0].count, streamAt);
  ASSERT_TRUE(regions[1].stream);
  EXPECT_EQ(regions[1].offset, streamAt);
  EXPECT_EQ(regions[1].count, stream.size());
  EXPECT_EQ(regions[1].stream->codec, Codec::kVorbis);
  EXPECT_EQ(regions[1].reading.channels, 1);
}

}  // namespace
