#include "source/stated_sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "source/iff_sound_parser.h"
#include "support/header_fixtures.h"
#include "support/memory_reader.h"

namespace {

// Bytes that hold no mark: what lies around a file in an archive.
std::vector<uint8_t> Filler(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 61 + 64);
  return bytes;
}

std::vector<uint8_t> Samples(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

// Every file found by its marks in data.
std::vector<StatedFile> FilesIn(const std::vector<uint8_t>& data) {
  std::vector<StatedFile> files;
  const ByteReader read = MemoryReader(data);
  for (uint64_t mark : FindHeaderMarks(data.data(), data.size(), 0)) {
    if (auto file = ParseSoundHeader(read, mark, data.size())) files.push_back(*file);
  }
  return files;
}

struct HeaderCase {
  const char* label;
  HeaderFixtureKind kind;
  SampleLayout layout;
  int channels;
  uint32_t rate;
  const char* name;  // as stated; "" where the kind states none here
};

constexpr SampleLayout kS16Le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
constexpr SampleLayout kS16Be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
constexpr SampleLayout kS24Le{SampleEncoding::kSigned, 24, ByteOrder::kLittle};
constexpr SampleLayout kU8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
constexpr SampleLayout kS8{SampleEncoding::kSigned, 8, ByteOrder::kLittle};
constexpr SampleLayout kF32Le{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
constexpr SampleLayout kF32Be{SampleEncoding::kFloat, 32, ByteOrder::kBig};
constexpr SampleLayout kMuLaw{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
constexpr SampleLayout kALaw{SampleEncoding::kALaw, 8, ByteOrder::kLittle};

class StatedSoundTest : public testing::TestWithParam<HeaderCase> {};

const HeaderCase kCases[] = {
    {"WavePcm16", HeaderFixtureKind::kWave, kS16Le, 1, 44100, "door slam"},
    {"WaveUnsigned8Stereo", HeaderFixtureKind::kWave, kU8, 2, 11025, ""},
    {"WaveFloat", HeaderFixtureKind::kWave, kF32Le, 1, 48000, ""},
    {"WaveMuLaw", HeaderFixtureKind::kWave, kMuLaw, 1, 8000, "prompt"},
    {"WaveALaw", HeaderFixtureKind::kWave, kALaw, 1, 8000, ""},
    {"WaveExtensible24", HeaderFixtureKind::kWaveExtensible, kS24Le, 2, 96000, ""},
    {"Rifx", HeaderFixtureKind::kRifx, kS16Be, 1, 22050, ""},
    {"Rf64", HeaderFixtureKind::kRf64, kS16Le, 2, 44100, ""},
    {"Aiff", HeaderFixtureKind::kAiff, kS16Be, 1, 22050, "bell"},
    {"Aiff8", HeaderFixtureKind::kAiff, kS8, 1, 11025, ""},
    {"AifcSowt", HeaderFixtureKind::kAifc, kS16Le, 2, 44100, ""},
    {"AifcFloat", HeaderFixtureKind::kAifc, kF32Be, 1, 32000, ""},
    {"AifcMuLaw", HeaderFixtureKind::kAifc, kMuLaw, 1, 8000, ""},
    {"AifcALaw", HeaderFixtureKind::kAifc, kALaw, 1, 8000, ""},
    {"Snd", HeaderFixtureKind::kSnd, kS16Be, 1, 16000, "greeting"},
    {"SndMuLaw", HeaderFixtureKind::kSnd, kMuLaw, 1, 8000, ""},
    {"Voc8", HeaderFixtureKind::kVoc, kU8, 1, 10000, ""},
    {"Voc16", HeaderFixtureKind::kVoc, kS16Le, 1, 22050, ""},
    // An old block's divisor comes out at 22,222 Hz: the rate it stands for.
    {"Voc8At22050", HeaderFixtureKind::kVoc, kU8, 1, 22050, ""},
    {"Svx", HeaderFixtureKind::kSvx, kS8, 1, 8363, "laser"},
    {"SoundFont", HeaderFixtureKind::kSoundFont, kS16Le, 1, 32000, "Piano C4"},
    {"GusPatch16", HeaderFixtureKind::kGusPatch, kS16Le, 1, 44100, "snare"},
    {"GusPatch8Unsigned", HeaderFixtureKind::kGusPatch, kU8, 1, 22050, "hat"},
};

FixtureSound SoundOf(const HeaderCase& c, std::size_t bytes = 6000) {
  return FixtureSound{c.layout, c.channels, c.rate, c.name, Samples(bytes)};
}

TEST_P(StatedSoundTest, GivesTheExactRegionReadingRateAndName) {
  const HeaderCase& c = GetParam();
  const BuiltFile file = BuildHeaderFile(c.kind, {SoundOf(c)});
  std::vector<uint8_t> data = Filler(1001, 3);
  const uint64_t at = data.size();
  data.insert(data.end(), file.bytes.begin(), file.bytes.end());
  const std::vector<uint8_t> after = Filler(777, 9);
  data.insert(data.end(), after.begin(), after.end());

  const std::vector<StatedFile> files = FilesIn(data);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].at, at);
  EXPECT_EQ(files[0].end, at + file.bytes.size());
  ASSERT_EQ(files[0].sounds.size(), 1u);
  const StatedSound& sound = files[0].sounds[0];
  EXPECT_EQ(sound.offset, at + file.dataAt[0]);
  EXPECT_EQ(sound.count, 6000u);
  EXPECT_EQ(sound.layout, c.layout);
  EXPECT_EQ(sound.channels, c.channels);
  EXPECT_EQ(sound.rate, c.rate);
  EXPECT_EQ(sound.name, c.name);
}

TEST_P(StatedSoundTest, RefusesAHeaderWhoseSizesRunPastTheBytes) {
  const HeaderCase& c = GetParam();
  const BuiltFile file = BuildHeaderFile(c.kind, {SoundOf(c)});
  std::vector<uint8_t> data = Filler(500, 1);
  // The file cut inside its samples: its header states more than is there.
  data.insert(data.end(), file.bytes.begin(),
              file.bytes.begin() + static_cast<std::ptrdiff_t>(file.dataAt[0] + 3000));
  EXPECT_TRUE(FilesIn(data).empty());
}

// Damaged headers: whatever a header's bytes say, what comes out lies
// inside the bytes it was read from.
TEST_P(StatedSoundTest, DamagedHeadersStateNothingPastTheBytes) {
  const HeaderCase& c = GetParam();
  const BuiltFile file = BuildHeaderFile(c.kind, {SoundOf(c, 600)});
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> data = file.bytes;
    const std::size_t header = file.dataAt[0];
    for (int k = 0; k < 3; ++k) {
      data[random() % header] = static_cast<uint8_t>(random());
    }
    if (round % 3 == 0) data.resize(random() % data.size());
    for (const StatedFile& f : FilesIn(data)) {
      EXPECT_LE(f.end, data.size());
      for (const StatedSound& sound : f.sounds) {
        EXPECT_LE(sound.offset, data.size());
        EXPECT_LE(sound.count, data.size() - std::min<uint64_t>(sound.offset, data.size()));
        EXPECT_EQ(sound.count % static_cast<uint64_t>(sound.layout.bytes() * sound.channels), 0u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, StatedSoundTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(StatedSound, EverySampleOfABankAndEveryBlockOfAVoiceFileIsASoundOfItsOwn) {
  for (const HeaderFixtureKind kind :
       {HeaderFixtureKind::kSoundFont, HeaderFixtureKind::kVoc, HeaderFixtureKind::kGusPatch}) {
    const std::vector<FixtureSound> sounds{
        FixtureSound{kS16Le, 1, 22050, "kick", Samples(4000)},
        FixtureSound{kS16Le, 1, 44100, "tom", Samples(2400)},
    };
    const BuiltFile file = BuildHeaderFile(kind, sounds);
    const std::vector<StatedFile> files = FilesIn(file.bytes);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].sounds.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(files[0].sounds[i].offset, file.dataAt[i]);
      EXPECT_EQ(files[0].sounds[i].count, sounds[i].samples.size());
      EXPECT_EQ(files[0].sounds[i].rate, sounds[i].rate);
      if (kind != HeaderFixtureKind::kVoc) {
        EXPECT_EQ(files[0].sounds[i].name, sounds[i].name);
      }
    }
  }
}

TEST(StatedSound, ABankSampleThatRunsPastItsSampleChunkIsLeftOut) {
  const std::vector<FixtureSound> sounds{FixtureSound{kS16Le, 1, 22050, "ok", Samples(4000)},
                                         FixtureSound{kS16Le, 1, 22050, "bad", Samples(4000)}};
  BuiltFile file = BuildHeaderFile(HeaderFixtureKind::kSoundFont, sounds);
  // The second record's end, in sample points, moved far past the chunk.
  const std::string tag = "bad";
  const auto record = std::search(file.bytes.begin(), file.bytes.end(), tag.begin(), tag.end());
  ASSERT_NE(record, file.bytes.end());
  record[24 + 3] = 0x40;
  const std::vector<StatedFile> files = FilesIn(file.bytes);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].sounds.size(), 1u);
  EXPECT_EQ(files[0].sounds[0].name, "ok");
}

TEST(StatedSound, AVoiceFileWithoutItsTerminatorEndsWhereTheNextFileStarts) {
  BuiltFile voice =
      BuildHeaderFile(HeaderFixtureKind::kVoc, {FixtureSound{kU8, 1, 11025, "", Samples(3000)}});
  voice.bytes.pop_back();  // the terminator
  const BuiltFile wave =
      BuildHeaderFile(HeaderFixtureKind::kWave, {FixtureSound{kS16Le, 1, 8000, "", Samples(2000)}});
  std::vector<uint8_t> data = voice.bytes;
  data.insert(data.end(), wave.bytes.begin(), wave.bytes.end());
  const std::vector<StatedFile> files = FilesIn(data);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].end, voice.bytes.size());
  EXPECT_EQ(files[0].sounds.at(0).count, 3000u);
  EXPECT_EQ(files[1].at, voice.bytes.size());
}

// A new sound block whose size is stated 8 bytes short (its 12 bytes of
// fields counted as 4): the samples run on to the terminator, the next
// block or the end of the bytes, and are the sound's whole. A size stated
// right before bytes that are no block is kept as it is.
TEST(StatedSound, AVoiceBlockStatedEightBytesShortHoldsItsWholeSamples) {
  struct Row {
    const char* label;
    bool shortBy8;
    const char* after;  // "terminator", "block", "last block", "end" or "filler"
    std::size_t firstCount;
  };
  // 4,002 samples: the byte 8 before their end is no block type.
  const std::size_t kSize = 4002;
  const Row rows[] = {
      {"short, then the terminator", true, "terminator", kSize},
      {"short, then another block", true, "block", kSize},
      {"short, then another block that ends the bytes", true, "last block", kSize},
      {"short, at the end of the bytes", true, "end", kSize},
      {"short, then bytes that are no block", true, "filler", kSize - 8},
      {"exact, then bytes that are no block", false, "filler", kSize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string after = row.after;
    std::vector<FixtureSound> sounds{FixtureSound{kS16Le, 1, 22050, "", Samples(kSize)}};
    const bool block = after == "block" || after == "last block";
    if (block) sounds.push_back(FixtureSound{kS16Le, 1, 11025, "", Samples(2000)});
    BuiltFile file = BuildHeaderFile(HeaderFixtureKind::kVoc, sounds);
    if (row.shortBy8) file.bytes[file.dataAt[0] - 15] -= 8;  // low byte of the 24-bit size
    if (after == "end" || after == "filler" || after == "last block") {
      file.bytes.pop_back();  // the terminator
    }
    std::vector<uint8_t> data = file.bytes;
    if (after == "filler") {
      const std::vector<uint8_t> filler = Filler(3000, 5);
      data.insert(data.end(), filler.begin(), filler.end());
    }
    const std::vector<StatedFile> files = FilesIn(data);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_FALSE(files[0].sounds.empty());
    EXPECT_EQ(files[0].sounds[0].offset, file.dataAt[0]);
    EXPECT_EQ(files[0].sounds[0].count, row.firstCount);
    if (block) {
      ASSERT_EQ(files[0].sounds.size(), 2u);
      EXPECT_EQ(files[0].sounds[1].offset, file.dataAt[1]);
      EXPECT_EQ(files[0].sounds[1].rate, 11025u);
    }
  }
}

TEST(StatedSound, AHostileNameKeepsOnlyPrintableText) {
  const std::string hostile = "\x1b[2J../../x\n\x07";
  const BuiltFile file = BuildHeaderFile(HeaderFixtureKind::kWave,
                                         {FixtureSound{kS16Le, 1, 8000, hostile, Samples(1000)}});
  const std::vector<StatedFile> files = FilesIn(file.bytes);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].sounds[0].name, "[2J../../x");
}

TEST(StatedSound, ExtendedRatesReadBackWhole) {
  for (const double rate : {8000.0, 11025.0, 22050.0, 44100.0, 96000.0, 8363.0}) {
    uint8_t field[10] = {};
    PutExtended(field, rate);
    EXPECT_EQ(ExtendedToRate(field), static_cast<uint32_t>(rate));
  }
  uint8_t negative[10] = {};
  PutExtended(negative, 44100);
  negative[0] |= 0x80;
  EXPECT_EQ(ExtendedToRate(negative), 0u);
}

}  // namespace
