#include "analysis/stated_regions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/header_fixtures.h"
#include "support/memory_reader.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"

namespace {

std::vector<SoundRegion> Scan(const std::vector<uint8_t>& data) {
  SoundScanRequest request;
  request.length = data.size();
  return ScanForSounds(request, MemoryReader(data), std::stop_token{});
}

std::vector<uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> Text(std::size_t size) {
  const std::string words = "Level one: the door opens when every switch is down. ";
  std::vector<uint8_t> text;
  while (text.size() < size) text.insert(text.end(), words.begin(), words.end());
  text.resize(size);
  return text;
}

// A voice of `frames` frames in the layout, as many channels as asked.
std::vector<uint8_t> Voice(const SampleLayout& layout, int channels, std::size_t frames,
                           unsigned seed) {
  std::vector<double> values;
  std::vector<float> left = VoicedSpeech(16000, 120 + seed * 7, 1.0, seed);
  std::vector<float> right = VoicedSpeech(16000, 180 + seed * 5, 1.0, seed + 50);
  for (std::size_t i = 0; i < frames; ++i) {
    values.push_back(0.6 * left[i % left.size()]);
    if (channels == 2) values.push_back(0.6 * right[i % right.size()]);
  }
  return EncodeSamples(values, layout);
}

void Add(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

const SoundRegion* RegionAt(const std::vector<SoundRegion>& regions, uint64_t offset) {
  for (const SoundRegion& r : regions) {
    if (r.offset == offset) return &r;
  }
  return nullptr;
}

struct KindCase {
  const char* label;
  HeaderFixtureKind kind;
  SampleLayout layout;
  int channels;
  uint32_t rate;
  const char* name;
};

constexpr SampleLayout kS16Le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
constexpr SampleLayout kS16Be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
constexpr SampleLayout kU8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
constexpr SampleLayout kS8{SampleEncoding::kSigned, 8, ByteOrder::kLittle};
constexpr SampleLayout kF32Be{SampleEncoding::kFloat, 32, ByteOrder::kBig};
constexpr SampleLayout kMuLaw{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
constexpr SampleLayout kALaw{SampleEncoding::kALaw, 8, ByteOrder::kLittle};

const KindCase kKinds[] = {
    {"Wave", HeaderFixtureKind::kWave, kS16Le, 1, 44100, "door slam"},
    {"WaveStereo8", HeaderFixtureKind::kWave, kU8, 2, 11025, ""},
    {"WaveALaw", HeaderFixtureKind::kWave, kALaw, 1, 8000, ""},
    {"WaveExtensible", HeaderFixtureKind::kWaveExtensible, kS16Le, 2, 48000, ""},
    {"Rifx", HeaderFixtureKind::kRifx, kS16Be, 1, 22050, ""},
    {"Rf64", HeaderFixtureKind::kRf64, kS16Le, 1, 44100, ""},
    {"Aiff", HeaderFixtureKind::kAiff, kS16Be, 2, 22050, "bell"},
    {"AifcFloat", HeaderFixtureKind::kAifc, kF32Be, 1, 32000, ""},
    {"AifcMuLaw", HeaderFixtureKind::kAifc, kMuLaw, 1, 8000, ""},
    {"Snd", HeaderFixtureKind::kSnd, kMuLaw, 1, 8000, "greeting"},
    {"Voc", HeaderFixtureKind::kVoc, kU8, 1, 10000, ""},
    {"Svx", HeaderFixtureKind::kSvx, kS8, 1, 8363, "laser"},
    {"SoundFont", HeaderFixtureKind::kSoundFont, kS16Le, 1, 32000, "Piano C4"},
    {"GusPatch", HeaderFixtureKind::kGusPatch, kS16Le, 1, 44100, "snare"},
};

class StatedRegionsTest : public testing::TestWithParam<KindCase> {};

// The header's sound between fillers: one region, exactly as stated, and
// nothing heard inside the file besides.
TEST_P(StatedRegionsTest, AHeadersSoundIsItsRegionExactly) {
  const KindCase& c = GetParam();
  const std::vector<uint8_t> samples = Voice(c.layout, c.channels, 12000, 3);
  const BuiltFile file =
      BuildHeaderFile(c.kind, {FixtureSound{c.layout, c.channels, c.rate, c.name, samples}});
  std::vector<uint8_t> data = RandomBytes(30011, 1);
  const uint64_t at = data.size();
  Add(data, file.bytes);
  Add(data, Text(20000));

  const std::vector<SoundRegion> regions = Scan(data);
  const SoundRegion* region = RegionAt(regions, at + file.dataAt[0]);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->count, samples.size());
  EXPECT_EQ(region->reading.layout, c.layout);
  EXPECT_EQ(region->reading.channels, c.channels);
  EXPECT_EQ(region->reading.score, 1.0);
  EXPECT_EQ(region->source, RegionSource::kHeader);
  EXPECT_EQ(region->statedRate, c.rate);
  EXPECT_EQ(region->name, c.name);
  for (const SoundRegion& r : regions) {
    if (&r == region) continue;
    EXPECT_FALSE(r.offset < at + file.bytes.size() && r.offset + r.count > at)
        << "a region heard inside the file at " << r.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, StatedRegionsTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.label);
                         });

// A header is not trusted further than its bytes: samples that do not
// sound in the stated reading, or a stated length past the end, leave the
// sound to be heard as it is.
TEST(StatedRegions, AHeaderTheBytesDoNotBearOutIsNotTaken) {
  const std::vector<uint8_t> bigEndian = Voice(kS16Be, 1, 20000, 5);
  struct Row {
    const char* label;
    bool truncated;
  };
  for (const Row row : {Row{"the other byte order", false}, Row{"a length past the end", true}}) {
    SCOPED_TRACE(row.label);
    BuiltFile file = BuildHeaderFile(HeaderFixtureKind::kWave,
                                     {FixtureSound{kS16Le, 1, 44100, "wrong", bigEndian}});
    if (row.truncated) {
      // The samples now do sound as stated, but the file stops short.
      file = BuildHeaderFile(HeaderFixtureKind::kWave,
                             {FixtureSound{kS16Be, 1, 44100, "short", Voice(kS16Le, 1, 20000, 5)}});
      file.bytes.resize(file.bytes.size() - 1000);
    }
    std::vector<uint8_t> data = RandomBytes(20000, 2);
    Add(data, file.bytes);
    if (!row.truncated) Add(data, RandomBytes(20000, 3));
    const std::vector<SoundRegion> regions = Scan(data);
    for (const SoundRegion& r : regions) EXPECT_EQ(r.source, RegionSource::kSound) << r.offset;
    ASSERT_FALSE(regions.empty());
    EXPECT_EQ(regions.front().statedRate, 0u);
  }
}

// A short, quiet sound in a WAV file, which the guesser is unsure of in
// any reading: no other reading sounds better than the stated one, so the
// header's region stands.
TEST(StatedRegions, AShortQuietSoundIsTakenAsItsHeaderStates) {
  struct Row {
    const char* label;
    SampleLayout layout;
    double level;
    std::size_t frames;
  };
  for (const Row row : {Row{"8-bit, 4,000 samples", kU8, 0.015, 4000},
                        Row{"16-bit, 2,500 samples", kS16Le, 0.004, 2500}}) {
    SCOPED_TRACE(row.label);
    const std::vector<float> voice = VoicedSpeech(8000, 150, 1.0, 12);
    std::vector<double> values;
    for (std::size_t i = 0; i < row.frames; ++i) values.push_back(row.level * voice[i]);
    const std::vector<uint8_t> samples = EncodeSamples(values, row.layout);
    const BuiltFile file =
        BuildHeaderFile(HeaderFixtureKind::kWave, {FixtureSound{row.layout, 1, 8000, "", samples}});
    std::vector<uint8_t> data = RandomBytes(20000, 40);
    const uint64_t at = data.size();
    Add(data, file.bytes);
    Add(data, Text(20000));
    const std::vector<SoundRegion> regions = Scan(data);
    const SoundRegion* region = RegionAt(regions, at + file.dataAt[0]);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->count, samples.size());
    EXPECT_EQ(region->source, RegionSource::kHeader);
    EXPECT_EQ(region->statedRate, 8000u);
  }
}

// A WAV header over bytes that sound in no reading (random bytes, text)
// gives no region of its own.
TEST(StatedRegions, AHeaderOverBytesThatAreNoSoundIsNotTaken) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    const SampleLayout layout = seed % 2 == 0 ? kU8 : kS16Le;
    const std::vector<uint8_t> noise = seed < 4 ? RandomBytes(8000, 50 + seed) : Text(8000);
    const BuiltFile file =
        BuildHeaderFile(HeaderFixtureKind::kWave, {FixtureSound{layout, 1, 8000, "", noise}});
    std::vector<uint8_t> data = RandomBytes(20000, 60 + seed);
    Add(data, file.bytes);
    Add(data, RandomBytes(20000, 70 + seed));
    for (const SoundRegion& r : Scan(data)) EXPECT_NE(r.source, RegionSource::kHeader) << r.offset;
  }
}

// Three effects each behind an 8-byte header of a format code, the rate as
// a 16-bit number and the frame count as a 32-bit number, end to end, then
// a fourth after a stretch of random bytes.
TEST(StatedRegions, SoundsBehindABareRateAndLengthHeaderTakeItsStartLengthAndRate) {
  const uint16_t rates[] = {22050, 11025, 22050, 8000};
  const std::size_t frames[] = {9000, 14000, 7000, 12000};
  std::vector<uint8_t> data = RandomBytes(10000, 4);
  std::vector<uint64_t> starts;
  for (int i = 0; i < 4; ++i) {
    if (i == 3) Add(data, RandomBytes(6000, 9));
    const uint32_t count = static_cast<uint32_t>(frames[i]);
    const uint8_t header[8] = {1,
                               0,
                               static_cast<uint8_t>(rates[i]),
                               static_cast<uint8_t>(rates[i] >> 8),
                               static_cast<uint8_t>(count),
                               static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16),
                               static_cast<uint8_t>(count >> 24)};
    data.insert(data.end(), header, header + 8);
    starts.push_back(data.size());
    Add(data, Voice(kS16Le, 1, frames[i], 10 + static_cast<unsigned>(i)));
  }
  Add(data, RandomBytes(10000, 5));

  const std::vector<SoundRegion> regions = Scan(data);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const SoundRegion* region = RegionAt(regions, starts[static_cast<std::size_t>(i)]);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->count, 2 * frames[i]);
    EXPECT_EQ(region->reading.layout, kS16Le);
    EXPECT_EQ(region->statedRate, rates[i]);
    EXPECT_EQ(region->source, RegionSource::kHeader);
  }
  EXPECT_EQ(regions.size(), 4u);
}

// A bare header whose length field comes first and is the very first thing
// in the range: the frame count as a 32-bit number, then the rate; with a
// format code before them; and at the start of a range that begins inside
// a file.
TEST(StatedRegions, ABareHeaderAtTheStartOfTheRangeIsTaken) {
  struct Row {
    const char* label;
    std::size_t before;  // random bytes before the range
    bool code;           // a 16-bit format code first
  };
  const uint32_t frames = 11000;
  for (const Row row : {Row{"at the file's start", 0, false}, Row{"after a format code", 0, true},
                        Row{"at a range's start inside the file", 5000, false}}) {
    SCOPED_TRACE(row.label);
    std::vector<uint8_t> data = RandomBytes(row.before, 30);
    if (row.code) Add(data, {3, 0});
    Add(data, {static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8), 0, 0});
    Add(data, {0x22, 0x56, 0, 0});  // 22,050 Hz
    const uint64_t at = data.size();
    Add(data, Voice(kS16Le, 1, frames, 31));
    Add(data, RandomBytes(10000, 32));
    SoundScanRequest request;
    request.begin = row.before;
    request.length = data.size() - row.before;
    const std::vector<SoundRegion> regions =
        ScanForSounds(request, MemoryReader(data), std::stop_token{});
    const SoundRegion* region = RegionAt(regions, at);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->count, 2 * frames);
    EXPECT_EQ(region->statedRate, 22050u);
    EXPECT_EQ(region->source, RegionSource::kHeader);
  }
}

// A bare header right after a file a header described: the sound before it
// is the file's, which does not make the bare header part of a sound.
TEST(StatedRegions, ABareHeaderRightAfterAWaveFileIsTaken) {
  const BuiltFile wave = BuildHeaderFile(
      HeaderFixtureKind::kWave, {FixtureSound{kS16Le, 1, 16000, "", Voice(kS16Le, 1, 9000, 7)}});
  std::vector<uint8_t> data = RandomBytes(10000, 6);
  Add(data, wave.bytes);
  const uint8_t header[8] = {2, 0, 0x22, 0x56, 0x40, 0x1F, 0, 0};  // 22,050 Hz, 8,000 frames
  data.insert(data.end(), header, header + 8);
  const uint64_t at = data.size();
  Add(data, Voice(kS16Le, 1, 8000, 8));
  Add(data, RandomBytes(10000, 7));
  const std::vector<SoundRegion> regions = Scan(data);
  const SoundRegion* region = RegionAt(regions, at);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->count, 16000u);
  EXPECT_EQ(region->statedRate, 22050u);
  EXPECT_EQ(region->source, RegionSource::kHeader);
}

// A bare header's count of samples that is no whole number of the frames
// heard (two channels heard) states one channel.
TEST(StatedRegions, ABareHeadersOddSampleCountStatesOneChannel) {
  std::vector<uint8_t> samples = Voice(kS16Le, 2, 9000, 9);
  samples.push_back(0x10);
  samples.push_back(0x00);  // one sample more: 18,001
  std::vector<uint8_t> data = RandomBytes(10000, 8);
  const uint8_t header[8] = {1, 0, 0x80, 0x3E, 0x51, 0x46, 0, 0};  // 16,000 Hz, 18,001
  data.insert(data.end(), header, header + 8);
  const uint64_t at = data.size();
  Add(data, samples);
  Add(data, RandomBytes(10000, 9));
  const std::vector<SoundRegion> regions = Scan(data);
  const SoundRegion* region = RegionAt(regions, at);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->count, samples.size());
  EXPECT_EQ(region->reading.channels, 1);
  EXPECT_EQ(region->statedRate, 16000u);
}

// A sound with no header before it has no rate stated: chance numbers in
// the bytes before a sound, or in a tone whose peaks are a standard rate
// and recur, do not make one.
TEST(StatedRegions, ASoundWithNoHeaderHasNoStatedRate) {
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::vector<uint8_t> data = RandomBytes(5000 + seed * 13, 20 + seed);
    if (seed < 8) {
      Add(data, Voice(kS16Le, 1, 6000 + seed * 500, seed));
    } else {
      if (seed == 9) data.clear();
      Add(data, BigEndianStereoTone(1, 22050, 44100));
    }
    Add(data, RandomBytes(5000, 40 + seed));
    for (const SoundRegion& r : Scan(data)) {
      EXPECT_EQ(r.source, RegionSource::kSound) << seed;
      EXPECT_EQ(r.statedRate, 0u) << seed;
    }
  }
}

}  // namespace
