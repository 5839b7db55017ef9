#pragma once

// How a byte pattern becomes a sample value. Every other place asks this
// table instead of restating "unsigned at 8 bits, signed otherwise".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class SampleEncoding : uint8_t { kPcm, kSigned, kUnsigned, kFloat, kMuLaw, kALaw };
enum class ByteOrder : uint8_t { kLittle, kBig };

// A reading with nothing left to interpret: never kPcm, and little-endian
// wherever the order means nothing (one byte a sample).
struct SampleLayout {
  SampleEncoding encoding = SampleEncoding::kSigned;
  int bits = 16;
  ByteOrder order = ByteOrder::kLittle;

  int bytes() const { return bits / 8; }
  friend bool operator==(const SampleLayout&, const SampleLayout&) = default;
};

// pcm is the reading the program always had: unsigned at 8 bits, signed
// little-endian otherwise.
SampleLayout ResolveLayout(SampleEncoding encoding, int bits, ByteOrder order);

// Whether the combination exists: the widths of the encoding's row. pcm keeps
// every width the device takes; the byte order is free wherever it exists.
bool IsValidEncoding(SampleEncoding encoding, int bits);

// What a refusal says exists, from the table: "pcm, signed or unsigned at 8,
// 16, 24 or 32 bits; float at 32 or 64 bits; mu-law or a-law at 8 bits".
extern const char* const kEncodingCombinations;

// "pcm", "signed", "unsigned", "float", "mu-law", "a-law".
std::string_view EncodingName(SampleEncoding encoding);
// Those names, and the other spellings of their rows ("mulaw", "u-law", ...).
std::optional<SampleEncoding> EncodingFromName(std::string_view name);
// Every encoding's name in the table's order, with `separator` between.
std::string EncodingNames(std::string_view separator);

// The bytes of one silent sample in that layout: 0x80 for unsigned 8-bit,
// 0x00 0x80 for unsigned 16-bit little-endian, 0xFF for mu-law, 0xD5 for
// A-law, zeros otherwise.
struct SilencePattern {
  uint8_t bytes[8] = {};
  int size = 1;
};
SilencePattern SilenceOf(const SampleLayout& layout);

// Fills `count` bytes with the silence of `layout`, as if the samples had
// started at `phase` bytes into a sample.
void FillSilence(uint8_t* out, std::size_t count, const SampleLayout& layout,
                 std::size_t phase = 0);

// A sample's value from its layout.bytes() bytes: integers scaled to
// [-1, 1), G.711 by its expansion scaled by 1/32768, floats as they are
// (which may be anything, NaN included).
double DecodeSample(const uint8_t* at, const SampleLayout& layout);

// DecodeSample of `count` samples, the first at `at` and each `stride` bytes
// after the last, into out[0..count): the same values, with the layout's
// cases decided once for the run instead of at every sample.
void DecodeSamples(const uint8_t* at, std::size_t count, std::size_t stride,
                   const SampleLayout& layout, double* out);

// A sample's bytes as one unsigned number (bytes 1 to 8, in `order`), and
// back.
uint64_t ReadSampleBits(const uint8_t* at, int bytes, ByteOrder order);
void WriteSampleBits(uint64_t value, uint8_t* at, int bytes, ByteOrder order);

// The G.711 expansions, to the 16-bit range (mu-law +-32124, A-law +-32256).
int16_t MuLawToLinear(uint8_t code);
int16_t ALawToLinear(uint8_t code);

// The WAV format tags of the table.
// The formats the sound layer takes, and so the only ones a dump header may
// state.
inline constexpr int32_t kFewestPlayableChannels = 1;
inline constexpr int32_t kMostPlayableChannels = 8;
inline constexpr int32_t kLowestPlayableRate = 100;
inline constexpr int32_t kHighestPlayableRate = 384000;

inline constexpr uint16_t kWaveTagPcm = 1;
inline constexpr uint16_t kWaveTagFloat = 3;
inline constexpr uint16_t kWaveTagALaw = 6;
inline constexpr uint16_t kWaveTagMuLaw = 7;

// How a WAV file holds that layout: its format tag (1 PCM, 3 IEEE float,
// 6 A-law, 7 mu-law) and the byte layout the samples must have there, which
// is unsigned at 8 bits, signed otherwise, little-endian throughout.
uint16_t WaveFormatTag(const SampleLayout& layout);
SampleLayout WaveStoredLayout(const SampleLayout& layout);

// --format's names of an encoding at one width, ffmpeg's and aplay's, each
// read without regard to case; a '*' stands for the byte order ("le" or
// "be"), and a name without one is for the only order of its width.
struct FormatSpelling {
  int bits = 0;
  std::string_view ffmpeg;
  std::string_view aplay;
};

// One encoding: every fact the program keeps of it. An encoding is added by
// adding its row and teaching DecodeSample and the outputs' own mappings to
// read it.
struct EncodingRow {
  SampleEncoding encoding;
  std::string_view name;             // ours, for -e, the dialog's list and messages
  std::string_view otherNames = {};  // -e takes these too, one space between
  std::array<int, 4> widths = {};    // the bits it exists at, ascending; 0 ends
  std::array<FormatSpelling, 4> formatNames = {};
  uint16_t waveTag = kWaveTagPcm;
  // How a WAV file stores it at one byte a sample and above: little-endian
  // throughout.
  SampleEncoding waveStoredAt8 = SampleEncoding::kUnsigned;
  SampleEncoding waveStoredAbove8 = SampleEncoding::kSigned;
  // One silent sample: its most significant byte, and each of the others.
  uint8_t silenceTop = 0x00;
  uint8_t silenceRest = 0x00;
  // A number of our own that never changes, for records that must not
  // depend on how the enumeration is numbered; 0: none.
  uint16_t code = 0;
  bool guessed = false;  // the guesser tries it
  // For a companded encoding, its expansion to the 16-bit range: such a code
  // is one byte, read through a table of 256 values.
  int16_t (*expand)(uint8_t code) = nullptr;
};

inline constexpr std::array kEncodings{
    EncodingRow{.encoding = SampleEncoding::kPcm,
                .name = "pcm",
                .widths = {8, 16, 24, 32},
                .waveTag = kWaveTagPcm,
                .waveStoredAt8 = SampleEncoding::kUnsigned,
                .waveStoredAbove8 = SampleEncoding::kSigned},
    EncodingRow{.encoding = SampleEncoding::kSigned,
                .name = "signed",
                .widths = {8, 16, 24, 32},
                .formatNames = {{{8, "s8", "S8"},
                                 {16, "s16*", "S16_*"},
                                 {24, "s24*", "S24_3*"},
                                 {32, "s32*", "S32_*"}}},
                .waveTag = kWaveTagPcm,
                .waveStoredAt8 = SampleEncoding::kUnsigned,
                .waveStoredAbove8 = SampleEncoding::kSigned,
                .code = 1,
                .guessed = true},
    // aplay's S24_LE is absent on purpose: it means 24 bits in four bytes,
    // which is not a layout of ours.
    EncodingRow{.encoding = SampleEncoding::kUnsigned,
                .name = "unsigned",
                .widths = {8, 16, 24, 32},
                .formatNames = {{{8, "u8", "U8"},
                                 {16, "u16*", "U16_*"},
                                 {24, "u24*", "U24_3*"},
                                 {32, "u32*", "U32_*"}}},
                .waveTag = kWaveTagPcm,
                .waveStoredAt8 = SampleEncoding::kUnsigned,
                .waveStoredAbove8 = SampleEncoding::kSigned,
                .silenceTop = 0x80,
                .code = 2,
                .guessed = true},
    EncodingRow{.encoding = SampleEncoding::kFloat,
                .name = "float",
                .widths = {32, 64},
                .formatNames = {{{32, "f32*", "FLOAT_*"}, {64, "f64*", "FLOAT64_*"}}},
                .waveTag = kWaveTagFloat,
                .waveStoredAt8 = SampleEncoding::kFloat,
                .waveStoredAbove8 = SampleEncoding::kFloat,
                .code = 3,
                .guessed = true},
    EncodingRow{.encoding = SampleEncoding::kMuLaw,
                .name = "mu-law",
                .otherNames = "mulaw u-law ulaw",
                .widths = {8},
                .formatNames = {{{8, "mulaw", "MU_LAW"}, {8, "ulaw", "MU_LAW"}}},
                .waveTag = kWaveTagMuLaw,
                .waveStoredAt8 = SampleEncoding::kMuLaw,
                .waveStoredAbove8 = SampleEncoding::kMuLaw,
                .silenceTop = 0xFF,
                .silenceRest = 0xFF,
                .code = 7,
                .guessed = true,
                .expand = MuLawToLinear},
    EncodingRow{.encoding = SampleEncoding::kALaw,
                .name = "a-law",
                .otherNames = "alaw",
                .widths = {8},
                .formatNames = {{{8, "alaw", "A_LAW"}}},
                .waveTag = kWaveTagALaw,
                .waveStoredAt8 = SampleEncoding::kALaw,
                .waveStoredAbove8 = SampleEncoding::kALaw,
                .silenceTop = 0xD5,
                .silenceRest = 0xD5,
                .code = 6,
                .guessed = true,
                .expand = ALawToLinear},
};

// The rows stand in the enumeration's order, one for each value.
static_assert([] {
  for (std::size_t i = 0; i < kEncodings.size(); ++i) {
    if (static_cast<std::size_t>(kEncodings[i].encoding) != i) return false;
  }
  return true;
}());

// The row of an encoding.
const EncodingRow& EncodingRowOf(SampleEncoding encoding);

// The widths of a row as a list: "32 or 64", "8, 16, 24 or 32".
std::string EncodingWidths(const EncodingRow& row);
