#include "analysis/sound_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/range_guess.h"
#include "analysis/scan_follow.h"
#include "analysis/worker_fan_out.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"

namespace {

constexpr double kRate = 16000;

// Something like speech: a voice whose pitch wanders, with formant-like
// harmonics, in syllables that rise and fall, over a little breath noise.
std::vector<double> Speech(std::size_t frames, unsigned seed, double level = 0.5) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, 1);
  std::vector<double> x(frames);
  double phase = 0;
  double breath = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t + seed);
    phase += 2 * std::numbers::pi * pitch / kRate;
    const double syllable = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.1 * t + seed);
    breath += 0.2 * (normal(random) - breath);
    x[i] = level * syllable *
               (0.6 * std::sin(phase) + 0.25 * std::sin(3 * phase) + 0.1 * std::sin(5 * phase)) +
           0.01 * breath;
  }
  return x;
}

std::vector<double> Interleave(const std::vector<double>& left, const std::vector<double>& right) {
  std::vector<double> both;
  for (std::size_t i = 0; i < left.size(); ++i) {
    both.push_back(left[i]);
    both.push_back(right[i]);
  }
  return both;
}

std::vector<uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> Text(std::size_t size) {
  const std::string words =
      "Bytes of every kind sit side by side in an archive: tables, names, code and sound. ";
  std::vector<uint8_t> text;
  while (text.size() < size) text.insert(text.end(), words.begin(), words.end());
  text.resize(size);
  return text;
}

ByteReader MemoryReader(const std::vector<uint8_t>& data, uint64_t base = 0) {
  return [&data, base](uint8_t* out, std::size_t n, uint64_t pos) -> std::size_t {
    if (pos < base || pos - base >= data.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, data.size() - (pos - base));
    std::memcpy(out, data.data() + (pos - base), got);
    return got;
  };
}

std::vector<SoundRegion> Scan(const std::vector<uint8_t>& data, uint64_t minLength = 2048) {
  SoundScanRequest request;
  request.length = data.size();
  request.minLength = minLength;
  return ScanForSounds(request, MemoryReader(data), std::stop_token{});
}

struct Placed {
  uint64_t offset;
  uint64_t count;
  SampleLayout layout;
  int channels;
};

// Appends the parts, noting where each sound landed.
class Archive {
 public:
  void Add(const std::vector<uint8_t>& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  void AddSound(const std::vector<double>& values, SampleLayout layout, int channels) {
    const std::vector<uint8_t> bytes = EncodeSamples(values, layout);
    sounds.push_back(Placed{data.size(), bytes.size(), layout, channels});
    Add(bytes);
  }
  std::vector<uint8_t> data;
  std::vector<Placed> sounds;
};

constexpr SampleLayout kS16Le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
constexpr SampleLayout kU8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
constexpr SampleLayout kF32Be{SampleEncoding::kFloat, 32, ByteOrder::kBig};
constexpr uint64_t kEdge = 1024;

void ExpectFound(const SoundRegion& region, const Placed& sound) {
  EXPECT_EQ(region.reading.layout, sound.layout);
  EXPECT_EQ(region.reading.channels, sound.channels);
  EXPECT_EQ(region.reading.alignment, 0u);
  EXPECT_GE(region.reading.score, kLikelyAudio);
  const auto sample = static_cast<uint64_t>(sound.layout.bytes());
  const uint64_t block = sample * static_cast<uint64_t>(sound.channels);
  // The region starts on a whole sample of the sound (one sample later,
  // two channels are the same with the channels swapped, which nothing in
  // the bytes tells) and holds whole blocks.
  EXPECT_EQ((region.offset - sound.offset + 16 * block) % sample, 0u) << region.offset;
  EXPECT_EQ(region.count % block, 0u);
  EXPECT_LE(std::max(region.offset, sound.offset) - std::min(region.offset, sound.offset), kEdge);
  const uint64_t end = region.offset + region.count;
  const uint64_t soundEnd = sound.offset + sound.count;
  EXPECT_LE(std::max(end, soundEnd) - std::min(end, soundEnd), kEdge);
}

TEST(ScanForSounds, FindsSoundsOfThreeReadingsAmongOtherBytes) {
  Archive archive;
  archive.Add(RandomBytes(100003, 1));
  archive.AddSound(Speech(20000, 1), kS16Le, 1);
  archive.Add(Text(50001));
  archive.AddSound(Speech(24000, 2, 0.7), kU8, 1);
  archive.Add(std::vector<uint8_t>(60000, 0));
  archive.AddSound(Interleave(Speech(12000, 3), Speech(12000, 4, 0.3)), kF32Be, 2);
  archive.Add(RandomBytes(70001, 2));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 3u);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectFound(regions[i], archive.sounds[i]);
  }
}

// A pause inside a sound, exact zeros, the dither of a quiet room, or the
// last bit of a 16-bit recording stored as floats flickering over exact
// zeros, does not cut it in two.
TEST(ScanForSounds, SilenceInsideASoundKeepsItOneRegion) {
  enum class Pause { kExact, kDither, kSparseBit };
  struct Case {
    const char* name;
    Pause pause;
    SampleLayout layout;
  };
  const SampleLayout f64{SampleEncoding::kFloat, 64, ByteOrder::kLittle};
  const Case cases[] = {
      {"exact silence", Pause::kExact, kS16Le},
      {"near silence", Pause::kDither, kS16Le},
      {"a bit over float zeros", Pause::kSparseBit, f64},
      {"a bit over float zeros, 32-bit", Pause::kSparseBit, kF32Be},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = Speech(16000, 5);
    std::mt19937 random(3);
    for (int i = 0; i < 12000; ++i) {
      double v = 0;
      if (c.pause == Pause::kDither) {
        v = static_cast<double>(static_cast<int>(random() % 3) - 1) / 32768;
      } else if (c.pause == Pause::kSparseBit) {
        const auto r = static_cast<int>(random() % 4);
        v = r == 0 ? 1.0 / 32768 : r == 1 ? -1.0 / 32768 : 0.0;
      }
      values.push_back(v);
    }
    const std::vector<double> more = Speech(16000, 6);
    values.insert(values.end(), more.begin(), more.end());
    Archive archive;
    archive.Add(RandomBytes(50000, 4));
    archive.AddSound(values, c.layout, 1);
    archive.Add(RandomBytes(50000, 5));
    const std::vector<SoundRegion> regions = Scan(archive.data);
    ASSERT_EQ(regions.size(), 1u);
    ExpectFound(regions[0], archive.sounds[0]);
  }
}

// The longest silence inside a sound is counted in blocks of its reading:
// 16-bit stereo holds four bytes a block, so a pause of 24,000 blocks (96,000
// bytes, far more than the limit would allow if it were bytes) keeps even a
// tail shorter than the minimum length part of the sound, and one of 40,000
// blocks ends it there.
TEST(ScanForSounds, TheLongestSilenceIsCountedInBlocks) {
  struct Case {
    const char* name;
    std::size_t pauseFrames;
  };
  const Case cases[] = {{"below the limit", 24000}, {"beyond it", 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = Interleave(Speech(16000, 5), Speech(16000, 7, 0.3));
    const std::size_t first = values.size() * 2;
    values.resize(values.size() + 2 * c.pauseFrames, 0.0);
    const std::vector<double> more = Interleave(Speech(400, 6), Speech(400, 8, 0.3));
    values.insert(values.end(), more.begin(), more.end());
    Archive archive;
    archive.Add(RandomBytes(50000, 4));
    archive.AddSound(values, kS16Le, 2);
    archive.Add(RandomBytes(50000, 5));
    const std::vector<SoundRegion> regions = Scan(archive.data);
    ASSERT_EQ(regions.size(), 1u);
    if (c.pauseFrames < 32768) {
      ExpectFound(regions[0], archive.sounds[0]);
    } else {
      ExpectFound(regions[0], Placed{archive.sounds[0].offset, first, kS16Le, 2});
    }
  }
}

// A sound that fades in from a hum just above silence, as a recording of
// few bits does: its top bytes hold one value while the lower ones move.
// The region starts where the hum does, not where the sound gets loud.
TEST(ScanForSounds, AQuietStartBelowTheTopByteIsPartOfTheSound) {
  std::mt19937 random(17);
  std::vector<double> values;
  for (int i = 0; i < 6000; ++i) {
    values.push_back((40 + static_cast<double>(random() % 80)) / 32768);
  }
  const std::vector<double> loud = Speech(16000, 18);
  values.insert(values.end(), loud.begin(), loud.end());
  Archive archive;
  archive.Add(RandomBytes(40000, 16));
  archive.AddSound(values, kS16Le, 1);
  archive.Add(RandomBytes(40000, 17));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 1u);
  ExpectFound(regions[0], archive.sounds[0]);
}

TEST(ScanForSounds, TwoReadingsSideBySideAreTwoRegions) {
  Archive archive;
  archive.Add(RandomBytes(30000, 6));
  archive.AddSound(Speech(16000, 7), kS16Le, 1);
  archive.AddSound(Speech(16000, 8), kU8, 1);
  archive.Add(RandomBytes(30000, 7));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 2u);
  ExpectFound(regions[0], archive.sounds[0]);
  ExpectFound(regions[1], archive.sounds[1]);
}

// A sound ends where its reading stops fitting the bytes, and not before:
// at random bytes, at a sound of another reading, and where it has faded to
// silence.
TEST(ScanForSounds, ASoundEndsWhereItsReadingStopsFitting) {
  constexpr SampleLayout kF32Le{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
  struct Case {
    const char* name;
    std::vector<double> values;  // the sound, signed 16-bit mono
    std::size_t heard;           // its frames up to where it has faded to silence
    std::vector<uint8_t> after;
    std::size_t regions;
  };
  std::vector<double> fading = Speech(24000, 40);
  for (std::size_t i = 16000; i < fading.size(); ++i) {
    fading[i] *= static_cast<double>(fading.size() - i) / 8000;
  }
  // 8,000 frames of exact silence after the fade, part of the sound's file.
  const std::vector<double> silence(8000, 0.0);
  std::vector<double> fadingThenSilent = fading;
  fadingThenSilent.insert(fadingThenSilent.end(), silence.begin(), silence.end());
  const std::vector<Case> cases{
      {"random bytes", Speech(24000, 41), 24000, RandomBytes(40000, 42), 1},
      {"a sound of another reading", Speech(24000, 43), 24000,
       EncodeSamples(Speech(12000, 44), kF32Le), 2},
      {"a fade to silence", fadingThenSilent, 24000, RandomBytes(40000, 45), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive;
    archive.Add(RandomBytes(40000, 46));
    archive.AddSound(c.values, kS16Le, 1);
    archive.Add(c.after);
    archive.Add(RandomBytes(40000, 47));
    const std::vector<SoundRegion> regions = Scan(archive.data);
    ASSERT_EQ(regions.size(), c.regions);
    Placed heard = archive.sounds[0];
    heard.count = 2 * c.heard;
    ExpectFound(regions[0], heard);
  }
}

// A long sound is judged on a bounded sample spread over it, and keeps its
// reading however wide its blocks.
TEST(ScanForSounds, ALongSoundJudgedOnASampleKeepsItsReading) {
  struct Case {
    const char* name;
    SampleLayout layout;
    int channels;
  };
  const Case cases[] = {
      {"24-bit stereo", SampleLayout{SampleEncoding::kSigned, 24, ByteOrder::kLittle}, 2},
      {"16-bit big-endian stereo", SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kBig}, 2},
      {"8-bit unsigned mono", kU8, 1},
      {"32-bit float big-endian mono", kF32Be, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 20 s at 16,000 Hz: far more than the sample judged.
    const std::vector<double> left = Speech(320000, 50);
    const std::vector<double> values =
        c.channels == 2 ? Interleave(left, Speech(320000, 51, 0.3)) : left;
    Archive archive;
    archive.Add(RandomBytes(30011, 52));
    archive.AddSound(values, c.layout, c.channels);
    archive.Add(RandomBytes(30011, 53));
    const std::vector<SoundRegion> regions = Scan(archive.data);
    ASSERT_EQ(regions.size(), 1u);
    ExpectFound(regions[0], archive.sounds[0]);
  }
}

// Floats made from 16-bit samples end in a byte of zeros. Read the wrong way
// round, a sound of them holds one top byte over lower bytes that move,
// which is no passage of a float sound: a float sound does not run on into
// the next one stored the other way round, across the zeros between.
TEST(ScanForSounds, AFloatSoundEndsWhereOneOfTheOtherByteOrderStarts) {
  const auto sixteenBits = [](std::vector<double> x) {
    for (double& v : x) v = std::round(v * 32768) / 32768;
    return x;
  };
  constexpr SampleLayout kF32Le{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
  Archive archive;
  archive.Add(RandomBytes(30000, 24));
  archive.AddSound(sixteenBits(Speech(6000, 26)), kF32Le, 1);
  archive.Add(std::vector<uint8_t>(40000, 0));
  archive.AddSound(sixteenBits(Speech(6000, 27)), kF32Be, 1);
  archive.Add(RandomBytes(30000, 25));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 2u);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectFound(regions[i], archive.sounds[i]);
  }
}

// A short, quiet sound whose top bytes barely move under its own reading
// (a few steps about the middle) is still weighed in it, and found.
TEST(ScanForSounds, AShortQuietSoundIsFoundInItsReading) {
  Archive archive;
  archive.Add(RandomBytes(30000, 26));
  archive.AddSound(Speech(5000, 30, 0.01),
                   SampleLayout{SampleEncoding::kUnsigned, 16, ByteOrder::kBig}, 1);
  archive.Add(RandomBytes(30000, 27));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 1u);
  ExpectFound(regions[0], archive.sounds[0]);
}

// Quieter still: the top byte flickers between two values about the middle
// while only the byte below moves, which readings that take that byte for
// the top one hear in every window. The sound's own reading, which fits
// every window as a quiet passage, is weighed all the same, and the sound
// found with its edges.
TEST(ScanForSounds, ASoundQuietToItsLowestByteIsFoundInItsReading) {
  for (const ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    for (const unsigned seed : {32u, 33u}) {
      SCOPED_TRACE(seed);
      // A voice over breath a third as loud, a few steps of 16 bits high.
      std::vector<double> quiet = Speech(5000, seed, 1.0 / 30);
      for (double& v : quiet) v *= 0.12;
      Archive archive;
      archive.Add(RandomBytes(30001, seed));
      archive.AddSound(quiet, SampleLayout{SampleEncoding::kUnsigned, 16, order}, 1);
      archive.Add(Text(20000));
      const std::vector<SoundRegion> regions = Scan(archive.data);
      ASSERT_EQ(regions.size(), 1u);
      ExpectFound(regions[0], archive.sounds[0]);
    }
  }
}

// A G.711 sound that opens with quiet room noise, then bursts into loud
// noise (a breath, a hiss) that a sub-window cannot tell from random bytes
// before the voice, keeps its quiet start: the edge goes across the burst.
TEST(ScanForSounds, AQuietStartBeforeALoudBurstIsPartOfACodedSound) {
  for (const SampleEncoding encoding : {SampleEncoding::kALaw, SampleEncoding::kMuLaw}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    std::mt19937 random(51);
    std::uniform_real_distribution<double> room(-0.003, 0.003);
    std::uniform_real_distribution<double> hiss(-0.2, 0.2);
    std::vector<double> values;
    for (int i = 0; i < 2400; ++i) values.push_back(room(random));
    for (int i = 0; i < 700; ++i) values.push_back(hiss(random));
    const std::vector<double> voice = Speech(16000, 52, 0.5);
    values.insert(values.end(), voice.begin(), voice.end());
    Archive archive;
    archive.Add(RandomBytes(20003, 53));
    archive.AddSound(values, SampleLayout{encoding, 8, ByteOrder::kLittle}, 1);
    archive.Add(Text(20000));
    const std::vector<SoundRegion> regions = Scan(archive.data);
    ASSERT_EQ(regions.size(), 1u);
    ExpectFound(regions[0], archive.sounds[0]);
  }
}

// The 44-byte header of a WAV file of `count` bytes of 16-bit mono sound.
std::vector<uint8_t> WavHeader(uint32_t count) {
  std::vector<uint8_t> header;
  const auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(s[i]));
  };
  const auto number = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  text("RIFF");
  number(36 + count, 4);
  text("WAVE");
  text("fmt ");
  number(16, 4);
  number(1, 2);  // integer samples
  number(1, 2);
  number(16000, 4);
  number(32000, 4);
  number(2, 2);
  number(16, 2);
  text("data");
  number(count, 4);
  return header;
}

// Files of one reading stored one after the other, as in a disk image: the
// header between them ends the first, however like sound the second looks
// under its reading.
TEST(ScanForSounds, AWavHeaderBetweenSoundsOfOneReadingEndsTheFirst) {
  Archive archive;
  archive.Add(RandomBytes(30000, 14));
  const std::vector<double> loud = Speech(30000, 15, 0.6);
  const std::vector<double> soft = Speech(30000, 16, 0.1);
  archive.Add(WavHeader(static_cast<uint32_t>(loud.size() * 2)));
  archive.AddSound(loud, kS16Le, 1);
  archive.Add(WavHeader(static_cast<uint32_t>(soft.size() * 2)));
  archive.AddSound(soft, kS16Le, 1);
  archive.Add(RandomBytes(30000, 15));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 2u);
  ExpectFound(regions[0], archive.sounds[0]);
  ExpectFound(regions[1], archive.sounds[1]);
  EXPECT_LE(regions[0].offset + regions[0].count, archive.sounds[1].offset - 44);
  EXPECT_GE(regions[1].offset, archive.sounds[1].offset);
}

// The thresholds are the request's: a keep score no guess reaches keeps
// nothing of a sound the defaults find.
TEST(ScanForSounds, KeepsByTheRequestsTuning) {
  Archive archive;
  archive.Add(RandomBytes(30011, 5));
  archive.AddSound(Speech(20000, 6), kS16Le, 1);
  archive.Add(RandomBytes(30011, 6));
  SoundScanRequest request;
  request.length = archive.data.size();
  const std::vector<SoundRegion> found =
      ScanForSounds(request, MemoryReader(archive.data), std::stop_token{});
  ASSERT_EQ(found.size(), 1u);
  ExpectFound(found[0], archive.sounds[0]);
  request.tuning.keepScore = 1.5;
  request.tuning.leastKeptScore = 1.5;
  EXPECT_TRUE(ScanForSounds(request, MemoryReader(archive.data), std::stop_token{}).empty());
  // Nor does a stretch shorter than longFollowed stand on a lower score.
  request.tuning.leastKeptScore = ScanTuning().leastKeptScore;
  request.tuning.longFollowed = archive.data.size();
  EXPECT_TRUE(ScanForSounds(request, MemoryReader(archive.data), std::stop_token{}).empty());
}

// A sound found alone is found beside made bytes too, in place and in its
// reading: tiles read as floats are dust, a float sound's stillness to the
// window test, which a float sound does not run on into.
TEST(ScanForSounds, ASoundBesideMadeBytesIsFoundInPlace) {
  constexpr SampleLayout kF32Le{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
  struct Case {
    const char* name;
    std::vector<uint8_t> before;
    SampleLayout layout;
    int channels;
    std::vector<uint8_t> after;
  };
  const std::vector<Case> cases{
      {"a float voice before tiles", RandomBytes(40000, 33), kF32Le, 1, TileMap(120000, 34)},
      {"a float voice after tiles", TileMap(120000, 35), kF32Le, 1, RandomBytes(40000, 36)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> left = Speech(24000, 35);
    Archive archive;
    archive.Add(RandomBytes(30000, 36));
    archive.Add(c.before);
    archive.AddSound(c.channels == 2 ? Interleave(left, Speech(24000, 37, 0.3)) : left, c.layout,
                     c.channels);
    archive.Add(c.after);
    archive.Add(RandomBytes(30000, 38));
    const std::vector<SoundRegion> regions = Scan(archive.data);
    ASSERT_EQ(regions.size(), 1u);
    ExpectFound(regions[0], archive.sounds[0]);
  }
}

// A 16-bit recording stored in 32 bits, two channels, one of them a slow
// wave: under a top byte that holds or moves one way, its next byte climbs
// (or falls) through hundreds of frames over two bytes of zeros, as a
// table's counting field does under the field above it. It is one sound
// all the same, heard whole in its reading (however sure the guesser is of
// so odd a sound).
TEST(ScanForSounds, ASlowWaveInWideSamplesKeepsItOneRegion) {
  constexpr SampleLayout kS32Le{SampleEncoding::kSigned, 32, ByteOrder::kLittle};
  const std::vector<double> left = Speech(64000, 60);
  std::vector<double> right(left.size());
  for (std::size_t i = 0; i < right.size(); ++i) {
    right[i] = 0.04 * std::sin(2 * std::numbers::pi * 6 * static_cast<double>(i) / kRate);
  }
  std::vector<double> values = Interleave(left, right);
  for (double& v : values) v = std::round(v * 32768) / 32768;
  Archive archive;
  archive.Add(RandomBytes(40000, 61));
  archive.AddSound(values, kS32Le, 2);
  archive.Add(RandomBytes(40000, 62));
  const std::vector<SoundRegion> regions = Scan(archive.data);
  ASSERT_EQ(regions.size(), 1u);
  const SoundRegion& r = regions[0];
  const Placed& sound = archive.sounds[0];
  EXPECT_EQ(r.reading.layout, kS32Le);
  EXPECT_EQ(r.reading.channels, 2);
  EXPECT_EQ((r.offset - sound.offset) % 4, 0u);
  const uint64_t covered =
      std::min(r.offset + r.count, sound.offset + sound.count) - std::max(r.offset, sound.offset);
  EXPECT_GE(10 * covered, 9 * sound.count);
}

TEST(ScanForSounds, BytesThatAreNotSoundGiveNone) {
  Archive archive;
  archive.Add(RandomBytes(1500000, 8));
  EXPECT_TRUE(Scan(archive.data).empty());
  archive.Add(Text(200000));
  archive.Add(std::vector<uint8_t>(200000, 0));
  archive.Add(RandomBytes(100000, 9));
  EXPECT_TRUE(Scan(archive.data).empty());
}

TEST(ScanForSounds, TinyRangesAndTheMinimumLength) {
  for (std::size_t size : {0, 1, 47, 48, 1000}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = EncodeSamples(Speech(size, 9), kU8);
    EXPECT_TRUE(Scan(bytes).empty());
  }
  // A sound alone, a little over the minimum: found from its first byte.
  const std::vector<uint8_t> sound = EncodeSamples(Speech(3000, 10), kU8);
  const std::vector<SoundRegion> regions = Scan(sound);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].offset, 0u);
  EXPECT_GE(regions[0].count, 3000u - kEdge);
  EXPECT_TRUE(Scan(sound, 4096).empty());
}

// A sound exactly the minimum length is kept; one byte more of minimum
// and it is not.
TEST(ScanForSounds, ASoundOfExactlyTheMinimumLengthIsKept) {
  Archive archive;
  archive.Add(RandomBytes(30011, 12));
  archive.AddSound(Speech(6000, 13), kS16Le, 1);
  archive.Add(RandomBytes(30011, 13));
  const std::vector<SoundRegion> found = Scan(archive.data);
  ASSERT_EQ(found.size(), 1u);
  const uint64_t length = found[0].count;
  const std::vector<SoundRegion> exact = Scan(archive.data, length);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].count, length);
  EXPECT_TRUE(Scan(archive.data, length + 1).empty());
}

// Beyond 4 GiB, in a range that does not start at 0, every offset is the
// file's own.
TEST(ScanForSounds, RangesBeyondFourGibibytes) {
  Archive archive;
  archive.Add(RandomBytes(40000, 10));
  archive.AddSound(Speech(20000, 11), kS16Le, 1);
  archive.Add(RandomBytes(40000, 11));
  const uint64_t base = uint64_t{5} << 30;
  SoundScanRequest request;
  request.begin = base + 1000;
  request.length = archive.data.size() - 1000;
  const std::vector<SoundRegion> regions =
      ScanForSounds(request, MemoryReader(archive.data, base), std::stop_token{});
  ASSERT_EQ(regions.size(), 1u);
  Placed sound = archive.sounds[0];
  sound.offset += base;
  ExpectFound(regions[0], sound);
}

// A sound well inside the range is judged the same wherever the range
// starts before it: found whole, in the same reading, with the same edges.
TEST(ScanForSounds, WhereTheRangeStartsChangesNothingAfterIt) {
  Archive archive;
  archive.Add(RandomBytes(150001, 18));
  archive.AddSound(Speech(14000, 19, 0.3), kU8, 1);
  archive.Add(Text(20000));
  archive.AddSound(Speech(9000, 20), SampleLayout{SampleEncoding::kSigned, 24, ByteOrder::kBig}, 1);
  archive.Add(RandomBytes(30001, 19));
  archive.AddSound(Speech(6000, 21), SampleLayout{SampleEncoding::kSigned, 32, ByteOrder::kBig}, 1);
  archive.Add(RandomBytes(40000, 20));
  const std::vector<SoundRegion> whole = Scan(archive.data);
  ASSERT_EQ(whole.size(), archive.sounds.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectFound(whole[i], archive.sounds[i]);
  }
  for (const uint64_t begin : {1u, 1000u, 49999u, 100000u, 131072u, 140001u}) {
    SCOPED_TRACE(begin);
    SoundScanRequest request;
    request.begin = begin;
    request.length = archive.data.size() - begin;
    const std::vector<SoundRegion> regions =
        ScanForSounds(request, MemoryReader(archive.data), std::stop_token{});
    ASSERT_EQ(regions.size(), whole.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(regions[i].offset, whole[i].offset);
      EXPECT_EQ(regions[i].count, whole[i].count);
      EXPECT_EQ(regions[i].reading.layout, whole[i].reading.layout);
      EXPECT_EQ(regions[i].reading.channels, whole[i].reading.channels);
    }
  }
}

TEST(ScanForSounds, ReportsProgressUpToTheWhole) {
  const std::vector<uint8_t> data = RandomBytes(3000000, 12);
  SoundScanRequest request;
  request.length = data.size();
  std::vector<uint64_t> done;
  ScanForSounds(request, MemoryReader(data), std::stop_token{}, [&](uint64_t d, uint64_t total) {
    EXPECT_EQ(total, data.size());
    done.push_back(d);
  });
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), data.size());
}

// A stop asked for while the workers read ends the scan: it returns with
// nothing and reads little more.
TEST(ScanForSounds, StopsWhenAskedMidScan) {
  const std::vector<uint8_t> block = EncodeSamples(Speech(1 << 16, 12), kS16Le);
  std::stop_source stop;
  std::atomic<int> reads{0};
  std::atomic<int> readsAfterStop{0};
  const ByteReader reader = [&](uint8_t* out, std::size_t n, uint64_t pos) -> std::size_t {
    if (++reads == 20) stop.request_stop();
    if (stop.stop_requested()) ++readsAfterStop;
    for (std::size_t i = 0; i < n; ++i) out[i] = block[(pos + i) % block.size()];
    return n;
  };
  SoundScanRequest request;
  request.length = uint64_t{1} << 40;  // far more than could be read before the end of the test
  request.threads = 4;
  bool reachedTheEnd = false;
  const std::vector<SoundRegion> regions = ScanForSounds(
      request, reader, stop.get_token(),
      [&](uint64_t done, uint64_t total) { reachedTheEnd = reachedTheEnd || done == total; });
  EXPECT_TRUE(regions.empty());
  EXPECT_FALSE(reachedTheEnd);
  // Each worker finishes at most the read it was in and the probes of its window.
  EXPECT_LT(readsAfterStop.load(), 200);
}

// The regions of a request, field by field, so that two runs compare.
std::string Listed(const std::vector<SoundRegion>& regions) {
  std::string listed;
  for (const SoundRegion& r : regions) {
    listed += std::to_string(r.offset) + "+" + std::to_string(r.count) + " " +
              std::string(EncodingName(r.reading.layout.encoding)) +
              std::to_string(r.reading.layout.bits) +
              (r.reading.layout.order == ByteOrder::kBig ? "be" : "le") + " x" +
              std::to_string(r.reading.channels) + " " + std::to_string(r.reading.score) + "\n";
  }
  return listed;
}

// Sounds across the edges of the shares the workers take, of several
// readings, with fillers between: the first lies across the first edge,
// the second across the next two, the third just after an edge.
Archive AcrossShares() {
  constexpr uint64_t share = scanning::kShare;
  Archive archive;
  archive.Add(RandomBytes(share - 60000, 31));
  archive.AddSound(Speech(60000, 32), kS16Le, 1);
  archive.Add(Text(2 * share - archive.data.size() - 200000));
  archive.AddSound(Speech(500000, 33, 0.3), kU8, 1);
  archive.Add(RandomBytes(3 * share + 3000 - archive.data.size(), 34));
  archive.AddSound(Interleave(Speech(20000, 35), Speech(20000, 36, 0.3)), kF32Be, 2);
  archive.Add(std::vector<uint8_t>(100000, 0));
  archive.AddSound(Speech(40000, 37), SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kBig},
                   1);
  archive.Add(RandomBytes(4 * share + 50000 - archive.data.size(), 38));
  return archive;
}

// Opens once `waiting` readers are inside it at once, or once opened.
class Gate {
 public:
  explicit Gate(int waiting) : waiting_(waiting) {}
  // Whether the gate opened by the readers' arrival, not by the guard
  // against a scan that never sends them all.
  bool Pass() {
    std::unique_lock<std::mutex> guard(lock_);
    if (++inside_ >= waiting_) open_ = true;
    changed_.notify_all();
    const bool arrived =
        changed_.wait_for(guard, std::chrono::seconds(60), [this] { return open_; });
    open_ = true;
    changed_.notify_all();
    return arrived;
  }

 private:
  const int waiting_;
  std::mutex lock_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

// Whether a read starts a share's bytes: at a share's first byte less the
// windows read before it, and not where the same thread's last read ended
// (a share may be read in pieces).
class ShareStarts {
 public:
  // The share whose bytes start at pos, if a share's do.
  std::optional<uint64_t> Starting(uint64_t pos, std::size_t n) {
    const std::lock_guard<std::mutex> guard(lock_);
    uint64_t& next = next_[std::this_thread::get_id()];
    const bool goesOn = next == pos && pos != 0;
    next = pos + n;
    if (goesOn) return std::nullopt;
    if (pos == 0) return 0;
    if ((pos + scanning::kLeadIn) % scanning::kShare != 0) return std::nullopt;
    return (pos + scanning::kLeadIn) / scanning::kShare;
  }

 private:
  std::mutex lock_;
  std::map<std::thread::id, uint64_t> next_;
};

// Whatever the number of workers and whichever share comes back first,
// the regions are the same, and each sound across an edge is found whole.
TEST(ScanForSounds, TheRegionsAreTheSameOnOneAndOnManyWorkers) {
  const Archive archive = AcrossShares();
  const auto scan = [&](int threads, bool firstShareLast) {
    SoundScanRequest request;
    request.length = archive.data.size();
    request.threads = threads;
    request.streams = false;
    const ByteReader memory = MemoryReader(archive.data);
    // The first share's bytes are held back until two later shares are
    // being read, so that it comes back after them.
    Gate later(2);
    ShareStarts starts;
    const ByteReader reader = [&](uint8_t* out, std::size_t n, uint64_t pos) {
      const std::optional<uint64_t> share = starts.Starting(pos, n);
      if (firstShareLast && share && (*share == 0 || *share >= 2)) later.Pass();
      return memory(out, n, pos);
    };
    return ScanForSounds(request, reader, std::stop_token{});
  };
  const std::vector<SoundRegion> one = scan(1, false);
  ASSERT_EQ(one.size(), archive.sounds.size()) << Listed(one);
  for (std::size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectFound(one[i], archive.sounds[i]);
  }
  EXPECT_EQ(Listed(scan(3, false)), Listed(one));
  EXPECT_EQ(Listed(scan(4, true)), Listed(one));
  EXPECT_EQ(Listed(scan(0, false)), Listed(one));
}

// A stop asked for while a share is being read ends the scan before the
// share's last byte is read.
TEST(ScanForSounds, AStopInsideOneShareIsHonouredBeforeItsEnd) {
  const std::vector<uint8_t> block = EncodeSamples(Speech(1 << 16, 40), kS16Le);
  std::stop_source stop;
  uint64_t served = 0;
  const ByteReader reader = [&](uint8_t* out, std::size_t n, uint64_t pos) {
    for (std::size_t i = 0; i < n; ++i) out[i] = block[(pos + i) % block.size()];
    served += n;
    stop.request_stop();
    return n;
  };
  SoundScanRequest request;
  request.length = scanning::kShare;
  request.threads = 1;
  request.streams = false;
  bool reachedTheEnd = false;
  const std::vector<SoundRegion> regions = ScanForSounds(
      request, reader, stop.get_token(),
      [&](uint64_t done, uint64_t total) { reachedTheEnd = reachedTheEnd || done == total; });
  EXPECT_TRUE(regions.empty());
  EXPECT_FALSE(reachedTheEnd);
  EXPECT_GT(served, 0u);
  EXPECT_LT(served, scanning::kShare / 2);
}

// Given three shares for each core, one worker for each core holds a share
// at once.
TEST(ScanForSounds, OneWorkerForEachCoreTakesPart) {
  // The scan's memory holds for a worker on each of this many cores.
  constexpr int kCoresServed = 16;
  const int workers = Cores();
  if (workers > kCoresServed) GTEST_SKIP() << "more cores than the memory lets work at once";
  const auto shares = static_cast<uint64_t>(3 * workers);
  Gate all(workers);
  ShareStarts starts;
  std::atomic<bool> guarded{false};
  // Silence, whose shares come back at once: the first crew's worth read
  // freely, each later share waits at the gate.
  const ByteReader reader = [&](uint8_t* out, std::size_t n, uint64_t pos) {
    const std::optional<uint64_t> share = starts.Starting(pos, n);
    if (share && *share >= static_cast<uint64_t>(workers) && !all.Pass()) guarded = true;
    std::memset(out, 0, n);
    return n;
  };
  SoundScanRequest request;
  request.length = shares * scanning::kShare;
  request.streams = false;
  EXPECT_TRUE(ScanForSounds(request, reader, std::stop_token{}).empty());
  EXPECT_FALSE(guarded.load()) << "fewer than " << workers << " workers held a share at once";
}

// A stop ends the rate estimate under way at its next read, not after the
// few hundred kilobytes it would read, and leaves that sound without rates:
// one sound, so one estimate and no thread that could have read before it.
TEST(EstimateSoundRates, AStopEndsTheEstimateUnderWay) {
  const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
  const std::vector<float> voice = VoicedSpeech(16000, 120, 6.0, 5);
  const std::vector<uint8_t> speech =
      EncodeSamples(std::vector<double>(voice.begin(), voice.end()), u8);
  SoundRegion sound;
  sound.count = speech.size();
  sound.reading.layout = u8;
  sound.reading.channels = 1;
  const ByteReader memory = MemoryReader(speech);
  ASSERT_FALSE(EstimateSoundRates(memory, {sound}, {}, {})[0].rates.empty())
      << "the speech should show its rate";

  std::stop_source stop;
  int reads = 0;
  int readsAfterStop = 0;
  const ByteReader stopping = [&](uint8_t* out, std::size_t n, uint64_t pos) {
    if (stop.stop_requested()) ++readsAfterStop;
    if (++reads == 3) stop.request_stop();
    return memory(out, n, pos);
  };
  const std::vector<RateEstimate> stopped =
      EstimateSoundRates(stopping, {sound}, stop.get_token(), {});
  ASSERT_TRUE(stop.stop_requested());
  EXPECT_EQ(readsAfterStop, 0);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(stopped[0].rates.empty());
}

}  // namespace

namespace {

// A guess over a range that holds a sound among other bytes ranks the
// sound's readings, from the sound's first sample; over the sound alone it
// keeps the range.
// Every sound's rates, in the sounds' order, from workers side by side:
// copies of a tune made at 44,100 Hz each name it first, the noise among
// them is not called sure, and progress climbs to the whole.
TEST(EstimateSoundRates, EstimatesEverySoundInItsPlace) {
  const std::vector<uint8_t> tune = EncodeSamples(PluckedTune(44100, 8), kS16Le);
  const std::vector<uint8_t> noise = RandomBytes(tune.size(), 21);
  std::vector<uint8_t> data;
  std::vector<SoundRegion> sounds;
  for (int i = 0; i < 6; ++i) {
    const std::vector<uint8_t>& part = i == 3 ? noise : tune;
    SoundRegion sound;
    sound.offset = data.size();
    sound.count = part.size();
    sound.reading = FormatGuess{kS16Le, 1, 0, 0.9};
    sounds.push_back(sound);
    data.insert(data.end(), part.begin(), part.end());
  }
  std::mutex lock;
  std::vector<uint64_t> done;
  const auto rates = EstimateSoundRates(MemoryReader(data), sounds, std::stop_token{},
                                        [&](uint64_t reached, uint64_t total) {
                                          const std::lock_guard<std::mutex> guard(lock);
                                          EXPECT_EQ(total, sounds.size());
                                          done.push_back(reached);
                                        });
  ASSERT_EQ(rates.size(), sounds.size());
  for (std::size_t i = 0; i < rates.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_NE(rates[i].confidence, RateConfidence::kSure);
    } else {
      ASSERT_FALSE(rates[i].rates.empty());
      EXPECT_EQ(rates[i].rates.front().rate, 44100);
    }
  }
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), sounds.size());
}

TEST(EstimateSoundRates, AStopBeforeTheStartEstimatesNone) {
  const std::vector<uint8_t> tune = EncodeSamples(PluckedTune(44100, 8), kS16Le);
  SoundRegion sound;
  sound.count = tune.size();
  sound.reading = FormatGuess{kS16Le, 1, 0, 0.9};
  const std::vector<SoundRegion> sounds(3, sound);
  std::stop_source stop;
  stop.request_stop();
  const auto rates = EstimateSoundRates(MemoryReader(tune), sounds, stop.get_token(), {});
  ASSERT_EQ(rates.size(), 3u);
  for (const RateEstimate& each : rates) {
    EXPECT_TRUE(each.rates.empty());
    EXPECT_EQ(each.confidence, RateConfidence::kNone);
  }
}

TEST(GuessRange, RanksTheReadingsOfTheSoundInside) {
  Archive archive;
  archive.Add(RandomBytes(200001, 13));
  archive.AddSound(Speech(30000, 14), SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kBig},
                   1);
  archive.Add(Text(40000));
  const Placed& sound = archive.sounds[0];
  const RangeGuess found = GuessRange(MemoryReader(archive.data), 0, archive.data.size(), 5);
  EXPECT_TRUE(found.narrowed);
  ASSERT_FALSE(found.guesses.empty());
  const FormatGuess& best = found.guesses.front();
  EXPECT_EQ(best.layout, sound.layout);
  EXPECT_EQ(best.channels, 1);
  EXPECT_GE(best.score, kLikelyAudio);
  EXPECT_EQ((found.start + best.alignment - sound.offset) % 2, 0u);
  EXPECT_NEAR(static_cast<double>(found.start), static_cast<double>(sound.offset), 1024);
  EXPECT_NEAR(static_cast<double>(found.start + found.count),
              static_cast<double>(sound.offset + sound.count), 1024);

  const RangeGuess alone = GuessRange(MemoryReader(archive.data), sound.offset, sound.count, 5);
  EXPECT_FALSE(alone.narrowed);
  EXPECT_EQ(alone.start, sound.offset);
  EXPECT_EQ(alone.count, sound.count);
  ASSERT_FALSE(alone.guesses.empty());
  EXPECT_EQ(alone.guesses.front().layout, sound.layout);
  EXPECT_EQ(alone.guesses.front().alignment, 0u);
}

}  // namespace
