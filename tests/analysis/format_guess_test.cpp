#include "analysis/format_guess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/memory_reader.h"
#include "support/sample_writer.h"
#include "support/temp_dir.h"

#if MIRVO_TEST_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// With as many frames as samples per second, each signal built from these two constants lasts one
// second.
constexpr double kRate = 16000;
constexpr std::size_t kFrames = 16000;

// What a failure message shows of a reading.
std::string Described(const FormatGuess& guess) {
  return std::string(EncodingName(guess.layout.encoding)) + " " +
         std::to_string(guess.layout.bits) +
         (guess.layout.order == ByteOrder::kBig ? " big" : " little") + " x" +
         std::to_string(guess.channels) + " +" + std::to_string(guess.alignment);
}

// The default of 1000 is meant to return every reading, not just the best. The negative tests and
// the comparison with AllCandidateReadings depend on it being at least the number of guesses there
// can be.
std::vector<FormatGuess> Guess(const std::vector<uint8_t>& data, std::size_t results = 1000) {
  return GuessFormats(MemoryReader(data), 0, data.size(), results);
}

// Signals, one value a frame, in [-1, 1).
std::vector<double> Tones() {
  std::vector<double> x(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The amplitudes add up to 0.5 at most, so no layout clips, and the second tone is three times
    // the first, like a harmonic.
    x[i] = 0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
           0.1 * std::sin(2 * std::numbers::pi * 1320 * t);
  }
  return x;
}

std::vector<double> Chirp() {
  std::vector<double> x(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The frequency is the derivative of the bracket, 100 + 3000t, so the sweep runs from 100 Hz
    // to 3100 Hz in the one second, well below half the sample rate.
    x[i] = 0.5 * std::sin(2 * std::numbers::pi * (100 * t + 1500 * t * t));
  }
  return x;
}

std::vector<double> FilteredNoise() {
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0, 1);
  std::vector<double> x(kFrames);
  double a = 0;
  double b = 0;
  for (double& v : x) {
    // Two one-pole low-passes in a row: `a` follows the noise and `b` follows the `a` just
    // updated. Together they remove much of the high end, which makes neighbouring samples alike,
    // and the factor below restores some level.
    a += 0.15 * (normal(random) - a);
    b += 0.15 * (a - b);
    v = 1.2 * b;
  }
  return x;
}

// Nearly white noise (a gentle one-pole slope), as from a cymbal or hiss:
// its spectrum is almost flat and it is barely predictable, so only how its
// values spread tells its reading.
std::vector<double> Hiss() {
  std::mt19937 random(8);
  std::normal_distribution<double> normal(0, 0.05);
  std::vector<double> x(kFrames);
  double a = 0;
  for (double& v : x) {
    // Each value is 0.7 of new noise and 0.3 of the value before, which is why so little of it can
    // be predicted.
    a += 0.7 * (normal(random) - a);
    v = a;
  }
  return x;
}

// Two channels that are alike but not the same, as in a stereo recording.
std::vector<double> Stereo(const std::vector<double>& left) {
  std::vector<double> both;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The check keeps the unsigned index from wrapping in the first seven frames, where there is
    // nothing to delay yet. The slow sine added below keeps the second channel from being a plain
    // scaled copy.
    const double delayed = i >= 7 ? left[i - 7] : 0;
    both.push_back(left[i]);
    both.push_back(0.6 * delayed + 0.2 * std::sin(0.05 * static_cast<double>(i)));
  }
  return both;
}

// Two broadband channels: the sound against a delayed copy 6 dB down, so
// only their loudness tells them from one channel.
std::vector<double> QuieterCopy(const std::vector<double>& left) {
  std::vector<double> both;
  for (std::size_t i = 0; i < left.size(); ++i) {
    both.push_back(left[i]);
    both.push_back(i >= 11 ? 0.5 * left[i - 11] : 0);
  }
  return both;
}

std::vector<uint8_t> Encode(const std::vector<double>& values, const SampleLayout& layout) {
  return EncodeSamples(values, layout);
}

// Builds every valid pair of encoding and width, little-endian and big-endian. One-byte samples
// appear once, since byte order means nothing for them and a second entry would only repeat the
// case.
std::vector<SampleLayout> EveryLayout() {
  std::vector<SampleLayout> layouts;
  for (auto encoding : {SampleEncoding::kSigned, SampleEncoding::kUnsigned, SampleEncoding::kFloat,
                        SampleEncoding::kMuLaw, SampleEncoding::kALaw}) {
    for (int bits : {8, 16, 24, 32, 64}) {
      if (!IsValidEncoding(encoding, bits)) continue;
      layouts.push_back(ResolveLayout(encoding, bits, ByteOrder::kLittle));
      if (bits > 8) layouts.push_back(ResolveLayout(encoding, bits, ByteOrder::kBig));
    }
  }
  return layouts;
}

std::string LayoutName(const SampleLayout& layout) {
  std::string name(EncodingName(layout.encoding));
  // GoogleTest allows only letters, digits and underscores in test names, so hyphens go. The tests
  // also compare layouts by this name, which leaves out the byte order of one-byte samples, so a
  // guess is not faulted for an order without meaning.
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  name += std::to_string(layout.bits);
  if (layout.bits > 8) name += layout.order == ByteOrder::kBig ? "be" : "le";
  return name;
}

struct SoundCase {
  std::string signal;
  SampleLayout layout;
  int channels;
};

std::vector<double> SignalNamed(const std::string& name) {
  if (name == "tones") return Tones();
  if (name == "chirp") return Chirp();
  if (name == "hiss") return Hiss();
  // Any name not matched above ends up here, so "noise" needs no line of its own, and a misspelt
  // name would silently test filtered noise.
  return FilteredNoise();
}

class GuessSound : public testing::TestWithParam<SoundCase> {};

TEST_P(GuessSound, TopCandidateIsTheWrittenReading) {
  const SoundCase& c = GetParam();
  std::vector<double> values = SignalNamed(c.signal);
  // Hiss has its own second channel: the tonal additions of Stereo would give a nearly flat signal
  // a feature that makes its channel count easier to find.
  if (c.channels == 2) values = c.signal == "hiss" ? QuieterCopy(values) : Stereo(values);
  const auto block = static_cast<uint32_t>(c.layout.bytes() * c.channels);
  // Stray bytes before the first sample: the last possible alignment.
  const uint32_t alignment = block - 1;
  std::vector<uint8_t> data = PatternBytes(alignment, 9);
  const std::vector<uint8_t> samples = Encode(values, c.layout);
  data.insert(data.end(), samples.begin(), samples.end());

  const std::vector<FormatGuess> guesses = Guess(data, 5);
  ASSERT_FALSE(guesses.empty());
  const FormatGuess& top = guesses.front();
  EXPECT_EQ(LayoutName(top.layout), LayoutName(c.layout));
  EXPECT_EQ(top.channels, c.channels);
  // One sample later, two channels are the same reading swapped: reported
  // at the earlier start.
  const uint32_t expected =
      c.channels == 2 ? alignment % static_cast<uint32_t>(c.layout.bytes()) : alignment;
  // For 16-bit stereo the block is 4 bytes, so 3 stray bytes come first. The samples also line up
  // from byte 3 % 2 = 1, with left and right swapped, and that earlier start is the one reported.
  // Mono keeps the alignment as written.
  EXPECT_EQ(top.alignment, expected);
  // Coming first is not enough: the score must also reach the level at which a reading counts as
  // sound, or the user would see a correct guess marked as doubtful.
  EXPECT_GE(top.score, kLikelyAudio);
  EXPECT_LE(top.score, 1.0);
}

// Every combination of three signals, all layouts and one or two channels. Hiss is kept out
// because its float readings are not tested; the broadband cases below add it for the other
// layouts.
std::vector<SoundCase> SoundCases() {
  std::vector<SoundCase> cases;
  for (const char* signal : {"tones", "chirp", "noise"}) {
    for (const SampleLayout& layout : EveryLayout()) {
      for (int channels : {1, 2}) cases.push_back({signal, layout, channels});
    }
  }
  return cases;
}

// The name joins all three parts of a case, as in signal, layout and channel count. GoogleTest
// requires the names in one suite to differ, so a new field in SoundCase that varies must be added
// here.
std::string SoundCaseName(const testing::TestParamInfo<SoundCase>& info) {
  return info.param.signal + "_" + LayoutName(info.param.layout) + "_" +
         (info.param.channels == 2 ? "stereo" : "mono");
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, GuessSound, testing::ValuesIn(SoundCases()), SoundCaseName);

// Broadband sound in every integer and G.711 layout: floats are told by
// their plausible range instead.
std::vector<SoundCase> BroadbandCases() {
  std::vector<SoundCase> cases;
  for (const SampleLayout& layout : EveryLayout()) {
    if (layout.encoding == SampleEncoding::kFloat) continue;
    for (int channels : {1, 2}) cases.push_back({"hiss", layout, channels});
  }
  return cases;
}

// A second instantiation of the same fixture: the cases go through the same test body, and the
// prefix keeps their names apart from the first set.
INSTANTIATE_TEST_SUITE_P(Broadband, GuessSound, testing::ValuesIn(BroadbandCases()), SoundCaseName);

// Sounds that are hard for the measures: short ones, and percussion whose
// loud attack dies into a quiet tail.

// A struck sound: a noise burst through a gentle low-pass, falling 60 dB
// over its length.
std::vector<double> Burst(std::size_t frames) {
  std::mt19937 random(21);
  std::normal_distribution<double> normal(0, 0.35);
  std::vector<double> x(frames);
  double a = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    a += 0.5 * (normal(random) - a);
    // The exponent runs from 0 to -3, so the level falls from 1 to 0.001; halfway through it is
    // already about 0.03, and much of the data is very quiet.
    const double fall = std::pow(10.0, -3.0 * static_cast<double>(i) / static_cast<double>(frames));
    // Normal noise has no upper bound, so the rare large values are clamped to stay within the
    // range a layout can hold.
    x[i] = std::clamp(a * fall, -0.99, 0.99);
  }
  return x;
}

// A short effect: a falling sweep with a fast decay, as a game's blip.
std::vector<double> Blip(std::size_t frames) {
  std::vector<double> x(frames);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(frames);
    // The phase is added up step by step because the frequency changes with each sample, from 1800
    // Hz down towards 300 Hz at 11,025 samples a second. Multiplying the current frequency by the
    // time would give a different sweep.
    phase += 2 * std::numbers::pi * (1800 - 1500 * t) / 11025;
    x[i] = 0.7 * std::exp(-3 * t) * std::sin(phase);
  }
  return x;
}

// The first channel sounds throughout; the second only in its first third.
std::vector<double> ShortSecondChannel(const std::vector<double>& left) {
  std::vector<double> both;
  // For 16,000 frames the second channel lasts 5333 and is exact zeros after that, so most of the
  // data has one sounding channel beside a silent one.
  const std::vector<double> other = Blip(left.size() / 3);
  for (std::size_t i = 0; i < left.size(); ++i) {
    both.push_back(left[i]);
    both.push_back(i < other.size() ? other[i] : 0);
  }
  return both;
}

struct HardCase {
  std::string name;
  // A plain function pointer, so only functions and lambdas without captures fit; the length of a
  // sound is therefore written inside each lambda.
  std::vector<double> (*make)();
  SampleLayout layout;
  int channels;
};

void PrintTo(const HardCase& c, std::ostream* out) {
  *out << c.name;
}

class GuessHardSound : public testing::TestWithParam<HardCase> {};

TEST_P(GuessHardSound, WrittenReadingComesFirstAndIsLikely) {
  const HardCase& c = GetParam();
  // No stray bytes come first here, so the expected alignment is 0 for every row, unlike in
  // GuessSound.
  const std::vector<uint8_t> data = Encode(c.make(), c.layout);
  const std::vector<FormatGuess> guesses = Guess(data, 5);
  ASSERT_FALSE(guesses.empty());
  const FormatGuess& top = guesses.front();
  EXPECT_EQ(LayoutName(top.layout), LayoutName(c.layout)) << Described(top);
  EXPECT_EQ(top.channels, c.channels) << Described(top);
  EXPECT_EQ(top.alignment, 0u) << Described(top);
  EXPECT_GE(top.score, kLikelyAudio) << Described(top);
}

// The short rows all come to 4000 bytes, as 1000 four-byte floats or 4000 single bytes, which
// leaves little data to measure. The percussion rows are longer but fade to a thousandth of their
// level.
INSTANTIATE_TEST_SUITE_P(
    Hard, GuessHardSound,
    testing::Values(HardCase{"short_f32be_blip", [] { return Blip(1000); },
                             SampleLayout{SampleEncoding::kFloat, 32, ByteOrder::kBig}, 1},
                    HardCase{"short_u8_blip", [] { return Blip(4000); },
                             SampleLayout{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle}, 1},
                    HardCase{"silent_second_channel_s16le",
                             [] { return ShortSecondChannel(Tones()); },
                             SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle}, 2},
                    HardCase{"silent_second_channel_f32le",
                             [] { return ShortSecondChannel(Tones()); },
                             SampleLayout{SampleEncoding::kFloat, 32, ByteOrder::kLittle}, 2},
                    HardCase{"short_mulaw_burst", [] { return Burst(4000); },
                             SampleLayout{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle}, 1},
                    HardCase{"short_f32be_burst", [] { return Burst(1000); },
                             SampleLayout{SampleEncoding::kFloat, 32, ByteOrder::kBig}, 1},
                    HardCase{"percussion_s16le", [] { return Burst(12000); },
                             SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle}, 1},
                    HardCase{"percussion_s24be", [] { return Burst(12000); },
                             SampleLayout{SampleEncoding::kSigned, 24, ByteOrder::kBig}, 1},
                    HardCase{"percussion_f64le", [] { return Burst(12000); },
                             SampleLayout{SampleEncoding::kFloat, 64, ByteOrder::kLittle}, 1}),
    [](const testing::TestParamInfo<HardCase>& info) { return info.param.name; });

std::vector<uint8_t> EnglishText(std::size_t size) {
  static const char* const kWords[] = {
      "the",    "of",   "and",   "a",         "to",        "in",    "is",       "you",
      "that",   "it",   "he",    "was",       "for",       "on",    "are",      "as",
      "with",   "his",  "they",  "at",        "be",        "this",  "have",     "from",
      "or",     "one",  "had",   "by",        "word",      "but",   "not",      "what",
      "all",    "were", "we",    "when",      "your",      "can",   "said",     "there",
      "use",    "an",   "each",  "which",     "she",       "do",    "how",      "their",
      "if",     "will", "sound", "listening", "recording", "bytes", "whatever", "carefully",
      "between"};
  std::mt19937 random(11);
  std::string text;
  std::size_t sentence = 0;
  while (text.size() < size) {
    std::string word = kWords[random() % std::size(kWords)];
    // Starts a sentence with a capital by moving the letter within ASCII, which needs every word
    // in the list to begin with a lowercase letter.
    if (sentence == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
    // The limit is drawn again after each word, and a sentence ends after 7 words at the earliest
    // and 16 at the latest.
    if (++sentence > 6 + random() % 10) {
      text += random() % 4 == 0 ? ".\n" : ". ";
      sentence = 0;
    } else {
      text += random() % 9 == 0 ? ", " : " ";
    }
  }
  // The loop stops at or just past the size, so the text is cut to the exact length, perhaps
  // inside a word.
  text.resize(size);
  return {text.begin(), text.end()};
}

struct NotSoundCase {
  std::string name;
  std::vector<uint8_t> (*make)();
};

// Reads the running test binary through Linux's /proc. Where that path does not exist the stream
// yields nothing, and the empty result makes the test skip.
std::vector<uint8_t> ThisProgram() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty where zlib is missing.
std::vector<uint8_t> CompressedText() {
  std::vector<uint8_t> packed;
#if MIRVO_TEST_HAVE_ZLIB
  const std::vector<uint8_t> text = EnglishText(2000000);
  // `size` goes in as the room available and comes back as the length written, so the buffer
  // starts at zlib's upper bound and is shrunk afterwards. A failed call returns an empty vector,
  // which skips the case.
  uLongf size = compressBound(text.size());
  packed.resize(size);
  if (compress2(packed.data(), &size, text.data(), text.size(), 9) != Z_OK) return {};
  packed.resize(size);
#endif
  return packed;
}

// A file allocation table: mostly files stored in one piece, so each
// entry names the next cluster (ascending numbers, a slow ramp in every
// byte lane), an end mark after each file, free clusters between.
std::vector<uint8_t> AllocationTable(int entryBytes) {
  std::mt19937 random(17);
  std::vector<uint8_t> table;
  uint32_t cluster = 2;
  const uint32_t end = entryBytes == 2 ? 0xFFFF : 0x0FFFFFFF;
  while (table.size() < 150000) {
    const uint32_t length = 1 + random() % 400;
    for (uint32_t k = 0; k < length; ++k) {
      // A file of 3 clusters starting at cluster 2 gives the entries 3, 4 and the end mark. Each
      // entry is then written low byte first.
      const uint32_t next = k + 1 == length ? end : cluster + 1;
      for (int b = 0; b < entryBytes; ++b) table.push_back(static_cast<uint8_t>(next >> (8 * b)));
      ++cluster;
    }
    for (uint32_t k = random() % 3 == 0 ? random() % 50 : 0; k > 0; --k) {
      for (int b = 0; b < entryBytes; ++b) table.push_back(0);
      // Free entries count as clusters too. Without this step the numbers after a gap would no
      // longer match their place in the table.
      ++cluster;
    }
  }
  return table;
}

// Offsets of a file's pieces, 32 bits each, rising by their sizes.
std::vector<uint8_t> OffsetTable() {
  std::mt19937 random(23);
  std::vector<uint8_t> table;
  for (uint32_t offset = 0x2400; table.size() < 4784; offset += 200 + random() % 3000) {
    for (int b = 0; b < 4; ++b) table.push_back(static_cast<uint8_t>(offset >> (8 * b)));
  }
  return table;
}

// A palette of 256 colours shading smoothly, three bytes each.
std::vector<uint8_t> Palette() {
  std::vector<uint8_t> colours;
  for (int i = 0; i < 256; ++i) {
    colours.push_back(static_cast<uint8_t>(i));
    colours.push_back(static_cast<uint8_t>(i / 2 + 64));
    colours.push_back(static_cast<uint8_t>(255 - i));
  }
  return colours;
}

// A gray 8-bit picture brightening along each row and down the rows.
std::vector<uint8_t> GradientPicture() {
  std::vector<uint8_t> pixels;
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 320; ++x)
      pixels.push_back(static_cast<uint8_t>((x * 255 / 320 + y) % 256));
  }
  return pixels;
}

// A game's level: tiles of a few small values, in runs.
std::vector<uint8_t> TileMap() {
  static constexpr uint8_t kTiles[] = {0, 1, 1, 2, 3, 7, 7, 7, 12};
  std::mt19937 random(31);
  std::vector<uint8_t> map;
  while (map.size() < 16384) {
    const uint8_t tile = kTiles[random() % std::size(kTiles)];
    for (std::size_t run = 1 + random() % 6; run > 0; --run) map.push_back(tile);
  }
  return map;
}

class GuessNotSound : public testing::TestWithParam<NotSoundCase> {};

TEST_P(GuessNotSound, NoCandidateIsLikelyAudio) {
  const std::vector<uint8_t> data = GetParam().make();
  if (data.empty()) GTEST_SKIP() << "no such data here";
  // Goes through every reading, not just the best one, so a likely score anywhere in the list
  // fails the case.
  for (const FormatGuess& guess : Guess(data)) {
    EXPECT_LT(guess.score, kLikelyAudio) << Described(guess);
    EXPECT_GE(guess.score, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Negatives, GuessNotSound,
    testing::Values(NotSoundCase{"zeros", [] { return std::vector<uint8_t>(1 << 20, 0); }},
                    NotSoundCase{"random", [] { return PatternBytes(1 << 20, 3); }},
                    NotSoundCase{"text", [] { return EnglishText(300000); }},
                    NotSoundCase{"compressed", CompressedText},
                    NotSoundCase{"executable", ThisProgram},
                    NotSoundCase{"fat16", [] { return AllocationTable(2); }},
                    NotSoundCase{"fat32", [] { return AllocationTable(4); }},
                    NotSoundCase{"offset_table", OffsetTable}, NotSoundCase{"palette", Palette},
                    NotSoundCase{"gradient_picture", GradientPicture},
                    NotSoundCase{"tile_map", TileMap}),
    [](const testing::TestParamInfo<NotSoundCase>& info) { return info.param.name; });

// A range dragged by hand over a sound holds other bytes at its edges:
// random bytes before and text after, a fifth of the range each. The
// sound's reading still comes first and is likely.
class GuessRoughRange : public testing::TestWithParam<HardCase> {};

TEST_P(GuessRoughRange, SoundAmongOtherBytesIsStillLikely) {
  const HardCase& c = GetParam();
  const std::vector<uint8_t> sound = Encode(c.make(), c.layout);
  // The extra byte puts the sound off the sample grid for wider layouts: 32,000 bytes of 16-bit
  // tones follow 8001 random ones, so the alignment is 8001 % 2 = 1. The rows are all mono, so the
  // sample size alone decides it.
  std::vector<uint8_t> data = PatternBytes(sound.size() / 4 + 1, 12);
  const auto alignment = static_cast<uint32_t>(data.size() % c.layout.bytes());
  data.insert(data.end(), sound.begin(), sound.end());
  const std::vector<uint8_t> text = EnglishText(sound.size() / 4);
  data.insert(data.end(), text.begin(), text.end());

  const std::vector<FormatGuess> guesses = Guess(data, 5);
  ASSERT_FALSE(guesses.empty());
  const FormatGuess& top = guesses.front();
  EXPECT_EQ(LayoutName(top.layout), LayoutName(c.layout)) << Described(top);
  EXPECT_EQ(top.channels, c.channels) << Described(top);
  EXPECT_EQ(top.alignment, alignment) << Described(top);
  EXPECT_GE(top.score, kLikelyAudio) << Described(top);
}

INSTANTIATE_TEST_SUITE_P(
    Rough, GuessRoughRange,
    testing::Values(HardCase{"u8_burst", [] { return Burst(9000); },
                             SampleLayout{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle}, 1},
                    HardCase{"alaw_chirp", Chirp,
                             SampleLayout{SampleEncoding::kALaw, 8, ByteOrder::kLittle}, 1},
                    HardCase{"s16le_tones", Tones,
                             SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle}, 1},
                    HardCase{"f32be_burst", [] { return Burst(6000); },
                             SampleLayout{SampleEncoding::kFloat, 32, ByteOrder::kBig}, 1}),
    [](const testing::TestParamInfo<HardCase>& info) { return info.param.name; });

// Positive 32-bit integers below 2^23 read as floats are all denormals: tiny
// values, which no sound is made of, however smoothly they move.
TEST(GuessFormats, FloatReadingOfSmallPositiveIntegersIsNotLikely) {
  std::vector<uint8_t> data;
  for (double v : Tones()) {
    // The tones stay within half of full scale, so the values lie between 1,572,864 and 2,621,440.
    // Below 2^23 the exponent bits of a 32-bit float are all zero, which is what makes each one
    // denormal.
    const auto value = static_cast<uint32_t>((1 << 21) + std::lround(v * (1 << 20)));
    for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
  for (const FormatGuess& guess : Guess(data)) {
    // The same bytes are a smooth signal as integers, so other readings may well be likely; only
    // the float ones are held to the limit.
    if (guess.layout.encoding != SampleEncoding::kFloat) continue;
    EXPECT_LT(guess.score, kLikelyAudio) << Described(guess);
  }
}

TEST(GuessFormats, RangeAndResultsAreRespected) {
  // Sound in the middle of random bytes: only the selected range counts.
  const SampleLayout s16be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
  std::vector<uint8_t> data = PatternBytes(100001, 4);
  const std::vector<uint8_t> sound = Encode(Chirp(), s16be);
  data.insert(data.end(), sound.begin(), sound.end());
  const std::vector<uint8_t> tail = PatternBytes(50000, 5);
  data.insert(data.end(), tail.begin(), tail.end());

  // The range starts one byte before the sound, which begins at 100,001, and ends exactly with it.
  // Alignment counts from the start of the range, so the expected value is 1.
  const auto guesses = GuessFormats(MemoryReader(data), 100000, sound.size() + 1, 3);
  ASSERT_EQ(guesses.size(), 3u);
  EXPECT_EQ(guesses[0].layout, s16be);
  EXPECT_EQ(guesses[0].alignment, 1u);
  EXPECT_EQ(guesses[0].channels, 1);
  EXPECT_TRUE(
      std::is_sorted(guesses.begin(), guesses.end(),
                     [](const FormatGuess& a, const FormatGuess& b) { return a.score > b.score; }));
  // Without a limit of 3 there are more readings, which shows that the three above were cut by the
  // request and not by a lack of candidates.
  EXPECT_TRUE(Guess(data).size() > 3);

  // Nothing to read.
  EXPECT_TRUE(GuessFormats(MemoryReader(data), 0, 0, 5).empty());
  // A start at the very end has a length but no bytes behind it; it must give an empty list just
  // as a length of 0 does.
  EXPECT_TRUE(GuessFormats(MemoryReader(data), data.size(), 1000, 5).empty());
}

// The score is the logistic of the evidence that the tuning says: moving
// its middle up by one slope's worth lowers the best reading's score to
// what the same evidence gave one unit lower, and keeps the order.
TEST(GuessFormats, ScoresByTheTuningGiven) {
  const SampleLayout s16be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
  const std::vector<uint8_t> data = Encode(Chirp(), s16be);
  const auto plain = GuessFormats(MemoryReader(data), 0, data.size(), 3);
  GuessTuning higher;
  higher.evidenceMiddle += 1;
  const auto moved = GuessFormats(MemoryReader(data), 0, data.size(), 3, higher);
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].layout, plain[0].layout);
  EXPECT_EQ(moved[0].channels, plain[0].channels);
  const double slope = GuessTuning().evidenceSlope;
  const auto evidence = [&](double score) {
    return std::log(score / (1 - score)) / slope + GuessTuning().evidenceMiddle;
  };
  EXPECT_NEAR(evidence(moved[0].score), evidence(plain[0].score) - 1, 1e-6);
}

TEST(GuessFormats, FileReaderReadsTheSameAsMemory) {
  TempDir dir;
  const SampleLayout f32{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
  const std::vector<uint8_t> data = Encode(Stereo(FilteredNoise()), f32);
  const std::string path = dir.File("sound.raw");
  WriteFileBytes(path, data);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The range reaches 4096 bytes past the end of the file, so the reader comes up short. The
  // result must still match the exact range in memory, so the missing bytes may not be counted or
  // filled in. The descriptor stays open until the guess is done.
  const auto fromFile = GuessFormats(PositionedReader(fd), 0, data.size() + 4096, 5);
  close(fd);
  const auto fromMemory = Guess(data, 5);
  ASSERT_EQ(fromFile.size(), fromMemory.size());
  for (std::size_t i = 0; i < fromFile.size(); ++i) {
    EXPECT_EQ(Described(fromFile[i]), Described(fromMemory[i]));
    EXPECT_DOUBLE_EQ(fromFile[i].score, fromMemory[i].score);
  }
}

}  // namespace

namespace {

// Weighing a few readings gives each the score and place the full guess
// gives it, foreign bytes before the sound included; the readings left out
// never come back.
TEST(GuessFormatsAmong, ScoresTheGivenReadingsAsTheFullGuessDoes) {
  std::mt19937 random(9);
  // The 13,824 random bytes are a multiple of 3, so the 24-bit samples start at alignment 0 even
  // though other data comes first.
  std::vector<uint8_t> data(3 * 4608);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> sound =
      EncodeSamples(Chirp(), SampleLayout{SampleEncoding::kSigned, 24, ByteOrder::kBig});
  data.insert(data.end(), sound.begin(), sound.end());
  const std::vector<FormatGuess> full = Guess(data);
  const std::vector<CandidateReading>& all = AllCandidateReadings();
  // Each candidate reading leads to two guesses in the full list, so none is dropped, however low
  // its score.
  EXPECT_EQ(full.size(), 2 * all.size());
  std::vector<CandidateReading> some;
  for (std::size_t i = 0; i < all.size(); i += 5) some.push_back(all[i]);
  // Every fifth reading may miss the winner, so it is added by hand; otherwise the comparison of
  // the first places below could not hold. It may then be in the list twice.
  some.push_back(CandidateReading{full.front().layout, full.front().alignment});
  const std::vector<FormatGuess> among =
      GuessFormatsAmong(MemoryReader(data), 0, data.size(), some, 1000);
  ASSERT_FALSE(among.empty());
  EXPECT_EQ(Described(among.front()), Described(full.front()));
  for (const FormatGuess& each : among) {
    SCOPED_TRACE(Described(each));
    EXPECT_NE(std::find(some.begin(), some.end(), CandidateReading{each.layout, each.alignment}),
              some.end());
    // Finds the same reading in the full list by its text and compares the scores. Equal scores
    // mean that a reading's score does not depend on which others are weighed with it.
    const auto same = std::find_if(full.begin(), full.end(), [&](const FormatGuess& g) {
      return Described(g) == Described(each);
    });
    ASSERT_NE(same, full.end());
    EXPECT_DOUBLE_EQ(same->score, each.score);
  }
  // An empty list means no readings at all, so nothing comes back; it is not taken as a request
  // for all of them.
  EXPECT_TRUE(GuessFormatsAmong(MemoryReader(data), 0, data.size(), {}, 10).empty());
}

}  // namespace
