#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/ring_size.h"
#include "common/sample_encoding.h"
#include "sound_fixture.h"
#include "source/file_io.h"

namespace {

using sound_test::Slot0;
using sound_test::SoundFixture;
using sound_test::Tick;

// What the ring holds before a stream: audible, and unlike any silence.
constexpr uint8_t kStale = 0xA5;
constexpr uint32_t kChunk = 419430;

class StreamingTest : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    ASSERT_EQ(S_InitSoundSystem(TestWindow()), 1);
  }

  // As after an earlier stream: the ring is full of sound.
  static void DirtyRing() {
    LPVOID first = nullptr;
    LPVOID second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    ASSERT_EQ(Slot0()->Lock(0, kRingSize, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
    std::memset(first, kStale, firstBytes);
    Slot0()->Unlock(first, firstBytes, second, secondBytes);
  }

  static void Start(const std::string& path, int32_t offset = 0, int32_t count = 0) {
    S_StartStreamingSound(path.c_str(), 0, offset, count);
    ASSERT_EQ(g_streamState.playState, 1);
  }

  struct Fill {
    uint32_t length;
    uint32_t feedPosAfter;
  };

  // Ticks until the stream stops by itself: the first tick at once, every
  // later one after the output has played `advance` bytes. Records each fill
  // that fed bytes, and how much had been played when the stream stopped.
  std::vector<Fill> RunToStop(std::size_t advance,
                              const std::function<void(std::size_t fills)>& afterFill = {}) {
    std::vector<Fill> fills;
    for (int tick = 0; tick < 100000 && g_streamState.playState != 0; ++tick) {
      const uint64_t fedBefore = g_streamState.bytesFed;
      Tick(g_streamState.playState == 1 ? 0 : advance);
      const uint64_t fed = g_streamState.bytesFed - fedBefore;
      if (fed > 0 && g_streamState.playState != 0) {
        fills.push_back({static_cast<uint32_t>(fed), g_streamState.feedPos});
        if (afterFill) afterFill(fills.size());
      }
    }
    playedAtStop_ = dsound_manual::Played().size();
    return fills;
  }

  // The stream stopped at the first tick after the output had taken every
  // selected byte.
  void ExpectStoppedAtFirstTickPastTheEnd(std::size_t selected, std::size_t advance) const {
    EXPECT_EQ(g_streamState.playState, 0);
    EXPECT_GE(playedAtStop_, selected);
    EXPECT_LT(playedAtStop_, selected + advance);
  }

  static void ExpectStopped() {
    EXPECT_EQ(g_streamState.playState, 0);
    EXPECT_EQ(g_streamState.streamPos, 0u);
    EXPECT_EQ(g_streamState.cursorWasBehind, 0);
    EXPECT_EQ(g_streamState.forceStop, 0);
    EXPECT_FALSE(dsound_manual::IsPlaying(Slot0()));
    EXPECT_EQ(g_sourceSelection.descriptor, -1);
    EXPECT_NE(g_streamState.header, nullptr);
  }

  std::size_t playedAtStop_ = 0;
};

// A ring nothing has written into is silence already: the feed writes the
// range and no more, and the output still hears the range, then silence,
// across laps of the ring. A ring that held sound is silenced whole, as the
// tests with DirtyRing show.
TEST_F(StreamingTest, AFreshRingIsWrittenOnlyAsFarAsTheRangeNeeds) {
  const std::string path = MakeSource("data.bin", 1000);
  dsound_manual::ClearFaults();
  Start(path, 100, 4);
  Tick(0);
  EXPECT_EQ(g_streamState.playState, 2);
  EXPECT_EQ(dsound_manual::LockedBytes(), 4u);
  RunToStop(100000);
  ExpectStopped();
  dsound_manual::Advance(3 * kRingSize);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(100, 4)));
}

// Once every byte is fed, a player that rests between pumps rests until the
// last byte is heard, the output's latency behind what it took, also when it
// has taken silence past the end; not a latency more.
struct RestCase {
  const char* name;
  std::size_t taken;  // by the output, of a one-second range
  int restMs;
};

void PrintTo(const RestCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamRestTest : public StreamingTest, public testing::WithParamInterface<RestCase> {};

TEST_P(StreamRestTest, LastsUntilTheLastByteIsHeard) {
  const RestCase& c = GetParam();
  const std::string path = MakeSource("data.bin", 176400);
  Start(path);
  Tick(0);
  ASSERT_EQ(g_streamState.bytesFed, 176400u);
  dsound_manual::SetLatency(88200);  // half a second
  dsound_manual::Advance(c.taken);
  EXPECT_EQ(S_StreamRestFor(0), std::chrono::milliseconds(c.restMs));
}

INSTANTIATE_TEST_SUITE_P(Ends, StreamRestTest,
                         testing::Values(RestCase{"HalfASecondToGo", 176400, 500},
                                         RestCase{"AQuarterToGo", 220500, 250},
                                         RestCase{"AllHeard", 264600, 10}),
                         [](const testing::TestParamInfo<RestCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StreamingTest, FirstTickFeedsFromTheStartOffsetAndPlays) {
  const std::string path = MakeSource("data.bin", 1000000);
  DirtyRing();
  Start(path, 12345, 0);

  Tick(0);

  EXPECT_EQ(g_streamState.playState, 2);
  EXPECT_EQ(g_streamState.lastChunk, kChunk);
  EXPECT_EQ(g_streamState.streamPos, 12345u + kChunk);
  EXPECT_EQ(g_streamState.feedPos, kChunk);
  EXPECT_TRUE(dsound_manual::IsPlaying(Slot0()));
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), 1);
  const std::vector<uint8_t> ring = dsound_manual::RingContents(Slot0());
  EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + kChunk, SourceBytes(12345, kChunk).begin()));

  // The plain difference is now exactly one chunk: the second one follows.
  Tick(0);
  EXPECT_EQ(g_streamState.feedPos, 2 * kChunk);
  EXPECT_EQ(g_streamState.streamPos, 12345u + 2 * kChunk);
  Tick(0);
  EXPECT_EQ(g_streamState.feedPos, 2 * kChunk);
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), 1);
}

struct ChunkCase {
  const char* name;
  uint32_t size;
  std::vector<uint32_t> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.name;
}

class ChunkingTest : public StreamingTest, public testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkingTest, FeedsTheSelectionInClampedChunks) {
  const ChunkCase& c = GetParam();
  const std::string path = MakeSource("data.bin", c.size);
  DirtyRing();
  Start(path);

  const std::vector<Fill> fills = RunToStop(100000);

  std::vector<uint32_t> lengths;
  for (const Fill& fill : fills) lengths.push_back(fill.length);
  EXPECT_EQ(lengths, c.chunks);
  EXPECT_EQ(g_streamState.feedPos, c.size % kRingSize);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, c.size)));
  ExpectStoppedAtFirstTickPastTheEnd(c.size, 100000);
}

std::vector<uint32_t> TenMillionChunks() {
  std::vector<uint32_t> chunks(23, kChunk);
  chunks.push_back(353110);
  return chunks;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkingTest,
                         testing::Values(ChunkCase{"ExactlyOneChunk", 419430, {419430}},
                                         ChunkCase{"OneByteMore", 419431, {419430, 1}},
                                         ChunkCase{"TenMillion", 10000000, TenMillionChunks()}),
                         [](const testing::TestParamInfo<ChunkCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StreamingTest, ChunksSplitAtTheEndOfTheRing) {
  const std::string path = MakeSource("data.bin", 10000000);
  Start(path);
  std::vector<uint8_t> ringAfterSixth;

  const std::vector<Fill> fills = RunToStop(100000, [&](std::size_t count) {
    if (count == 6) ringAfterSixth = dsound_manual::RingContents(Slot0());
  });

  ASSERT_GE(fills.size(), 11u);
  EXPECT_EQ(fills[4].feedPosAfter, 2097150u);
  EXPECT_EQ(fills[5].feedPosAfter, 419428u);
  EXPECT_EQ(fills[9].feedPosAfter, 2097148u);
  EXPECT_EQ(fills[10].feedPosAfter, 419426u);
  // The sixth chunk: 2 bytes at the end of the ring, 419,428 from its start.
  const std::vector<uint8_t> sixth = SourceBytes(5 * kChunk, kChunk);
  ASSERT_EQ(ringAfterSixth.size(), kRingSize);
  EXPECT_EQ(ringAfterSixth[2097150], sixth[0]);
  EXPECT_EQ(ringAfterSixth[2097151], sixth[1]);
  EXPECT_TRUE(
      std::equal(ringAfterSixth.begin(), ringAfterSixth.begin() + 419428, sixth.begin() + 2));
}

TEST_F(StreamingTest, HundredThousandBytesTickByTick) {
  const std::string path = MakeSource("data.bin", 100000);
  DirtyRing();
  Start(path);
  struct Step {
    std::size_t advance;
    int32_t playState;
    uint32_t lastChunk;
    uint32_t lastCursor;
    int32_t cursorWasBehind;
    uint32_t streamPos;
  };
  const Step steps[] = {
      {0, 2, 100000, 0, 0, 100000},     // the whole selection at once
      {30000, 2, 0, 30000, 0, 100000},  // a chunk of 0 bytes
      {30000, 2, 0, 60000, 1, 100000},  // the end phase sees the cursor behind
      {30000, 2, 0, 90000, 1, 100000},  //
      {30000, 0, 0, 90000, 0, 0},       // the cursor is past the end: stop
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "write cursor " << g_streamState.prevCursor + step.advance);
    Tick(step.advance);
    EXPECT_EQ(g_streamState.playState, step.playState);
    EXPECT_EQ(g_streamState.lastChunk, step.lastChunk);
    EXPECT_EQ(g_streamState.lastCursor, step.lastCursor);
    EXPECT_EQ(g_streamState.cursorWasBehind, step.cursorWasBehind);
    EXPECT_EQ(g_streamState.streamPos, step.streamPos);
    EXPECT_EQ(g_streamState.feedPos, 100000u);
  }
  ExpectStopped();
  dsound_manual::Advance(50000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 100000)));
}

TEST_F(StreamingTest, FeedTestBoundaryWhilePlaying) {
  const std::string path = MakeSource("data.bin", 2000000);
  Start(path);
  Tick(0);
  Tick(0);
  ASSERT_EQ(g_streamState.feedPos, 2 * kChunk);

  Tick(419429);  // 419,431 bytes queued: enough
  EXPECT_EQ(g_streamState.feedPos, 2 * kChunk);
  EXPECT_EQ(g_streamState.lastCursor, 0u);

  Tick(1);  // 419,430 bytes queued: the next chunk
  EXPECT_EQ(g_streamState.feedPos, 3 * kChunk);
  EXPECT_EQ(g_streamState.lastCursor, 419430u);
}

TEST_F(StreamingTest, ThreeChunksAndFiveThousandStopJustPastTheEnd) {
  const std::string path = MakeSource("data.bin", 1263290);
  DirtyRing();
  Start(path);
  int32_t behindBeforeStop = 0;
  uint32_t cursorAtStop = 0;
  Tick(0);
  while (g_streamState.playState != 0 && g_streamState.prevCursor < 2000000) {
    behindBeforeStop = g_streamState.cursorWasBehind;
    Tick(100000);
    cursorAtStop = g_streamState.prevCursor;
  }

  EXPECT_EQ(cursorAtStop, 1300000u);
  EXPECT_EQ(behindBeforeStop, 1);
  EXPECT_EQ(g_streamState.feedPos, 1263290u);
  ExpectStopped();
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 1263290)));
}

struct EndCase {
  const char* name;
  uint32_t fileSize;
  int32_t offset;
  int32_t count;  // 0: to the end of the file
  std::size_t advance;
  int32_t bitsPerSample;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamEndTest : public StreamingTest, public testing::WithParamInterface<EndCase> {};

// Wherever the last byte lies in the ring, the stream stops at the first tick
// after the output has taken it, and in between only silence is heard.
TEST_P(StreamEndTest, StopsAtTheFirstTickPastTheLastByteAndPlaysOnlySilenceAfterIt) {
  const EndCase& c = GetParam();
  g_playbackFormat = PlaybackFormat{1, c.bitsPerSample, 44100};
  ASSERT_EQ(S_SetWaveFormat(), 1);
  const uint8_t silence = c.bitsPerSample == 8 ? 0x80 : 0;
  const std::string path = MakeSource("data.bin", c.fileSize);
  const std::size_t selected = c.count > 0 ? static_cast<std::size_t>(c.count)
                                           : c.fileSize - static_cast<std::size_t>(c.offset);
  DirtyRing();
  Start(path, c.offset, c.count);

  RunToStop(c.advance);

  ExpectStoppedAtFirstTickPastTheEnd(selected, c.advance);
  ExpectStopped();
  EXPECT_EQ(g_streamState.feedPos, selected % kRingSize);
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), selected > 0 ? 1 : 0);
  dsound_manual::Advance(kRingSize);
  EXPECT_TRUE(SelectionThenSilence(
      dsound_manual::Played(), SourceBytes(static_cast<std::size_t>(c.offset), selected), silence));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, StreamEndTest,
    testing::Values(EndCase{"EndAtRingOffsetZero", 2097152, 0, 0, 100000, 16},
                    EndCase{"EndAtLastRingOffset", 2097151, 0, 0, 100000, 16},
                    EndCase{"EndJustPastTheWrap", 2097153, 0, 0, 100000, 16},
                    EndCase{"TwoFullRings", 4194304, 0, 0, 100000, 16},
                    EndCase{"EmptyFile", 0, 0, 0, 100000, 16},
                    EndCase{"ShorterThanOneTicksAdvance", 1000, 0, 0, 50000, 16},
                    EndCase{"CursorExactlyAtTheEnd", 100000, 0, 0, 50000, 16},
                    EndCase{"RangeInsideTheFile", 1500000, 654321, 700000, 70000, 16},
                    EndCase{"EightBitSilence", 50000, 0, 0, 4000, 8}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(StreamingTest, FeedThatFellBehindTheCursorEndsWithoutAnotherLap) {
  const std::string path = MakeSource("data.bin", 1263290);
  DirtyRing();
  Start(path);
  Tick(0);
  while (g_streamState.streamPos < 1263290) Tick(100000);
  const uint64_t queued = g_streamState.bytesFed - g_streamState.cursorAdvance;

  // No ticks for a while: the cursor runs past the end before anyone looks.
  dsound_manual::Advance(queued + 200000);
  Tick(0);

  ExpectStopped();
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 1263290)));
}

TEST_F(StreamingTest, FeedThatFellBehindMidwayGoesOnAtTheCursorAndEndsAtItsLastByte) {
  const std::string path = MakeSource("data.bin", 700000);
  DirtyRing();
  Start(path);
  Tick(0);

  // Past the first chunk, where the ring once held other sound; the rest of
  // the selection follows the silence the output played meanwhile.
  dsound_manual::Advance(600000);
  Tick(0);
  EXPECT_EQ(g_streamState.playState, 2);
  EXPECT_EQ(g_streamState.bytesFed, 700000u);
  const std::size_t gap = g_streamState.feedEnd - g_streamState.bytesFed;
  EXPECT_GE(gap, 600000u - kChunk);
  RunToStop(100000);

  ExpectStopped();
  std::vector<uint8_t> expected = SourceBytes(0, 700000);
  expected.insert(expected.begin() + kChunk, gap, 0);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), expected));
}

struct StallCase {
  const char* name;
  PlaybackFormat format;
  std::size_t overrun;  // bytes the output takes past the fed data before the next tick
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

class StallTest : public StreamingTest, public testing::WithParamInterface<StallCase> {};

// The ticks stop for longer than the queued data lasts: the output plays the
// queue, then silence, and the feed goes on at the cursor with the very next
// byte of the selection.
TEST_P(StallTest, IsHeardAsSilenceAndSkipsNothing) {
  const StallCase& c = GetParam();
  g_playbackFormat = c.format;
  ASSERT_EQ(S_SetWaveFormat(), 1);
  const uint8_t silence = c.format.bitsPerSample == 8 ? 0x80 : 0;
  const std::size_t size = 3000000;
  const std::string path = MakeSource("data.bin", size);
  DirtyRing();
  Start(path);
  Tick(0);
  while (g_streamState.bytesFed < 3 * kChunk) Tick(100000);
  const std::size_t fedBefore = g_streamState.bytesFed;
  const std::size_t queued = fedBefore - g_streamState.cursorAdvance;
  const std::size_t stallStart = dsound_manual::Played().size();

  dsound_manual::Advance(queued + c.overrun);
  Tick(0);

  // The selection goes on after a gap at least as long as the overrun.
  EXPECT_EQ(g_streamState.bytesFed, fedBefore + kChunk);
  const std::size_t gap = g_streamState.feedEnd - g_streamState.bytesFed;
  EXPECT_GE(gap, c.overrun);
  EXPECT_LT(gap, c.overrun + kChunk);
  const auto block = static_cast<std::size_t>(c.format.channels * c.format.bitsPerSample / 8);
  EXPECT_EQ(gap % block, 0u) << "the stream's frames no longer line up with the output's";
  RunToStop(100000);
  ExpectStopped();
  dsound_manual::Advance(100000);

  const std::vector<uint8_t>& played = dsound_manual::Played();
  std::vector<uint8_t> expected = SourceBytes(0, fedBefore);
  const std::size_t stallEnd = stallStart + queued + c.overrun;
  if (c.overrun + queued <= kRingSize - kChunk) {
    // Within a lap: every byte heard is the selection's or silence.
    expected.insert(expected.end(), gap, silence);
    const std::vector<uint8_t> rest = SourceBytes(fedBefore, size - fedBefore);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_TRUE(SelectionThenSilence(played, expected, silence));
  } else {
    // A looping ring left alone for a lap plays it again; what matters is
    // that the selection goes on afterwards where it stopped.
    ASSERT_GE(played.size(), stallEnd);
    EXPECT_TRUE(SelectionThenSilence({played.begin(), played.begin() + fedBefore}, expected));
    expected.assign(gap - c.overrun, silence);
    const std::vector<uint8_t> rest = SourceBytes(fedBefore, size - fedBefore);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_TRUE(SelectionThenSilence(
        {played.begin() + static_cast<std::ptrdiff_t>(stallEnd), played.end()}, expected, silence));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StallTest,
    testing::Values(StallCase{"CdFormat", {2, 16, 44100}, 300000},
                    StallCase{"EightBit", {1, 8, 8000}, 300000},
                    StallCase{"PackedTwentyFour", {2, 24, 48000}, 300001},
                    StallCase{"Highest", {8, 32, 384000}, 300000},
                    StallCase{"LongerThanALap", {2, 16, 44100}, kRingSize + 300000},
                    StallCase{"HighestForThreeLaps", {8, 32, 384000}, 3 * kRingSize + 12345}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// The heard position names the file byte at the speaker: the one the output
// took `latency` bytes ago, never one still in the output's queue, and never
// a byte of the silence a stall put in.
TEST_F(StreamingTest, HeardPositionIsTheByteAtTheSpeakerPastLatencyAndStalls) {
  constexpr std::size_t kOffset = 1001;
  constexpr DWORD kLatency = 700;
  const std::string path = MakeSource("data.bin", 3000000);
  Start(path, kOffset);
  Tick(0);
  dsound_manual::SetLatency(kLatency);
  // The byte at the speaker is the one taken kLatency bytes before the
  // next; 16 bytes of the pattern from there are the file's from the heard
  // position.
  const auto expectAtSpeaker = [&](const char* when) {
    const std::optional<uint64_t> heard = S_HeardFilePosition(0);
    ASSERT_TRUE(heard.has_value()) << when;
    const std::vector<uint8_t>& played = dsound_manual::Played();
    ASSERT_GE(played.size(), kLatency + 16) << when;
    const auto atSpeaker = static_cast<std::ptrdiff_t>(played.size() - kLatency);
    EXPECT_EQ(std::vector<uint8_t>(played.begin() + atSpeaker, played.begin() + atSpeaker + 16),
              SourceBytes(*heard, 16))
        << when << ": heard " << *heard;
  };
  // Nothing past the latency yet: the speaker is at the first byte.
  dsound_manual::Advance(kLatency / 2);
  EXPECT_EQ(S_HeardFilePosition(0), kOffset);
  dsound_manual::Advance(20000);
  expectAtSpeaker("playing");

  // A stall: the output runs past the fed bytes and plays silence before
  // the feed goes on at its cursor.
  while (g_streamState.bytesFed < 3 * kChunk) Tick(100000);
  const std::size_t queued = g_streamState.bytesFed - g_streamState.cursorAdvance;
  dsound_manual::Advance(queued + 300000);
  Tick(0);
  ASSERT_GT(g_streamState.feedEnd, g_streamState.bytesFed) << "no silence went in";
  dsound_manual::Advance(kChunk / 2);
  expectAtSpeaker("after the stall");
}

// The end is counted in the output's own 64-bit position: a pause of more
// than a lap, whose cursor lands short of the end in the ring, still ends the
// stream at the first tick after it.
TEST_F(StreamingTest, PauseLongerThanALapAtTheEndStopsAtOnce) {
  const std::string path = MakeSource("data.bin", 300000);
  Start(path);
  Tick(0);

  dsound_manual::Advance(kRingSize + 100000);
  Tick(0);

  ExpectStopped();
  const std::vector<uint8_t> after = dsound_manual::Advance(kRingSize);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), static_cast<std::ptrdiff_t>(kRingSize));
}

TEST_F(StreamingTest, UnreadableCursorCountsAsNoProgress) {
  const std::string path = MakeSource("data.bin", 100000);
  DirtyRing();
  Start(path);
  dsound_manual::FailNext(dsound_manual::Fault::GetCurrentPosition, DSERR_GENERIC);
  Tick(0);  // read as 0, where the start put it
  EXPECT_EQ(g_streamState.playState, 2);
  EXPECT_EQ(g_streamState.feedPos, 100000u);

  dsound_manual::Advance(150000);
  dsound_manual::FailNext(dsound_manual::Fault::GetCurrentPosition, DSERR_GENERIC, 2);
  Tick(0);
  Tick(0);
  EXPECT_EQ(g_streamState.playState, 2);
  EXPECT_EQ(g_streamState.cursorAdvance, 0u);

  Tick(0);
  ExpectStopped();
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 100000)));
}

// Stands for memory running out when the n-th chunk is allocated.
class ChunkAllocationFails : public FileIo {
 public:
  explicit ChunkAllocationFails(int allowed) : allowed_(allowed) {}
  void Allocating(std::size_t) override {
    if (allowed_-- == 0) throw std::bad_alloc();
  }

 private:
  int allowed_;
};

class NoChunkTest : public StreamingTest, public testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    InstallFileIo(nullptr);
    StreamingTest::TearDown();
  }
};

TEST_P(NoChunkTest, TickWithoutAChunkEndsTheStreamAfterWhatWasFed) {
  const int goodChunks = GetParam();
  const std::string path = MakeSource("data.bin", 2000000);
  DirtyRing();
  ChunkAllocationFails io(goodChunks);
  InstallFileIo(&io);
  Start(path);

  const std::vector<Fill> fills = RunToStop(100000);

  EXPECT_EQ(fills.size(), static_cast<std::size_t>(goodChunks));
  ExpectStopped();
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), goodChunks > 0 ? 1 : 0);
  const std::size_t fed = std::size_t{kChunk} * static_cast<std::size_t>(goodChunks);
  EXPECT_EQ(g_streamState.bytesFed, fed);
  // Every byte fed before the failure is heard, then silence only.
  ExpectStoppedAtFirstTickPastTheEnd(fed, 100000);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, fed)));
}

INSTANTIATE_TEST_SUITE_P(Fills, NoChunkTest, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return "AfterGoodChunks" + std::to_string(info.param);
                         });

struct ShortReadCase {
  const char* name;
  int32_t bitsPerSample;
  uint8_t silence;
};

void PrintTo(const ShortReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ShortReadTest : public StreamingTest, public testing::WithParamInterface<ShortReadCase> {};

// The source shrinks after Listen: what can no longer be read is played as
// the format's silence, not as bytes of 0.
TEST_P(ShortReadTest, UnreadTailIsTheFormatsSilence) {
  const ShortReadCase& c = GetParam();
  g_playbackFormat = PlaybackFormat{1, c.bitsPerSample, 8000};
  ASSERT_EQ(S_SetWaveFormat(), 1);
  const std::string path = MakeSource("data.bin", 1000000);
  Start(path);
  ASSERT_EQ(::truncate(path.c_str(), 300000), 0);

  RunToStop(100000);

  ExpectStopped();
  EXPECT_GE(dsound_manual::Played().size(), 1000000u);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 300000), c.silence));
}

INSTANTIATE_TEST_SUITE_P(Formats, ShortReadTest,
                         testing::Values(ShortReadCase{"EightBit", 8, 0x80},
                                         ShortReadCase{"SixteenBit", 16, 0}),
                         [](const testing::TestParamInfo<ShortReadCase>& info) {
                           return std::string(info.param.name);
                         });

struct UnreadCase {
  const char* name;
  bool cut;          // whether the source shrinks, after the first chunk was fed
  std::size_t size;  // the source's size when the stream starts
  std::size_t cutTo;
};

void PrintTo(const UnreadCase& c, std::ostream* os) {
  *os << c.name;
}

class UnreadBytesTest : public StreamingTest, public testing::WithParamInterface<UnreadCase> {};

// What the feed could not read is counted, for those who must tell that the
// silence in its place was no part of the source.
TEST_P(UnreadBytesTest, CountsWhatReadShort) {
  const UnreadCase& c = GetParam();
  const std::string path = MakeSource("data.bin", c.size);
  Start(path);
  std::size_t firstChunk = 0;
  RunToStop(100000, [&](std::size_t fills) {
    if (fills != 1) return;
    firstChunk = g_streamState.bytesFed;
    if (c.cut) {
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cutTo)), 0);
    }
  });

  ExpectStopped();
  const std::size_t readUpTo = c.cut ? std::max(firstChunk, c.cutTo) : c.size;
  EXPECT_EQ(g_streamState.unreadBytes, c.size - std::min(readUpTo, c.size));
}

INSTANTIATE_TEST_SUITE_P(Sources, UnreadBytesTest,
                         testing::Values(UnreadCase{"Unchanged", false, 1000000, 0},
                                         UnreadCase{"ShrunkBehindTheFeed", true, 1000000, 100000},
                                         UnreadCase{"ShrunkAheadOfTheFeed", true, 1000000, 900000},
                                         UnreadCase{"ShrunkToNothing", true, 1000000, 0},
                                         UnreadCase{"ShrunkOnceAllWasRead", true, 300000, 1000}),
                         [](const testing::TestParamInfo<UnreadCase>& info) {
                           return std::string(info.param.name);
                         });

// A new stream starts its count afresh.
TEST_F(StreamingTest, UnreadBytesStartAtZeroForTheNextStream) {
  const std::string path = MakeSource("data.bin", 1000000);
  Start(path);
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  RunToStop(100000);
  ASSERT_GT(g_streamState.unreadBytes, 0u);
  const std::string other = MakeSource("other.bin", 1000000);
  Start(other);
  EXPECT_EQ(g_streamState.unreadBytes, 0u);
}

struct PatternCase {
  const char* name;
  SampleEncoding encoding;
  int32_t bits;
  ByteOrder order;
  std::vector<uint8_t> silence;  // one silent sample
  std::size_t end;               // where the file is cut, or the selection ends
};

void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.name;
}

// played starts with `selection` and goes on with whole silent samples, in
// step with the samples of the selection.
testing::AssertionResult SelectionThenPattern(const std::vector<uint8_t>& played,
                                              const std::vector<uint8_t>& selection,
                                              const std::vector<uint8_t>& silence) {
  if (played.size() < selection.size() ||
      !std::equal(selection.begin(), selection.end(), played.begin())) {
    return testing::AssertionFailure() << "the selection is not what was played first";
  }
  for (std::size_t i = selection.size(); i < played.size(); ++i) {
    if (played[i] != silence[i % silence.size()]) {
      return testing::AssertionFailure() << "byte " << i << " is " << int{played[i]};
    }
  }
  return testing::AssertionSuccess();
}

class PatternSilenceTest : public StreamingTest, public testing::WithParamInterface<PatternCase> {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    const PatternCase& c = GetParam();
    g_playbackFormat = PlaybackFormat{1, c.bits, 8000, c.encoding, c.order};
    ASSERT_EQ(S_SetWaveFormat(), 1);
  }
};

// What a shrunken source no longer holds is whole silent samples, even where
// the cut falls inside one.
TEST_P(PatternSilenceTest, UnreadTailOfAShrunkenSource) {
  const PatternCase& c = GetParam();
  const std::string path = MakeSource("data.bin", 1000000);
  Start(path);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.end)), 0);

  RunToStop(100000);

  ExpectStopped();
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenPattern(dsound_manual::Played(), SourceBytes(0, c.end), c.silence));
}

// The same for a selection from an odd offset: the silent samples keep in
// step with the selection's samples, not with the file's start.
TEST_P(PatternSilenceTest, UnreadTailOfAShrunkenSourceSelectedFromAnOddOffset) {
  const PatternCase& c = GetParam();
  constexpr std::size_t kOffset = 1001;
  const std::string path = MakeSource("data.bin", 1000000);
  Start(path, kOffset);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kOffset + c.end)), 0);

  RunToStop(100000);

  ExpectStopped();
  dsound_manual::Advance(100000);
  EXPECT_TRUE(
      SelectionThenPattern(dsound_manual::Played(), SourceBytes(kOffset, c.end), c.silence));
}

// Behind the end of a selection that starts anywhere in the file.
TEST_P(PatternSilenceTest, StretchBehindTheEnd) {
  const PatternCase& c = GetParam();
  const std::string path = MakeSource("data.bin", 600000);
  DirtyRing();
  Start(path, 1001, static_cast<int32_t>(c.end));

  RunToStop(50000);

  ExpectStopped();
  dsound_manual::Advance(kRingSize);
  EXPECT_TRUE(SelectionThenPattern(dsound_manual::Played(), SourceBytes(1001, c.end), c.silence));
}

// A pipe that ends before the command line's count: what it gave plays as it
// is, then whole silent samples, as for a file that shrank. Its file status
// tells no end, so the pattern must start where the read came back short.
TEST_P(PatternSilenceTest, UnreadTailOfAPipe) {
  const PatternCase& c = GetParam();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(c.end));
  const std::vector<uint8_t> bytes = PatternBytes(c.end, 7);
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  S_StartStreamingRange(path.c_str(), 0, 0, 1000000);
  ::close(ends[0]);  // the stream holds a descriptor of its own
  ASSERT_EQ(g_streamState.playState, 1);

  RunToStop(100000);

  ExpectStopped();
  EXPECT_EQ(g_streamState.unreadBytes, 1000000 - c.end);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenPattern(dsound_manual::Played(), bytes, c.silence));
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PatternSilenceTest,
    testing::Values(
        PatternCase{"Unsigned16Little",
                    SampleEncoding::kUnsigned,
                    16,
                    ByteOrder::kLittle,
                    {0x00, 0x80},
                    300001},
        PatternCase{
            "Unsigned16Big", SampleEncoding::kUnsigned, 16, ByteOrder::kBig, {0x80, 0x00}, 300000},
        PatternCase{"Unsigned24Big",
                    SampleEncoding::kUnsigned,
                    24,
                    ByteOrder::kBig,
                    {0x80, 0x00, 0x00},
                    300001},
        PatternCase{"Unsigned32Little",
                    SampleEncoding::kUnsigned,
                    32,
                    ByteOrder::kLittle,
                    {0x00, 0x00, 0x00, 0x80},
                    300003},
        PatternCase{"MuLaw", SampleEncoding::kMuLaw, 8, ByteOrder::kLittle, {0xFF}, 300000},
        PatternCase{"ALaw", SampleEncoding::kALaw, 8, ByteOrder::kLittle, {0xD5}, 300000},
        PatternCase{
            "Float32Big", SampleEncoding::kFloat, 32, ByteOrder::kBig, {0, 0, 0, 0}, 300002}),
    [](const testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST_F(StreamingTest, ForcedStopWhilePlayingStopsAtOnce) {
  const std::string path = MakeSource("data.bin", 2000000);
  Start(path);
  Tick(0);
  Tick(0);
  Tick(150000);
  const uint32_t feedPos = g_streamState.feedPos;
  const uint32_t lastCursor = g_streamState.lastCursor;
  const uint32_t lastChunk = g_streamState.lastChunk;
  ASSERT_GT(g_streamState.bytesFed, g_streamState.cursorAdvance + kChunk);

  S_ForceStopStreamingSound(0);

  ExpectStopped();
  EXPECT_EQ(g_streamState.feedPos, feedPos);
  EXPECT_EQ(g_streamState.lastCursor, lastCursor);
  EXPECT_EQ(g_streamState.lastChunk, lastChunk);
  const std::vector<uint8_t> after = dsound_manual::Advance(50000);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), 50000);
}

TEST_F(StreamingTest, ForcedStopBeforeTheFirstTickNeverPlays) {
  const std::string path = MakeSource("data.bin", 2000000);
  Start(path);

  S_ForceStopStreamingSound(0);

  ExpectStopped();
  Tick(0);
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), 0);
  EXPECT_EQ(g_streamState.feedPos, 0u);
}

struct QuietCase {
  const char* name;
  std::function<void(const std::string& path)> arrange;
};

void PrintTo(const QuietCase& c, std::ostream* os) {
  *os << c.name;
}

class NothingToStopTest : public StreamingTest, public testing::WithParamInterface<QuietCase> {};

// Neither the pump nor a forced stop touches a stream that is not running.
TEST_P(NothingToStopTest, ForcedStopAndTicksChangeNothing) {
  const std::string path = MakeSource("data.bin", 300000);
  GetParam().arrange(path);
  errors_.clear();
  const StreamState& s = g_streamState;
  const auto snapshot = [&] {
    return std::vector<int64_t>{static_cast<int64_t>(s.streamPos),
                                s.playState,
                                s.lastCursor,
                                s.cursorWasBehind,
                                s.feedPos,
                                s.lastChunk,
                                int64_t{s.header != nullptr},
                                g_sourceSelection.descriptor};
  };
  const std::vector<int64_t> before = snapshot();
  const int plays = Slot0() != nullptr ? dsound_manual::PlayCalls(Slot0()) : 0;

  g_streamState.forceStop = 1;
  S_UpdateStreamingSound(0);
  EXPECT_EQ(g_streamState.forceStop, 1);
  g_streamState.forceStop = 0;
  Tick(100000);

  EXPECT_EQ(snapshot(), before);
  if (Slot0() != nullptr) {
    EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), plays);
  }
  EXPECT_TRUE(errors_.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(States, NothingToStopTest,
                         testing::Values(QuietCase{"NeverStarted", [](const std::string&) {}},
                                         QuietCase{"Idle",
                                                   [](const std::string& path) {
                                                     S_StartStreamingSound(path.c_str(), 0, 0, 0);
                                                     Tick(0);
                                                     Tick(400000);
                                                     ASSERT_EQ(g_streamState.playState, 0);
                                                   }},
                                         QuietCase{"SourceDidNotOpen",
                                                   [](const std::string& path) {
                                                     S_StartStreamingSound(path.c_str(), 0, 0, 0);
                                                     S_StartStreamingSound(
                                                         (path + ".missing").c_str(), 0, 0, 0);
                                                   }},
                                         QuietCase{"SoundSystemDown",
                                                   [](const std::string& path) {
                                                     S_StartStreamingSound(path.c_str(), 0, 0, 0);
                                                     Tick(0);
                                                     g_playbackFormat.bitsPerSample = 12;
                                                     S_SetWaveFormat();
                                                   }}),
                         [](const testing::TestParamInfo<QuietCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StreamingTest, StartWhilePlayingRestartsTheSameBuffer) {
  const std::string first = MakeSource("first.bin", 100000, 7);
  DirtyRing();
  Start(first);
  Tick(0);
  Tick(30000);
  Tick(30000);
  ASSERT_EQ(g_streamState.cursorWasBehind, 1);
  const std::string second = MakeSource("second.bin", 300000, 8);

  Start(second);

  EXPECT_EQ(g_streamState.feedPos, 0u);
  EXPECT_EQ(g_streamState.cursorWasBehind, 0);
  EXPECT_TRUE(dsound_manual::IsPlaying(Slot0()));
  dsound_manual::ClearPlayed();
  RunToStop(40000);
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), 2);
  ExpectStoppedAtFirstTickPastTheEnd(300000, 40000);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 300000)));
}

TEST_F(StreamingTest, StartWhoseFileDoesNotOpenUnloads) {
  const std::string path = MakeSource("data.bin", 300000);
  Start(path);
  Tick(0);
  const std::string missing = dir_.File("missing.bin");
  errors_.clear();

  S_StartStreamingSound(missing.c_str(), 0, 0, 0);

  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0], "Open for " + missing + " failed");
  EXPECT_EQ(g_streamState.header, nullptr);
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  // The stream before it is silent, not left looping with nothing to end it.
  EXPECT_FALSE(dsound_manual::IsPlaying(Slot0()));
  EXPECT_FALSE(S_IsStreaming(0));
}

struct LockCase {
  const char* name;
  std::function<void()> arrange;
  bool written;
  int restores;
};

void PrintTo(const LockCase& c, std::ostream* os) {
  *os << c.name;
}

class LockFailureTest : public StreamingTest, public testing::WithParamInterface<LockCase> {};

TEST_P(LockFailureTest, SecondChunkIsWrittenOrDroppedInPlace) {
  const LockCase& c = GetParam();
  const std::string path = MakeSource("data.bin", 1000000);
  DirtyRing();
  Start(path);
  Tick(0);

  c.arrange();
  Tick(0);

  EXPECT_EQ(g_streamState.feedPos, 2 * kChunk);
  EXPECT_EQ(g_streamState.streamPos, 2 * kChunk);
  EXPECT_EQ(dsound_manual::RestoreCalls(Slot0()), c.restores);
  EXPECT_TRUE(errors_.messages().empty());
  RunToStop(100000);
  // A dropped chunk's place is heard as silence, never as what the ring held.
  std::vector<uint8_t> expected = SourceBytes(0, 1000000);
  if (!c.written) std::fill(expected.begin() + kChunk, expected.begin() + 2 * kChunk, 0);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LockFailureTest,
    testing::Values(
        LockCase{"DeviceLostThenRestored", [] { dsound_manual::LoseDevice(); }, true, 1},
        LockCase{"LostOnceThenRestored",
                 [] { dsound_manual::FailNext(dsound_manual::Fault::Lock, DSERR_BUFFERLOST); },
                 true, 1},
        LockCase{"LostAgainAfterRestore",
                 [] { dsound_manual::FailNext(dsound_manual::Fault::Lock, DSERR_BUFFERLOST, 2); },
                 false, 1},
        LockCase{"OtherFailureDropsTheChunk",
                 [] { dsound_manual::FailNext(dsound_manual::Fault::Lock, DSERR_INVALIDCALL); },
                 false, 0}),
    [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

struct LossCase {
  const char* name;
  int backAfterMs;  // -1: never
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

// The output goes away while two chunks are queued and nothing pulls; the
// ticks go on every 10 ms of a clock moved by hand. While no device is there,
// Restore cannot reopen the output and fails.
class LostOutputTest : public StreamingTest, public testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    SetStreamClock([this] { return now_; });
  }

  void TickLater() {
    now_ += std::chrono::milliseconds(10);
    Tick(0);
  }

  std::chrono::steady_clock::time_point now_{};
};

TEST_P(LostOutputTest, RestoreIsRetriedCalmlyAndTheStreamResumesOrEnds) {
  const LossCase& c = GetParam();
  const std::string path = MakeSource("data.bin", 1500000);
  DirtyRing();
  Start(path);
  Tick(0);
  Tick(0);
  Tick(100000);
  ASSERT_GT(g_streamState.bytesFed, g_streamState.cursorAdvance + kChunk);
  dsound_manual::LoseDevice();
  dsound_manual::SetNoDevice(c.backAfterMs != 0);

  // Noticed at the next tick, though the queue needs no chunk.
  TickLater();
  EXPECT_EQ(dsound_manual::RestoreCalls(Slot0()), 1);

  int elapsedMs = 10;
  int restoresInFirstSecond = 0;
  auto lost = [] {
    DWORD status = 0;
    Slot0()->GetStatus(&status);
    return (status & DSBSTATUS_BUFFERLOST) != 0;
  };
  while (g_streamState.playState != 0 && elapsedMs < 10000) {
    if (elapsedMs == c.backAfterMs) dsound_manual::SetNoDevice(false);
    TickLater();
    elapsedMs += 10;
    if (elapsedMs == 1000) restoresInFirstSecond = dsound_manual::RestoreCalls(Slot0());
    if (c.backAfterMs >= 0 && elapsedMs > c.backAfterMs && !lost()) break;
  }
  EXPECT_TRUE(errors_.messages().empty());

  if (c.backAfterMs < 0) {
    // Not every tick, but again and again.
    EXPECT_GE(restoresInFirstSecond, 2);
    EXPECT_LE(restoresInFirstSecond, 5);
    // Waited a while, then ended as any stream ends.
    EXPECT_GT(elapsedMs, 2000);
    EXPECT_LT(elapsedMs, 10000);
    ExpectStopped();
    // Whoever plays it can tell why it ended.
    EXPECT_TRUE(g_streamState.outputLost);
    const int restores = dsound_manual::RestoreCalls(Slot0());
    S_ForceStopStreamingSound(0);
    ExpectStopped();
    TickLater();
    EXPECT_EQ(dsound_manual::RestoreCalls(Slot0()), restores);
    EXPECT_TRUE(errors_.messages().empty());
    return;
  }

  // Back in time: found at the next try, and the stream goes on where it
  // was, nothing lost.
  EXPECT_LE(elapsedMs - c.backAfterMs, 510);
  EXPECT_EQ(g_streamState.playState, 2);
  RunToStop(100000);
  ExpectStopped();
  EXPECT_FALSE(g_streamState.outputLost);
  dsound_manual::Advance(100000);
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, 1500000)));
  EXPECT_TRUE(errors_.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Losses, LostOutputTest,
                         testing::Values(LossCase{"BackAtOnce", 0},
                                         LossCase{"BackAfterTwoSeconds", 2000},
                                         LossCase{"NeverBack", -1}),
                         [](const testing::TestParamInfo<LossCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusalCase {
  const char* name;
  std::function<void()> breakTheFormat;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedListenTest : public StreamingTest, public testing::WithParamInterface<RefusalCase> {};

// Listen while a stream plays, with a format the device will not take: the
// start that follows is refused, and the stream before it holds no file.
TEST_P(RefusedListenTest, LeavesNoSourceOpen) {
  const std::string path = MakeSource("data.bin", 2000000);
  Start(path);
  Tick(0);
  ASSERT_GE(g_sourceSelection.descriptor, 0);

  GetParam().breakTheFormat();
  EXPECT_EQ(S_SetWaveFormat(), 0);
  errors_.clear();
  S_StartStreamingSound(path.c_str(), 0, 0, 0);

  EXPECT_EQ(
      errors_.messages(),
      (std::vector<std::string>{"S_StartStreamingSound call without initializing sound system."}));
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(g_streamState.header, nullptr);
  EXPECT_EQ(g_streamState.playState, 0);
  S_ForceStopStreamingSound(0);
  Tick(100000);
  EXPECT_EQ(errors_.messages().size(), 1u);

  // A format the device takes plays again.
  g_playbackFormat = PlaybackFormat{2, 16, 44100};
  ASSERT_EQ(S_SetWaveFormat(), 1);
  Start(path, 0, 300000);
  RunToStop(100000);
  ExpectStopped();
  EXPECT_EQ(errors_.messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedListenTest,
    testing::Values(RefusalCase{"UnplayableFormat", [] { g_playbackFormat.bitsPerSample = 12; }},
                    RefusalCase{"OutputGone",
                                [] {
                                  dsound_manual::FailNext(dsound_manual::Fault::SetFormat,
                                                          DSERR_NODRIVER);
                                }},
                    RefusalCase{"NoStreamingBuffer",
                                [] {
                                  dsound_manual::FailNext(dsound_manual::Fault::CreateSecondary,
                                                          DSERR_OUTOFMEMORY);
                                }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct TickRateCase {
  const char* name;
  PlaybackFormat format;
  int lateness;  // every tick comes this many intervals after the last
};

void PrintTo(const TickRateCase& c, std::ostream* os) {
  *os << c.name;
}

class TickRateTest : public StreamingTest, public testing::WithParamInterface<TickRateCase> {};

// Ticks at the engine's own interval, while the output plays in real time:
// the feed never falls behind, so the selection plays without a gap.
TEST_P(TickRateTest, FeedKeepsUpAtItsOwnInterval) {
  const TickRateCase& c = GetParam();
  g_playbackFormat = c.format;
  ASSERT_EQ(S_SetWaveFormat(), 1);
  const int interval = S_StreamTickIntervalMs();
  EXPECT_GE(interval, 10);
  const std::size_t bytesPerSecond = static_cast<std::size_t>(c.format.channels) *
                                     (static_cast<std::size_t>(c.format.bitsPerSample) / 8) *
                                     static_cast<std::size_t>(c.format.samplesPerSecond);
  const std::size_t perTick =
      bytesPerSecond * static_cast<std::size_t>(interval * c.lateness) / 1000;
  const std::size_t size = 3 * kRingSize;
  const std::string path = MakeSource("data.bin", size);
  DirtyRing();
  Start(path);
  EXPECT_TRUE(S_IsStreaming(0));

  RunToStop(perTick);

  ExpectStopped();
  EXPECT_FALSE(S_IsStreaming(0));
  EXPECT_EQ(g_streamState.feedEnd, g_streamState.bytesFed) << "the output ran dry";
  const uint8_t silence = c.format.bitsPerSample == 8 ? 0x80 : 0;
  EXPECT_TRUE(SelectionThenSilence(dsound_manual::Played(), SourceBytes(0, size), silence));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TickRateTest,
    testing::Values(TickRateCase{"TelephoneEightBit", {1, 8, 8000}, 1},
                    TickRateCase{"CdFormat", {2, 16, 44100}, 1},
                    TickRateCase{"CdFormatTicksTwiceAsLate", {2, 16, 44100}, 2},
                    TickRateCase{"StudioFormat", {2, 24, 96000}, 1},
                    TickRateCase{"Highest", {8, 32, 384000}, 1},
                    TickRateCase{"HighestTicksTwiceAsLate", {8, 32, 384000}, 2}),
    [](const testing::TestParamInfo<TickRateCase>& info) { return std::string(info.param.name); });

TEST_F(StreamingTest, TicksRarelyAtLowRatesAndOftenAtHighOnes) {
  g_playbackFormat = PlaybackFormat{2, 16, 44100};
  ASSERT_EQ(S_SetWaveFormat(), 1);
  const int cd = S_StreamTickIntervalMs();
  g_playbackFormat = PlaybackFormat{8, 32, 384000};
  ASSERT_EQ(S_SetWaveFormat(), 1);
  const int highest = S_StreamTickIntervalMs();
  EXPECT_GE(cd, 50);
  EXPECT_LT(highest, cd);
  // One chunk lasts 34 ms there.
  EXPECT_LE(highest, 11);
}

TEST_F(StreamingTest, IsStreamingOnlyWhileAStreamIsLoadedAndNotIdle) {
  const std::string path = MakeSource("data.bin", 100000);
  EXPECT_FALSE(S_IsStreaming(0));
  Start(path);
  EXPECT_TRUE(S_IsStreaming(0));
  EXPECT_FALSE(S_IsStreaming(1));
  Tick(0);
  EXPECT_TRUE(S_IsStreaming(0));
  S_ForceStopStreamingSound(0);
  EXPECT_FALSE(S_IsStreaming(0));

  Start(path);
  g_playbackFormat.bitsPerSample = 12;
  S_SetWaveFormat();
  EXPECT_FALSE(S_IsStreaming(0));
}

TEST_F(StreamingTest, RefusesWithoutTheSoundSystem) {
  const std::string path = MakeSource("data.bin", 1000);
  ResetSoundSystem();
  errors_.clear();
  const uint8_t data[10] = {};

  S_StartStreamingSound(path.c_str(), 0, 0, 0);
  S_PlayRawData(data, sizeof data, 0);
  Tick(0);

  EXPECT_EQ(errors_.messages(), (std::vector<std::string>{
                                    "S_StartStreamingSound call without initializing sound system.",
                                    "S_PlayRawData call without initializing sound system."}));
  EXPECT_EQ(g_streamState.header, nullptr);
  EXPECT_EQ(g_streamState.feedPos, 0u);
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
}

}  // namespace
