#include "common/sample_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr auto kLE = ByteOrder::kLittle;
constexpr auto kBE = ByteOrder::kBig;

// Every row's facts agree with each other and with what is derived from them.
TEST(SampleEncoding, EveryRowOfTheTableHoldsTogether) {
  std::vector<uint16_t> codes;
  for (const EncodingRow& row : kEncodings) {
    const std::string name(row.name);
    // Compares addresses, so the lookup must return the row in the table itself and not a copy; a
    // second row for the same encoding would fail here too.
    EXPECT_EQ(&EncodingRowOf(row.encoding), &row) << name;
    EXPECT_EQ(EncodingName(row.encoding), row.name);
    EXPECT_EQ(EncodingFromName(row.name), row.encoding) << name;
    for (std::string_view rest = row.otherNames; !rest.empty();) {
      const std::string_view word = rest.substr(0, rest.find(' '));
      EXPECT_EQ(EncodingFromName(word), row.encoding) << word;
      // The names are separated by single spaces. For "a bc" the first pass drops 2 characters;
      // the last word has no space after it, and the minimum keeps the removal within what is
      // left.
      rest.remove_prefix(std::min(rest.size(), word.size() + 1));
    }
    std::vector<int> widths;
    for (int bits : row.widths) {
      // A width of 0 marks an unused place in the row.
      if (bits != 0) widths.push_back(bits);
    }
    ASSERT_FALSE(widths.empty()) << name;
    EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end())) << name;
    // Tries each width from 0 to beyond the largest in use, so that one missing from the row must
    // be refused and not merely left untested.
    for (int bits = 0; bits <= 72; ++bits) {
      EXPECT_EQ(IsValidEncoding(row.encoding, bits),
                std::find(widths.begin(), widths.end(), bits) != widths.end())
          << name << " at " << bits;
    }
    // --format names each width, or none for a reading of its own.
    std::vector<int> spelled;
    for (const FormatSpelling& spelling : row.formatNames) {
      if (spelling.bits == 0) continue;
      spelled.push_back(spelling.bits);
      const bool ordered = std::string_view(spelling.ffmpeg).find('*') != std::string_view::npos;
      // A star belongs in the spelling exactly when a sample is longer than one byte, which is
      // when byte order matters, and the ffmpeg and aplay spellings must agree on it.
      EXPECT_EQ(ordered, spelling.bits > 8) << spelling.ffmpeg;
      EXPECT_EQ(std::string_view(spelling.aplay).find('*') != std::string_view::npos, ordered)
          << spelling.aplay;
    }
    // Only neighbouring repeats are removed, so spellings of one width must stand together and the
    // widths must rise: 8, 8, 16 becomes 8, 16 and passes, while 8, 16, 8 stays as it is and
    // fails.
    spelled.erase(std::unique(spelled.begin(), spelled.end()), spelled.end());
    if (!spelled.empty()) {
      EXPECT_EQ(spelled, widths) << name;
    }
    // A companded code is one byte.
    if (row.expand != nullptr) {
      EXPECT_EQ(widths, std::vector<int>{8}) << name;
    }
    // kPcm is exempt because it stands for a signed or unsigned reading chosen by width; every
    // other encoding needs a code that is not zero and that no earlier row has used.
    if (row.encoding != SampleEncoding::kPcm) {
      EXPECT_NE(row.code, 0) << name;
      EXPECT_EQ(std::count(codes.begin(), codes.end(), row.code), 0) << name;
      codes.push_back(row.code);
      EXPECT_TRUE(row.guessed) << name;
    }
    for (int bits : widths) {
      for (ByteOrder order : {kLE, kBE}) {
        const SampleLayout layout = ResolveLayout(row.encoding, bits, order);
        const SilencePattern silence = SilenceOf(layout);
        // The size must be right before the pattern is decoded, since decoding reads a whole
        // sample from it.
        ASSERT_EQ(silence.size, layout.bytes()) << name << bits;
        // A-law has no zero: its quietest code is 8 in 16-bit units.
        EXPECT_LE(std::fabs(DecodeSample(silence.bytes, layout)), 8 / 32768.0) << name << bits;
        const SampleLayout stored = WaveStoredLayout(layout);
        EXPECT_EQ(stored.bits, bits) << name;
        EXPECT_EQ(stored.order, kLE) << name;
        EXPECT_TRUE(IsValidEncoding(stored.encoding, bits)) << name;
        // Converting to the stored form twice must change nothing more, and the tag must be the
        // row's own at every width and from either byte order.
        EXPECT_EQ(WaveStoredLayout(stored), stored) << name;
        EXPECT_EQ(WaveFormatTag(stored), row.waveTag) << name;
      }
    }
  }
  // These texts are written out in full, so a new encoding or width in the table has to be added
  // here as well.
  EXPECT_STREQ(kEncodingCombinations,
               "pcm, signed or unsigned at 8, 16, 24 or 32 bits; float at 32 or 64 bits; mu-law "
               "or a-law at 8 bits");
  EXPECT_EQ(EncodingNames(", "), "pcm, signed, unsigned, float, mu-law, a-law");
}

TEST(SampleEncoding, PcmIsTodaysReading) {
  // Big-endian is asked for on purpose: kPcm ignores it, giving unsigned samples at 8 bits and
  // signed little-endian ones at the wider sizes.
  EXPECT_EQ(ResolveLayout(SampleEncoding::kPcm, 8, kBE),
            (SampleLayout{SampleEncoding::kUnsigned, 8, kLE}));
  for (int bits : {16, 24, 32}) {
    EXPECT_EQ(ResolveLayout(SampleEncoding::kPcm, bits, kBE),
              (SampleLayout{SampleEncoding::kSigned, bits, kLE}));
  }
  // The order means nothing for one byte a sample.
  EXPECT_EQ(ResolveLayout(SampleEncoding::kSigned, 8, kBE).order, kLE);
  EXPECT_EQ(ResolveLayout(SampleEncoding::kSigned, 16, kBE).order, kBE);
}

TEST(SampleEncoding, ValidCombinations) {
  struct Case {
    SampleEncoding encoding;
    std::vector<int> valid;
  };
  const Case cases[] = {
      {SampleEncoding::kPcm, {8, 16, 24, 32}},
      {SampleEncoding::kSigned, {8, 16, 24, 32}},
      {SampleEncoding::kUnsigned, {8, 16, 24, 32}},
      {SampleEncoding::kFloat, {32, 64}},
      {SampleEncoding::kMuLaw, {8}},
      {SampleEncoding::kALaw, {8}},
  };
  for (const Case& c : cases) {
    // The list mixes widths that some encoding takes with 0, 4, 12, 20 and 48, which none does; 32
    // and 64 tell the integer encodings from float.
    for (int bits : {0, 4, 8, 12, 16, 20, 24, 32, 48, 64}) {
      const bool expected = std::find(c.valid.begin(), c.valid.end(), bits) != c.valid.end();
      EXPECT_EQ(IsValidEncoding(c.encoding, bits), expected)
          << EncodingName(c.encoding) << " at " << bits;
    }
  }
}

TEST(SampleEncoding, NamesRoundTripAndCommonSpellingsAreRead) {
  for (auto e : {SampleEncoding::kPcm, SampleEncoding::kSigned, SampleEncoding::kUnsigned,
                 SampleEncoding::kFloat, SampleEncoding::kMuLaw, SampleEncoding::kALaw}) {
    EXPECT_EQ(EncodingFromName(EncodingName(e)), e);
  }
  EXPECT_EQ(EncodingFromName("ulaw"), SampleEncoding::kMuLaw);
  EXPECT_EQ(EncodingFromName("alaw"), SampleEncoding::kALaw);
  // Names are matched with their case, and an empty name finds nothing.
  EXPECT_EQ(EncodingFromName("Signed"), std::nullopt);
  EXPECT_EQ(EncodingFromName(""), std::nullopt);
}

// Codes of every segment and both signs, with their values from the G.711
// expansion tables in 16-bit units (mu-law's 14-bit values times 4, A-law's
// 13-bit values times 8).
TEST(SampleEncoding, G711ExpansionsGiveTheTablesValues) {
  struct Code {
    uint8_t code;
    int16_t value;
  };
  // Mu-law codes are stored inverted, so 0x00 is the most negative value and both 0x7F and 0xFF
  // are zero. For 0x80 the inverted bits give segment 7 and step 15: ((15 * 8 + 132) << 7) - 132 =
  // 32124.
  const Code muLaw[] = {
      {0x00, -32124}, {0x0F, -16764}, {0x10, -15996}, {0x1F, -8316}, {0x20, -7932},
      {0x3F, -1980},  {0x40, -1884},  {0x5F, -396},   {0x60, -372},  {0x6F, -132},
      {0x70, -120},   {0x7E, -8},     {0x7F, 0},      {0x80, 32124}, {0x9F, 8316},
      {0xC0, 1884},   {0xEF, 132},    {0xFE, 8},      {0xFF, 0},
  };
  // A-law codes have every other bit flipped by 0x55, and a set top bit means positive. 0xAA
  // becomes 0xFF, segment 7 and step 15: (15 * 16 + 8 + 256) << 6 = 32256. 0xD5 becomes 0x80, the
  // smallest positive value, 8.
  const Code aLaw[] = {
      {0x00, -5504},  {0x01, -5248},  {0x07, -4736}, {0x08, -7552}, {0x10, -2752},
      {0x2A, -32256}, {0x30, -11008}, {0x40, -344},  {0x50, -88},   {0x55, -8},
      {0x60, -1376},  {0x70, -688},   {0x7F, -848},  {0x80, 5504},  {0xAA, 32256},
      {0xB0, 11008},  {0xD5, 8},      {0xE0, 1376},  {0xFF, 848},
  };
  // The code is widened to int for the message, because a uint8_t would be printed as a character.
  for (const Code& c : muLaw) EXPECT_EQ(MuLawToLinear(c.code), c.value) << int{c.code};
  for (const Code& c : aLaw) EXPECT_EQ(ALawToLinear(c.code), c.value) << int{c.code};
}

TEST(SampleEncoding, DecodeSampleReadsEveryLayout) {
  struct Case {
    std::string name;
    SampleLayout layout;
    std::vector<uint8_t> bytes;
    double value;
  };
  // Integers are scaled by half their range, unsigned ones after taking off the midpoint: 0xC000
  // is 49152 - 32768 = 16384, and over 32768 that is 0.5. The lowest value is thus exactly -1 and
  // the highest just under 1. Floats pass through unscaled, so 2.5 stays 2.5. The last two rows
  // hand over kPcm unresolved: 00 C0 is read as little-endian, -16384 / 32768 = -0.5, although
  // big-endian is named.
  const Case cases[] = {
      {"u8 midpoint", {SampleEncoding::kUnsigned, 8, kLE}, {0x80}, 0.0},
      {"u8 lowest", {SampleEncoding::kUnsigned, 8, kLE}, {0x00}, -1.0},
      {"s8 lowest", {SampleEncoding::kSigned, 8, kLE}, {0x80}, -1.0},
      {"s16le highest", {SampleEncoding::kSigned, 16, kLE}, {0xFF, 0x7F}, 32767 / 32768.0},
      {"s16be -2", {SampleEncoding::kSigned, 16, kBE}, {0xFF, 0xFE}, -2 / 32768.0},
      {"u16le midpoint", {SampleEncoding::kUnsigned, 16, kLE}, {0x00, 0x80}, 0.0},
      {"u16be quarter", {SampleEncoding::kUnsigned, 16, kBE}, {0xC0, 0x00}, 0.5},
      {"s24le lowest", {SampleEncoding::kSigned, 24, kLE}, {0x00, 0x00, 0x80}, -1.0},
      {"s24be half", {SampleEncoding::kSigned, 24, kBE}, {0x40, 0x00, 0x00}, 0.5},
      {"s32le -1", {SampleEncoding::kSigned, 32, kLE}, {0xFF, 0xFF, 0xFF, 0xFF}, -1 / 2147483648.0},
      {"u32be midpoint", {SampleEncoding::kUnsigned, 32, kBE}, {0x80, 0, 0, 0}, 0.0},
      {"f32le 1.0", {SampleEncoding::kFloat, 32, kLE}, {0x00, 0x00, 0x80, 0x3F}, 1.0},
      {"f32be -0.5", {SampleEncoding::kFloat, 32, kBE}, {0xBF, 0x00, 0x00, 0x00}, -0.5},
      {"f64le 2.5", {SampleEncoding::kFloat, 64, kLE}, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 2.5},
      {"f64be -1", {SampleEncoding::kFloat, 64, kBE}, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, -1.0},
      {"mu-law 0x80", {SampleEncoding::kMuLaw, 8, kLE}, {0x80}, 32124 / 32768.0},
      {"a-law 0xD5", {SampleEncoding::kALaw, 8, kLE}, {0xD5}, 8 / 32768.0},
      {"pcm 8 is unsigned", {SampleEncoding::kPcm, 8, kLE}, {0xC0}, 0.5},
      {"pcm 16 is signed LE", {SampleEncoding::kPcm, 16, kBE}, {0x00, 0xC0}, -0.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(DecodeSample(c.bytes.data(), c.layout), c.value) << c.name;
  }
  // A quiet NaN in little-endian order, checked apart because NaN equals nothing, not even itself.
  const uint8_t nan[] = {0x00, 0x00, 0xC0, 0x7F};
  EXPECT_TRUE(std::isnan(DecodeSample(nan, {SampleEncoding::kFloat, 32, kLE})));
}

// A run decodes to exactly what each of its samples decodes to alone, at
// every layout of the table and at strides wider than one sample (one
// channel of several); NaNs, infinities and the extremes of every width
// included, since the bytes are every value.
TEST(SampleEncoding, DecodeSamplesGivesDecodeSampleOfEverySample) {
  std::vector<uint8_t> bytes(4096);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1664525 + 1013904223;
    b = static_cast<uint8_t>(state >> 24);
  }
  // The extremes of every width near the start.
  const uint8_t ends[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy(std::begin(ends), std::end(ends), bytes.begin());
  for (const EncodingRow& row : kEncodings) {
    for (int bits : row.widths) {
      if (bits == 0) continue;
      for (ByteOrder order : {kLE, kBE}) {
        const SampleLayout layout{row.encoding, bits, order};
        const auto width = static_cast<std::size_t>(layout.bytes());
        for (std::size_t stride : {width, 2 * width, 3 * width + 1}) {
          const std::size_t count = (bytes.size() - width) / stride + 1;
          std::vector<double> run(count + 1, 42.0);
          DecodeSamples(bytes.data(), count, stride, layout, run.data());
          for (std::size_t i = 0; i < count; ++i) {
            const double one = DecodeSample(bytes.data() + i * stride, layout);
            // Bit for bit, NaN's bits included.
            ASSERT_EQ(std::memcmp(&one, &run[i], sizeof one), 0)
                << row.name << " " << bits << (order == kBE ? " be" : " le") << " stride " << stride
                << " sample " << i;
          }
          EXPECT_EQ(run[count], 42.0) << "wrote past the run";
        }
      }
    }
  }
}

TEST(SampleEncoding, SilenceIsEachEncodingsOwnAndDecodesNearZero) {
  struct Case {
    SampleLayout layout;
    std::vector<uint8_t> pattern;
  };
  // Unsigned silence is the midpoint, so its 0x80 sits in the most significant byte: last in
  // little-endian, first in big-endian. The companded encodings have their own quiet codes.
  const Case cases[] = {
      {{SampleEncoding::kUnsigned, 8, kLE}, {0x80}},
      {{SampleEncoding::kSigned, 8, kLE}, {0x00}},
      {{SampleEncoding::kUnsigned, 16, kLE}, {0x00, 0x80}},
      {{SampleEncoding::kUnsigned, 16, kBE}, {0x80, 0x00}},
      {{SampleEncoding::kUnsigned, 24, kLE}, {0x00, 0x00, 0x80}},
      {{SampleEncoding::kSigned, 32, kBE}, {0, 0, 0, 0}},
      {{SampleEncoding::kFloat, 64, kLE}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{SampleEncoding::kMuLaw, 8, kLE}, {0xFF}},
      {{SampleEncoding::kALaw, 8, kLE}, {0xD5}},
  };
  for (const Case& c : cases) {
    const SilencePattern silence = SilenceOf(c.layout);
    ASSERT_EQ(silence.size, static_cast<int>(c.pattern.size()));
    EXPECT_EQ(std::vector<uint8_t>(silence.bytes, silence.bytes + silence.size), c.pattern);
    // The tolerance is there for A-law, whose quietest code decodes to 8 / 32768, about 0.00024.
    EXPECT_NEAR(DecodeSample(silence.bytes, c.layout), 0.0, 1e-3);
  }
  // A fill that starts mid-sample keeps the samples in step.
  std::vector<uint8_t> out(5);
  // The last argument is the position within a sample at which the buffer starts. Here it is 1, so
  // the first byte written is the second of the pair 00 80.
  FillSilence(out.data(), out.size(), {SampleEncoding::kUnsigned, 16, kLE}, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0x00, 0x80, 0x00, 0x80}));
  // Long fills keep the phase across their copies.
  std::vector<uint8_t> wide(1001);
  FillSilence(wide.data(), wide.size(), {SampleEncoding::kUnsigned, 24, kBE}, 2);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The sample is 80 00 00 and the fill starts at its third byte, so the first 0x80 falls at
    // index 1, where (1 + 2) % 3 is 0, and then at every third byte.
    ASSERT_EQ(wide[i], (i + 2) % 3 == 0 ? 0x80 : 0x00) << i;
  }
}

TEST(SampleEncoding, WaveFilesHoldUnsignedEightBitsAndSignedLittleEndianOtherwise) {
  // The tag depends on the encoding alone, so a big-endian layout still gives 1; byte order is
  // settled by the stored layout.
  EXPECT_EQ(WaveFormatTag({SampleEncoding::kSigned, 16, kBE}), 1);
  EXPECT_EQ(WaveFormatTag({SampleEncoding::kFloat, 64, kLE}), 3);
  EXPECT_EQ(WaveFormatTag({SampleEncoding::kALaw, 8, kLE}), 6);
  EXPECT_EQ(WaveFormatTag({SampleEncoding::kMuLaw, 8, kLE}), 7);
  // WAV files hold 8-bit samples as unsigned and wider integers as signed, so this layout and the
  // next one change sign form, and their bytes cannot be copied unaltered.
  EXPECT_EQ(WaveStoredLayout({SampleEncoding::kSigned, 8, kLE}),
            (SampleLayout{SampleEncoding::kUnsigned, 8, kLE}));
  EXPECT_EQ(WaveStoredLayout({SampleEncoding::kUnsigned, 24, kBE}),
            (SampleLayout{SampleEncoding::kSigned, 24, kLE}));
  EXPECT_EQ(WaveStoredLayout({SampleEncoding::kFloat, 32, kBE}),
            (SampleLayout{SampleEncoding::kFloat, 32, kLE}));
  EXPECT_EQ(WaveStoredLayout({SampleEncoding::kMuLaw, 8, kLE}),
            (SampleLayout{SampleEncoding::kMuLaw, 8, kLE}));
}

}  // namespace
