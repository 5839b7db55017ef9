#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/range_guess.h"
#include "analysis/sound_scan.h"
#include "support/memory_reader.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"

namespace {

std::vector<uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// 32-bit numbers counting up by a step, as an offset table holds them.
std::vector<uint8_t> AscendingTable(std::size_t bytes, uint32_t step) {
  std::vector<uint8_t> table;
  for (uint32_t v = 0x1000; table.size() < bytes; v += step) {
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  table.resize(bytes);
  return table;
}

// A gray picture that brightens smoothly along each row and down the rows.
std::vector<uint8_t> Gradient(std::size_t width, std::size_t height) {
  std::vector<uint8_t> pixels;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      pixels.push_back(static_cast<uint8_t>((x * 255 / width + y) % 256));
    }
  }
  return pixels;
}

constexpr SampleLayout kS16Le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
constexpr uint64_t kEdge = 1024;

struct Between {
  const char* label;
  std::vector<uint8_t> bytes;
  uint32_t statedRate = 0;  // of the second sound
  // Before the first sound: a header of the same design as `bytes`.
  std::vector<uint8_t> before = {};
};

// Two voices of one reading with other bytes between them are two sounds,
// however short those bytes (eight, where they are a header whose design
// the first sound's header shows).
TEST(SoundSplit, TwoSoundsOfOneReadingWithOtherBytesBetweenAreTwoRegions) {
  const std::vector<Between> cases{
      {"a table of ascending numbers", AscendingTable(4784, 37)},
      {"a gradient picture", Gradient(64, 48)},
      // Bare headers of both: a format code, 8,000 Hz, 12,000 frames.
      {"eight bytes of a header",
       {1, 0, 0x40, 0x1F, 0xE0, 0x2E, 0, 0},
       8000,
       {1, 0, 0x40, 0x1F, 0xE0, 0x2E, 0, 0}},
  };
  for (const Between& between : cases) {
    SCOPED_TRACE(between.label);
    std::vector<uint8_t> data = RandomBytes(20000, 1);
    data.insert(data.end(), between.before.begin(), between.before.end());
    const std::vector<uint8_t> first = VoiceS16At8k(12000, 1);
    const std::vector<uint8_t> second = VoiceS16At8k(12000, 2);
    const uint64_t firstAt = data.size();
    data.insert(data.end(), first.begin(), first.end());
    data.insert(data.end(), between.bytes.begin(), between.bytes.end());
    const uint64_t secondAt = data.size();
    data.insert(data.end(), second.begin(), second.end());
    const std::vector<uint8_t> after = RandomBytes(20000, 2);
    data.insert(data.end(), after.begin(), after.end());

    SoundScanRequest request;
    request.length = data.size();
    const std::vector<SoundRegion> regions =
        ScanForSounds(request, MemoryReader(data), std::stop_token{});
    ASSERT_EQ(regions.size(), 2u);
    const uint64_t starts[] = {firstAt, secondAt};
    const uint64_t ends[] = {firstAt + first.size(), secondAt + second.size()};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(regions[i].reading.layout, kS16Le);
      EXPECT_EQ(regions[i].reading.channels, 1);
      EXPECT_LE(std::max(regions[i].offset, starts[i]) - std::min(regions[i].offset, starts[i]),
                kEdge);
      const uint64_t end = regions[i].offset + regions[i].count;
      EXPECT_LE(std::max(end, ends[i]) - std::min(end, ends[i]), kEdge);
    }
    EXPECT_EQ(regions[1].statedRate, between.statedRate);
    // A guess over a region listed says its reading.
    for (const SoundRegion& region : regions) {
      const RangeGuess guess = GuessRange(MemoryReader(data), region.offset, region.count, 3);
      ASSERT_FALSE(guess.guesses.empty());
      EXPECT_EQ(guess.guesses.front().layout, kS16Le);
      EXPECT_EQ(guess.guesses.front().channels, 1);
      EXPECT_GE(guess.guesses.front().score, kLikelyAudio);
    }
  }
}

// A voice at 8,000 Hz, `seconds` long, at a level.
std::vector<double> VoiceValues(double seconds, unsigned seed, double level) {
  const std::vector<float> v = VoicedSpeech(8000, 110 + 20 * seed, seconds, seed);
  std::vector<double> values(v.begin(), v.end());
  for (double& x : values) x *= level;
  return values;
}

// Plucked notes, louder than the voices and far duller.
std::vector<double> Tune(double seconds) {
  std::vector<double> values = PluckedTune(8000, seconds);
  for (double& x : values) x *= 2;
  return values;
}

struct EndToEnd {
  const char* label;
  std::vector<std::vector<double>> sounds;  // laid end to end, one reading
  // Where each region starts and ends, in frames from the first sound's
  // start: the sounds' own joins, less any silence at their ends.
  std::vector<std::pair<std::size_t, std::size_t>> regions;
};

std::vector<double> FadedOut(std::vector<double> values, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    values[values.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(frames);
  }
  return values;
}

std::vector<double> Joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two sounds of one reading with no bytes between them are two regions
// where the sound stops and another, of a tone far from it, starts (after a
// fade or a gap); a recording that pauses and goes on in its own tone, or
// that fades out and comes back in it, is one.
TEST(SoundSplit, SoundsOfOneReadingEndToEndSplitWhereTheToneChanges) {
  const std::vector<double> voice = VoiceValues(2.0, 1, 0.8);
  const std::vector<double> tune = Tune(1.5);
  const std::vector<double> gap(2400, 0.0);
  const std::vector<EndToEnd> cases{
      {"a voice fading out, then a tune",
       {FadedOut(voice, 1600), tune},
       {{0, 16000}, {16000, 28000}}},
      {"a voice fading out into a gap, then a tune",
       {Joined(FadedOut(voice, 1600), gap), tune},
       {{0, 16000}, {18400, 30400}}},
      {"a voice, a gap, then a tune", {Joined(voice, gap), tune}, {{0, 16000}, {18400, 30400}}},
      {"a voice that pauses and goes on", {VoiceValues(4.0, 2, 0.8)}, {{0, 32000}}},
      {"a voice that fades out and back in",
       {FadedOut(VoiceValues(2.0, 3, 0.8), 1600), VoiceValues(2.0, 3, 0.8)},
       {{0, 32000}}},
  };
  for (const EndToEnd& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> data = RandomBytes(20000, 3);
    const uint64_t start = data.size();
    std::vector<double> all;
    for (const std::vector<double>& sound : c.sounds)
      all.insert(all.end(), sound.begin(), sound.end());
    const std::vector<uint8_t> samples = EncodeSamples(all, kS16Le);
    data.insert(data.end(), samples.begin(), samples.end());
    const std::vector<uint8_t> after = RandomBytes(20000, 4);
    data.insert(data.end(), after.begin(), after.end());

    SoundScanRequest request;
    request.length = data.size();
    const std::vector<SoundRegion> regions =
        ScanForSounds(request, MemoryReader(data), std::stop_token{});
    ASSERT_EQ(regions.size(), c.regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(regions[i].reading.layout, kS16Le);
      EXPECT_EQ(regions[i].reading.channels, 1);
      const uint64_t begin = start + 2 * c.regions[i].first;
      EXPECT_LE(std::max(regions[i].offset, begin) - std::min(regions[i].offset, begin), kEdge);
      const uint64_t end = regions[i].offset + regions[i].count;
      const uint64_t expected = start + 2 * c.regions[i].second;
      EXPECT_LE(std::max(end, expected) - std::min(end, expected), kEdge);
    }
  }
}

// The scan follows the range in shares of fixed place, whatever the number
// of workers: the regions are the same on one worker and on many, with two
// sounds end to end split near the end of a share, and a long sound
// running across shares.
TEST(SoundSplit, TheSameRegionsOnOneWorkerAndOnMany) {
  std::vector<uint8_t> data = RandomBytes(700000, 5);
  const std::vector<double> joined = Joined(FadedOut(VoiceValues(2.0, 1, 0.8), 1600), Tune(1.5));
  const std::vector<uint8_t> pair = EncodeSamples(joined, kS16Le);
  data.insert(data.end(), pair.begin(), pair.end());
  const std::vector<uint8_t> gap = RandomBytes(300000, 6);
  data.insert(data.end(), gap.begin(), gap.end());
  const std::vector<uint8_t> longTune = EncodeSamples(Tune(60.0), kS16Le);
  data.insert(data.end(), longTune.begin(), longTune.end());
  const std::vector<uint8_t> after = RandomBytes(200000, 7);
  data.insert(data.end(), after.begin(), after.end());

  const auto scan = [&data](int threads) {
    SoundScanRequest request;
    request.length = data.size();
    request.threads = threads;
    return ScanForSounds(request, MemoryReader(data), std::stop_token{});
  };
  const std::vector<SoundRegion> one = scan(1);
  ASSERT_EQ(one.size(), 3u);
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    const std::vector<SoundRegion> many = scan(threads);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(many[i].offset, one[i].offset);
      EXPECT_EQ(many[i].count, one[i].count);
      EXPECT_EQ(many[i].reading.layout, one[i].reading.layout);
      EXPECT_EQ(many[i].reading.channels, one[i].reading.channels);
      EXPECT_EQ(many[i].reading.score, one[i].reading.score);
    }
  }
}

// A game's effects, each signed 16-bit mono at 22,050 Hz behind a bare
// header (a format code, the rate, the sample count), with level data
// before each header: every effect is its own region, exact from its
// header, and none lies over the level data.
TEST(SoundSplit, EffectsBehindBareHeadersPartedByLevelDataAreExactRegions) {
  const std::size_t frames[] = {3076, 24011, 6864, 11005, 48066, 11005, 19233, 32273};
  std::vector<uint8_t> data;
  std::vector<std::pair<uint64_t, uint64_t>> truth;
  unsigned seed = 1;
  for (const std::size_t n : frames) {
    const std::vector<uint8_t> tiles = TileMap(4096, seed);
    data.insert(data.end(), tiles.begin(), tiles.end());
    const uint8_t header[] = {1,
                              0,
                              0x22,
                              0x56,
                              static_cast<uint8_t>(n),
                              static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24)};
    data.insert(data.end(), std::begin(header), std::end(header));
    std::vector<float> v = VoicedSpeech(22050, 100 + 15 * seed, 2.5, seed);
    std::vector<double> values(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    for (double& x : values) x *= 0.6;
    const std::vector<uint8_t> samples = EncodeSamples(values, kS16Le);
    truth.emplace_back(data.size(), samples.size());
    data.insert(data.end(), samples.begin(), samples.end());
    ++seed;
  }

  SoundScanRequest request;
  request.length = data.size();
  const std::vector<SoundRegion> regions =
      ScanForSounds(request, MemoryReader(data), std::stop_token{});
  ASSERT_EQ(regions.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(regions[i].offset, truth[i].first);
    EXPECT_EQ(regions[i].count, truth[i].second);
    EXPECT_EQ(regions[i].reading.layout, kS16Le);
    EXPECT_EQ(regions[i].reading.channels, 1);
    EXPECT_EQ(regions[i].statedRate, 22050u);
    EXPECT_EQ(regions[i].source, RegionSource::kHeader);
  }
}

}  // namespace
