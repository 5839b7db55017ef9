#include "source/rf64_header.h"

#include <gtest/gtest.h>

#include "header_bytes.h"

namespace {

// 5 GiB of 16-bit stereo at 44,100 Hz: every 64-bit field needs its high half.
TEST(Rf64Header, FiveGiBOfCdAudioIsTheKnown80Bytes) {
  const auto pcm = BuildWaveHeader(1000, PlaybackFormat{});
  const Rf64Header header = BuildRf64Header(*pcm, uint64_t{5} << 30);
  EXPECT_EQ(Hex(header.bytes),
            "52 46 36 34 FF FF FF FF 57 41 56 45 "               // RF64, -1, WAVE
            "64 73 36 34 1C 00 00 00 "                           // ds64, 28
            "48 00 00 40 01 00 00 00 00 00 00 40 01 00 00 00 "   // RIFF and data sizes
            "00 00 00 50 00 00 00 00 00 00 00 00 "               // frames, no table
            "66 6D 74 20 10 00 00 00 01 00 02 00 44 AC 00 00 "   // fmt as in the PCM header
            "10 B1 02 00 04 00 10 00 64 61 74 61 FF FF FF FF");  // data, -1
}

TEST(Rf64Header, FramesCountWholeBlocksOnly) {
  const auto pcm = BuildWaveHeader(0, PlaybackFormat{6, 24, 96000});  // 18-byte frames
  const Rf64Header header = BuildRf64Header(*pcm, 37);
  EXPECT_EQ(header.bytes[36], 2);
  // A header whose block align is 0 describes no frames rather than dividing by it.
  const auto odd = BuildWaveHeader(0, PlaybackFormat{2, 4, 8000});
  EXPECT_EQ(BuildRf64Header(*odd, 1000).bytes[36], 0);
}

}  // namespace
