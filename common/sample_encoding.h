#pragma once

// How a byte pattern becomes a sample value. Every other place asks this
// table instead of restating "unsigned at 8 bits, signed otherwise".

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Whether the combination exists. pcm keeps every width the device takes
// (8, 16, 24, 32); signed and unsigned at 8, 16, 24 or 32 bits; float at 32 or
// 64; mu-law and A-law at 8. The byte order is free wherever it exists.
bool IsValidEncoding(SampleEncoding encoding, int bits);

// What a refusal says exists.
inline constexpr const char* kEncodingCombinations =
    "pcm, signed or unsigned at 8, 16, 24 or 32 bits; float at 32 or 64 bits; mu-law or a-law at "
    "8 bits";

// "pcm", "signed", "unsigned", "float", "mu-law", "a-law".
std::string_view EncodingName(SampleEncoding encoding);
// Those names, and the common spellings "mulaw", "u-law", "ulaw", "alaw".
std::optional<SampleEncoding> EncodingFromName(std::string_view name);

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

// A sample's bytes as one unsigned number (bytes 1 to 8, in `order`), and
// back.
uint64_t ReadSampleBits(const uint8_t* at, int bytes, ByteOrder order);
void WriteSampleBits(uint64_t value, uint8_t* at, int bytes, ByteOrder order);

// The G.711 expansions, to the 16-bit range (mu-law +-32124, A-law +-32256).
int16_t MuLawToLinear(uint8_t code);
int16_t ALawToLinear(uint8_t code);

// How a WAV file holds that layout: its format tag (1 PCM, 3 IEEE float,
// 6 A-law, 7 mu-law) and the byte layout the samples must have there, which
// is unsigned at 8 bits, signed otherwise, little-endian throughout.
uint16_t WaveFormatTag(const SampleLayout& layout);
SampleLayout WaveStoredLayout(const SampleLayout& layout);
