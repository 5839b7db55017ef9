#include "source/dump_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "source/rf64_header.h"

namespace {

std::string Hex(const DumpHeader& h) {
  std::string text;
  for (std::size_t i = 0; i < h.size; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", h.bytes[i]);
    text += pair;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

constexpr uint64_t kNoLimit = 0xFFFFFFFFu;

TEST(DumpHeader, FloatStereoIsTheKnown58Bytes) {
  const auto format = BuildWaveHeader(1000, PlaybackFormat{2, 32, 48000, SampleEncoding::kFloat});
  const DumpHeader header = BuildDumpHeader(*format, 3, 1000, kNoLimit);
  EXPECT_EQ(Hex(header),
            "52 49 46 46 1A 04 00 00 57 41 56 45 "              // RIFF, 1050, WAVE
            "66 6D 74 20 12 00 00 00 03 00 02 00 80 BB 00 00 "  // fmt, 18, float, 2, 48000
            "00 DC 05 00 08 00 20 00 00 00 "                    // bytes/s, align, bits, cbSize
            "66 61 63 74 04 00 00 00 7D 00 00 00 "              // fact, 4, 125 frames
            "64 61 74 61 E8 03 00 00");                         // data, 1000
}

TEST(DumpHeader, MuLawOf5GiBIsTheKnown94BytesOfRf64) {
  const auto format = BuildWaveHeader(0, PlaybackFormat{1, 8, 8000, SampleEncoding::kMuLaw});
  const DumpHeader header = BuildDumpHeader(*format, 7, uint64_t{5} << 30, kNoLimit);
  EXPECT_EQ(Hex(header),
            "52 46 36 34 FF FF FF FF 57 41 56 45 "              // RF64, -1, WAVE
            "64 73 36 34 1C 00 00 00 "                          // ds64, 28
            "56 00 00 40 01 00 00 00 00 00 00 40 01 00 00 00 "  // RIFF and data sizes
            "00 00 00 40 01 00 00 00 00 00 00 00 "              // frames, no table
            "66 6D 74 20 12 00 00 00 07 00 01 00 40 1F 00 00 "  // fmt, 18, mu-law, 1, 8000
            "40 1F 00 00 01 00 08 00 00 00 "                    // bytes/s, align, bits, cbSize
            "66 61 63 74 04 00 00 00 FF FF FF FF "              // fact, 4, in ds64
            "64 61 74 61 FF FF FF FF");                         // data, -1
}

// The RIFF size counts everything after its own 8 bytes: 36 + data for PCM,
// 50 + data with the fmt extension and fact chunk.
TEST(DumpHeader, Rf64ExactlyWhereTheRiffSizeWouldPassTheLimit) {
  const auto format = BuildWaveHeader(1000, PlaybackFormat{2, 16, 44100});
  struct Case {
    uint16_t tag;
    uint64_t limit;
    std::size_t size;
  };
  for (const Case c : {Case{1, 1036, 44}, Case{1, 1035, 80}, Case{3, 1050, 58}, Case{3, 1049, 94},
                       Case{6, 1049, 94}}) {
    EXPECT_EQ(BuildDumpHeader(*format, c.tag, 1000, c.limit).size, c.size)
        << c.tag << " at " << c.limit;
  }
}

TEST(DumpHeader, PcmIsTheHandedInHeaderOrItsRf64Form) {
  const auto format = BuildWaveHeader(1000, PlaybackFormat{6, 24, 96000});
  const DumpHeader plain = BuildDumpHeader(*format, 1, 1000, kNoLimit);
  EXPECT_EQ(std::string(plain.bytes.begin(), plain.bytes.begin() + 44),
            std::string(format->bytes.begin(), format->bytes.end()));
  const DumpHeader wide = BuildDumpHeader(*format, 1, 1000, 100);
  const Rf64Header rf64 = BuildRf64Header(*format, 1000);
  EXPECT_EQ(std::string(wide.bytes.begin(), wide.bytes.begin() + 80),
            std::string(rf64.bytes.begin(), rf64.bytes.end()));
}

TEST(DumpHeader, FactCountsWholeFramesOnly) {
  // A-law, 3 channels: 3-byte frames; 1000 bytes hold 333 of them.
  const auto format = BuildWaveHeader(1000, PlaybackFormat{3, 8, 8000, SampleEncoding::kALaw});
  const DumpHeader header = BuildDumpHeader(*format, 6, 1000, kNoLimit);
  EXPECT_EQ(header.bytes[46] | header.bytes[47] << 8, 333);
  // A block align of 0 describes no frames rather than dividing by it.
  const auto none = BuildWaveHeader(1000, PlaybackFormat{0, 32, 8000, SampleEncoding::kFloat});
  EXPECT_EQ(BuildDumpHeader(*none, 3, 1000, kNoLimit).bytes[46], 0);
}

}  // namespace
