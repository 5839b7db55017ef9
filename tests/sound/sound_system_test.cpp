/*
 * Drives the sound engine against a manual output and checks its error texts, its start-up steps,
 * the device format it computes, and what is heard when a format changes. A typical test sets
 * g_playbackFormat, calls S_SetWaveFormat to get a buffer for it, starts a stream, runs one tick
 * so the buffer plays, and then compares the bytes that dsound_manual::Advance returns. The order
 * matters, since S_SetWaveFormat replaces the buffer and a started stream stays silent until its
 * first tick. The engine keeps its state in process-wide records such as g_soundSystem and
 * g_streamState, so each fixture resets them around a test. Failures are judged by the text of the
 * error box and by the state seen while that box was open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/ring_size.h"
#include "common/sample_encoding.h"
#include "dsound/layer_test_util.h"
#include "platform/dsound/wave_format.h"
#include "sound_fixture.h"

namespace {

using sound_test::Slot0;
using sound_test::SoundFixture;
using sound_test::Tick;

TEST(ErrorTextTest, EveryKnownCodeHasItsSentence) {
  struct Row {
    // Kept unsigned because HRESULT is a signed 32-bit type: codes with the top bit set, such as
    // 0x88780032, would be a narrowing error in the braces below. The cast happens at the call
    // instead.
    uint32_t code;
    const char* text;
  };
  // The first two codes have their top bit clear, so they count as successes to COM, yet they have
  // sentences of their own like the failures.
  const Row rows[] = {
      {0x0878000Au, "The buffer was created, but another 3-D algorithm was substituted."},
      {0x08780014u, "The method succeeded, but not all the optional effects were obtained."},
      {0x80004001u, "The function called is not supported at this time."},
      {0x80004002u, "The requested COM interface is not available."},
      {0x80004005u, "An undetermined error occurred inside the DirectSound subsystem."},
      {0x80040110u, "The object does not support aggregation."},
      {0x80070005u, "The request failed because access was denied."},
      {0x8007000Eu,
       "The DirectSound subsystem could not allocate sufficient memory to complete the caller's "
       "request."},
      {0x80070057u, "An invalid parameter was passed to the returning function."},
      {0x8878000Au,
       "The request failed because resources, such as a priority level, were already in use by "
       "another caller."},
      {0x8878001Eu,
       "The buffer control (volume, pan, and so on) requested by the caller is not available. "
       "Controls must be specified when the buffer is created, using the dwFlags member of "
       "DSBUFFERDESC."},
      {0x88780032u, "This function is not valid for the current state of this object."},
      {0x88780046u, "A cooperative level of DSSCL_PRIORITY or higher is required."},
      {0x88780064u, "The specified wave format is not supported."},
      {0x88780078u,
       "No sound driver is available for use, or the given GUID is not a valid DirectSound device "
       "ID."},
      {0x88780082u, "The object is already initialized."},
      {0x88780096u, "The buffer memory has been lost and must be restored."},
      {0x887800A0u,
       "Another application has a higher priority level, preventing this call from succeeding."},
      {0x887800AAu,
       "The Initialize method has not been called or has not been called successfully before other "
       "methods were called."},
      {0x887800B4u, "The buffer size is not great enough to enable effects processing."},
      {0x887800C8u, "A circular loop of send effects was detected."},
      {0x887800D2u,
       "The GUID specified in an audiopath file does not match a valid mix-in buffer."},
      {0x887800DCu,
       "The effects requested could not be found on the system, or they are in the wrong order or "
       "in the wrong location; for example, an effect expected in hardware was found in software."},
      {0x88781161u, "The requested object was not found."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.code);
    EXPECT_STREQ(S_ErrorText(static_cast<HRESULT>(row.code)), row.text);
  }
}

// The values include plain success (0), a code that falls in a gap between two known ones
// (0x887800BE lies between B4 and C8) and one just below a known code (0x88780095 against
// 0x88780096). Lookup must therefore match exactly, not by range.
TEST(ErrorTextTest, AnyOtherValueHasNoIdea) {
  for (uint32_t code : {0x00000000u, 0x00000001u, 0x887800BEu, 0x88780095u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_STREQ(S_ErrorText(static_cast<HRESULT>(code)), "Sorry, pal, no idea.");
  }
}

// How far start-up got. Down has no device; DeviceOnly has a device and an owner window but no
// primary buffer; NoBuffer adds the primary buffer but has no usable slot; Ready has one slot.
enum class State { Down, DeviceOnly, NoBuffer, Ready };

// NoBuffer makes no claim about slotTable[0]. The usable slots are told by slotCount, not by the
// pointer: a refused format leaves the old buffer in the table while the count is 0.
void ExpectState(State state) {
  const SoundSystem& sound = g_soundSystem;
  EXPECT_EQ(sound.device != nullptr, state != State::Down);
  EXPECT_EQ(sound.ownerWindow, state == State::Down ? nullptr : TestWindow());
  EXPECT_EQ(sound.primaryBuffer != nullptr, state == State::NoBuffer || state == State::Ready);
  EXPECT_EQ(sound.slotCount, state == State::Ready ? 1 : 0);
  if (state == State::Ready) {
    EXPECT_NE(sound.slotTable[0], nullptr);
  }
  if (state == State::Down || state == State::DeviceOnly) {
    EXPECT_EQ(sound.slotTable[0], nullptr);
  }
}

struct InitCase {
  const char* name;
  // Runs after the fixture's reset and before S_InitSoundSystem, so it can arm a fault or change
  // the wanted format for that one start-up.
  std::function<void()> arrange;
  const char* message;  // null: no box
  // Whether the box had the test window as owner. BoxWitness copies g_soundSystem.ownerWindow as
  // the box opens, so this is false where the device could not be created. It is not looked at
  // when message is null.
  bool ownedBox;
  State state;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os) {
  *os << c.name;
}

class InitSoundSystemTest : public SoundFixture, public testing::WithParamInterface<InitCase> {};

// Each row breaks one step of start-up. Work done by the earlier steps stays in place after the
// failure, which is why the expected state moves from Down towards Ready as the broken step comes
// later.
TEST_P(InitSoundSystemTest, EachStepFailsWithItsMessageAndLeavesItsState) {
  const InitCase& c = GetParam();
  c.arrange();

  const int result = S_InitSoundSystem(TestWindow());

  EXPECT_EQ(result, c.state == State::Ready ? 1 : 0);
  ExpectState(c.state);
  if (c.message == nullptr) {
    EXPECT_TRUE(boxes_.boxes().empty());
  } else {
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, c.message);
    EXPECT_EQ(boxes_.boxes()[0].owner, c.ownedBox ? TestWindow() : nullptr);
    // The count was taken inside the presenter, while the failing call was still running, so it
    // has to be zero before the box opens and not just after the call returns.
    EXPECT_EQ(boxes_.boxes()[0].slotCount, 0);
  }
}

// From Down and Device only no format applies: silently, and "Listen" then
// shows only the start's own refusal.
TEST_P(InitSoundSystemTest, LaterListenInThatState) {
  const InitCase& c = GetParam();
  c.arrange();
  S_InitSoundSystem(TestWindow());
  // Puts the arranged conditions back before the second attempt. Without the format reset, the
  // FormatRefused row would ask for 12 bits again and be refused again.
  dsound_manual::ResetManualOutput();
  ResetPlaybackFormat();
  // Drops the box from start-up, so the counts below cover the later calls alone.
  boxes_.clear();
  const std::string path = MakeSource("data.bin", 1000);

  const int result = S_SetWaveFormat();
  // Offset 0 with count 0 selects the whole file. The call is made whatever S_SetWaveFormat
  // returned, so the refusal by the start itself is covered too.
  S_StartStreamingSound(path.c_str(), 0, 0, 0);

  switch (c.state) {
    case State::Down:
    case State::DeviceOnly:
      EXPECT_EQ(result, 0);
      ExpectState(c.state);
      // One box for two calls: S_SetWaveFormat returned 0 without opening any, and the start gave
      // the only message.
      ASSERT_EQ(boxes_.boxes().size(), 1u);
      EXPECT_EQ(boxes_.boxes()[0].text,
                "S_StartStreamingSound call without initializing sound system.");
      EXPECT_EQ(g_streamState.header, nullptr);
      break;
    case State::NoBuffer:
    case State::Ready:
      // A format refused at start-up is not final.
      EXPECT_EQ(result, 1);
      ExpectState(State::Ready);
      EXPECT_TRUE(boxes_.boxes().empty());
      // The stream counts as started although no tick has run yet; the buffer itself begins to
      // play with the first tick.
      EXPECT_EQ(g_streamState.playState, 1);
      break;
  }
}

// Rows follow the order of the start-up steps. FormatRefused arms no fault, because 12 bits is
// refused on its own merits, while SetFormatFails makes a good format fail with an injected code;
// both end in NoBuffer with the same message frame and a different reason. The last argument turns
// the row's name into the test's name, so names must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitSoundSystemTest,
    testing::Values(
        InitCase{"NoDevice", [] { dsound_manual::SetNoDevice(true); },
                 "DirectSound failed to initialize. (creating, err result No sound driver is "
                 "available for use, or the given GUID is not a valid DirectSound device ID.)",
                 false, State::Down},
        InitCase{"CreateFails",
                 [] { dsound_manual::FailNext(dsound_manual::Fault::Create, DSERR_OUTOFMEMORY); },
                 "DirectSound failed to initialize. (creating, err result The DirectSound "
                 "subsystem could not allocate sufficient memory to complete the caller's "
                 "request.)",
                 false, State::Down},
        InitCase{"CooperativeLevelFails",
                 [] {
                   // The device exists by this step and the owner window is already recorded, so
                   // the box is owned even though start-up stops here.
                   dsound_manual::FailNext(dsound_manual::Fault::CooperativeLevel, DSERR_ALLOCATED);
                 },
                 "DirectSound failed to set coop level. (err result The request failed because "
                 "resources, such as a priority level, were already in use by another caller.)",
                 true, State::DeviceOnly},
        InitCase{
            "PrimaryBufferFails",
            [] { dsound_manual::FailNext(dsound_manual::Fault::CreatePrimary, DSERR_OUTOFMEMORY); },
            "DirectSound failed to create a sound buffer. (err result The DirectSound "
            "subsystem could not allocate sufficient memory to complete the caller's "
            "request.)",
            true, State::DeviceOnly},
        InitCase{"FormatRefused", [] { g_playbackFormat.bitsPerSample = 12; },
                 "DirectSound failed to set wave format on primary buffer. (err result The "
                 "specified wave format is not supported.)",
                 true, State::NoBuffer},
        InitCase{"SetFormatFails",
                 [] { dsound_manual::FailNext(dsound_manual::Fault::SetFormat, DSERR_GENERIC); },
                 "DirectSound failed to set wave format on primary buffer. (err result An "
                 "undetermined error occurred inside the DirectSound subsystem.)",
                 true, State::NoBuffer},
        InitCase{"StreamingBufferFails",
                 [] {
                   // Only the secondary buffer fails, so the primary buffer and its format survive
                   // and a later S_SetWaveFormat can still reach Ready.
                   dsound_manual::FailNext(dsound_manual::Fault::CreateSecondary,
                                           DSERR_OUTOFMEMORY);
                 },
                 "DirectSound failed to create secondary sound buffer. (err result The "
                 "DirectSound subsystem could not allocate sufficient memory to complete the "
                 "caller's request.)",
                 true, State::NoBuffer},
        InitCase{"Succeeds", [] {}, nullptr, true, State::Ready}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

struct FormatCase {
  const char* name;
  int32_t channels;
  int32_t bits;
  int32_t rate;
  // Expected bytes per frame, with bits divided by 8 before multiplying by the channels: 12 bits
  // gives 12 / 8 = 1, times 2 is 2, and 4 bits gives 0 rather than 1.
  WORD blockAlign;
  DWORD bytesPerSecond;
  bool accepted;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceFormatTest : public SoundFixture, public testing::WithParamInterface<FormatCase> {};

// Start-up succeeds with the default format first, so a slot exists before the format under test
// is applied. A refused format must then bring slotCount from 1 back to 0.
TEST_P(DeviceFormatTest, GoesToTheDeviceAsComputed) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(S_InitSoundSystem(TestWindow()), 1);
  g_playbackFormat = PlaybackFormat{c.channels, c.bits, c.rate};

  const int result = S_SetWaveFormat();

  // The fields are checked for refused formats as well: the computed format is stored in
  // deviceFormat before the device's answer is known, and it stays there after a refusal.
  const WAVEFORMATEX& format = g_soundSystem.deviceFormat;
  EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.nChannels, static_cast<WORD>(c.channels));
  // A negative size wraps when it is narrowed to 16 bits: -16 becomes 65520. Divided by 8 that is
  // 8190, and times 2 channels it gives the block size 16380 in the table.
  EXPECT_EQ(format.wBitsPerSample, static_cast<WORD>(c.bits));
  EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.rate));
  EXPECT_EQ(format.nBlockAlign, c.blockAlign);
  EXPECT_EQ(format.nAvgBytesPerSec, c.bytesPerSecond);
  EXPECT_EQ(format.cbSize, 0);
  EXPECT_EQ(result, c.accepted ? 1 : 0);
  EXPECT_EQ(g_soundSystem.slotCount, c.accepted ? 1 : 0);
  if (c.accepted) {
    EXPECT_TRUE(boxes_.boxes().empty());
    const WAVEFORMATEX output = dsound_manual::OutputFormat();
    EXPECT_EQ(output.nChannels, format.nChannels);
    EXPECT_EQ(output.wBitsPerSample, format.wBitsPerSample);
    EXPECT_EQ(output.nSamplesPerSec, format.nSamplesPerSec);
    // A fresh ring of the ring size, silent in its format.
    const std::vector<uint8_t> ring = dsound_manual::RingContents(g_soundSystem.slotTable[0]);
    EXPECT_EQ(ring.size(), kRingSize);
    // 8-bit pcm is unsigned and rests at its midpoint, 0x80; wider pcm is signed and rests at
    // zero. A ring cleared to zero would not be silent at 8 bits.
    const uint8_t silence = c.bits == 8 ? 0x80 : 0;
    EXPECT_EQ(std::count(ring.begin(), ring.end(), silence), std::ptrdiff_t{kRingSize});
  } else {
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text,
              "DirectSound failed to set wave format on primary buffer. (err result The "
              "specified wave format is not supported.)");
    EXPECT_EQ(boxes_.boxes()[0].slotCount, 0);
  }
}

// The last row overflows the 32-bit byte rate: 16380 x 1000000 is 16,380,000,000, and taking away
// three times 4,294,967,296 leaves 3,495,098,112. The row before it has the same block size, but
// its product of 722,358,000 still fits.
INSTANTIATE_TEST_SUITE_P(
    Formats, DeviceFormatTest,
    testing::Values(FormatCase{"Defaults", 2, 16, 44100, 4, 176400, true},
                    FormatCase{"Mono8Bit8000", 1, 8, 8000, 1, 8000, true},
                    FormatCase{"TwelveBits", 2, 12, 44100, 2, 88200, false},
                    FormatCase{"FourBits", 2, 4, 44100, 0, 0, false},
                    FormatCase{"MinusSixteenBits", 2, -16, 44100, 16380, 16380u * 44100u, false},
                    // 16,380 x 1,000,000 keeps its low 32 bits.
                    FormatCase{"ByteRateWraps", 2, -16, 1000000, 16380, 3495098112u, false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Starts each test from Ready, with a source far longer than the few tens of thousands of bytes
// the tests play, so no stream reaches its end by itself.
class WaveFormatTest : public SoundFixture {
 protected:
  void SetUp() override {
    // The base reset has to come first: run after S_InitSoundSystem, it would undo the start-up. A
    // failed assertion in SetUp keeps the test body from running.
    SoundFixture::SetUp();
    ASSERT_EQ(S_InitSoundSystem(TestWindow()), 1);
    path_ = MakeSource("data.bin", 1000000);
  }

  // "Listen" with the current PlaybackFormat, and the stream's first tick.
  void ListenAndPlay() {
    // Must come before the start, because it replaces the buffer in slot 0 and a stream needs a
    // usable slot. Its result is left to the tests that care about it.
    S_SetWaveFormat();
    S_StartStreamingSound(path_.c_str(), 0, 0, 0);
    Tick(0);
  }

  std::string path_;
};

TEST_F(WaveFormatTest, RefusedFormatStopsThePlayingBufferAndKeepsIt) {
  ListenAndPlay();
  IDirectSoundBuffer* playing = Slot0();
  ASSERT_TRUE(dsound_manual::IsPlaying(playing));
  // The live count, together with the saved pointer, tells a buffer that was merely stopped from
  // one that was released or replaced.
  const int live = dsound_manual::LiveBuffers();
  boxes_.clear();

  g_playbackFormat.bitsPerSample = 12;
  EXPECT_EQ(S_SetWaveFormat(), 0);

  // A refusal stops the old buffer without releasing it: same pointer, same live count, no longer
  // playing. Only slotCount marks it as unusable.
  EXPECT_EQ(Slot0(), playing);
  EXPECT_EQ(dsound_manual::LiveBuffers(), live);
  EXPECT_FALSE(dsound_manual::IsPlaying(playing));
  EXPECT_EQ(g_soundSystem.slotCount, 0);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].slotCount, 0);
  // Discards what was recorded before the refusal, so the bytes that follow show only what is
  // heard afterwards. At 16 bits silence is zero bytes.
  dsound_manual::ClearPlayed();
  const std::vector<uint8_t> after = dsound_manual::Advance(10000);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), 10000);

  // The next accepted format replaces it: one buffer goes, one comes.
  g_playbackFormat.bitsPerSample = 16;
  EXPECT_EQ(S_SetWaveFormat(), 1);
  EXPECT_EQ(dsound_manual::LiveBuffers(), live);
  EXPECT_EQ(g_soundSystem.slotCount, 1);
}

// Unlike a refused format, a failed creation costs the old buffer: it is released before the new
// one is asked for, so one buffer fewer is alive and the slot is null.
TEST_F(WaveFormatTest, FailedCreationLeavesTheSlotEmpty) {
  const int live = dsound_manual::LiveBuffers();
  dsound_manual::FailNext(dsound_manual::Fault::CreateSecondary, DSERR_OUTOFMEMORY);

  EXPECT_EQ(S_SetWaveFormat(), 0);

  EXPECT_EQ(Slot0(), nullptr);
  EXPECT_EQ(g_soundSystem.slotCount, 0);
  EXPECT_EQ(dsound_manual::LiveBuffers(), live - 1);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].slotCount, 0);
  EXPECT_EQ(boxes_.boxes()[0].owner, TestWindow());

  // Nothing left to release: the next success only creates.
  EXPECT_EQ(S_SetWaveFormat(), 1);
  EXPECT_EQ(dsound_manual::LiveBuffers(), live);
  EXPECT_NE(Slot0(), nullptr);
}

// No stream is open on the sound server while nothing plays.
TEST_F(WaveFormatTest, OutputIsOpenOnlyWhileAStreamPlays) {
  // Start-up alone has not opened the output, although the device, the primary buffer and slot 0
  // all exist by now.
  EXPECT_FALSE(dsound_manual::OutputOpen());
  ListenAndPlay();
  EXPECT_TRUE(dsound_manual::OutputOpen());
  S_ForceStopStreamingSound(0);
  EXPECT_FALSE(dsound_manual::OutputOpen());
  // The next "Listen" opens it again.
  ListenAndPlay();
  EXPECT_TRUE(dsound_manual::OutputOpen());
  // After a forced stop the new stream begins at the first byte of the selection, not where the
  // stopped one had got to.
  EXPECT_EQ(dsound_manual::Advance(5000), SourceBytes(0, 5000));
}

TEST_F(WaveFormatTest, ListenTwiceDuringPlayback) {
  ListenAndPlay();
  // Moves well into the source, so that a second start which carried on from the old position
  // would give different bytes at the end of the test.
  dsound_manual::Advance(50000);
  const int live = dsound_manual::LiveBuffers();

  S_SetWaveFormat();
  S_StartStreamingSound(path_.c_str(), 0, 0, 0);

  EXPECT_EQ(g_soundSystem.slotCount, 1);
  // The old buffer was released and a new one made, so the total is unchanged. The new one has had
  // no Play call yet, since that waits for the tick.
  EXPECT_EQ(dsound_manual::LiveBuffers(), live);
  EXPECT_FALSE(dsound_manual::IsPlaying(Slot0()));
  EXPECT_EQ(dsound_manual::PlayCalls(Slot0()), 0);
  // The first buffer went with its sound.
  dsound_manual::ClearPlayed();
  const std::vector<uint8_t> between = dsound_manual::Advance(5000);
  EXPECT_EQ(std::count(between.begin(), between.end(), 0), 5000);

  // The new buffer plays the range from its beginning.
  Tick(0);
  EXPECT_EQ(dsound_manual::Advance(5000), SourceBytes(0, 5000));
}

}  // namespace

namespace {

// --- Encodings other than pcm ---

struct EncodingCase {
  std::string name;
  SampleEncoding encoding;
  int32_t bits;
  ByteOrder order;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.name;
}

// GoogleTest allows only letters, digits and underscores in a parameter name, so hyphens are
// dropped. The byte order is added above 8 bits, as in a name ending in 16Little.
std::string CaseName(SampleEncoding encoding, int bits, ByteOrder order) {
  std::string name;
  for (char ch : EncodingName(encoding)) {
    if (ch != '-') name += ch;
  }
  name += std::to_string(bits);
  if (bits > 8) name += order == ByteOrder::kLittle ? "Little" : "Big";
  return name;
}

// Every combination that exists, but pcm.
std::vector<EncodingCase> ValidEncodings() {
  std::vector<EncodingCase> cases;
  auto add = [&cases](SampleEncoding encoding, int bits) {
    for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
      // A single byte has no order. Letting both through would also give two cases the same name,
      // because CaseName adds no suffix at 8 bits, and GoogleTest rejects duplicate names.
      if (bits == 8 && order == ByteOrder::kBig) continue;
      cases.push_back({CaseName(encoding, bits, order), encoding, bits, order});
    }
  };
  // Signed and unsigned give 7 cases each (one at 8 bits, two at each of the three wider sizes).
  // With four for float and one for each of the two laws, the table has 20.
  for (SampleEncoding encoding : {SampleEncoding::kSigned, SampleEncoding::kUnsigned}) {
    for (int bits : {8, 16, 24, 32}) add(encoding, bits);
  }
  add(SampleEncoding::kFloat, 32);
  add(SampleEncoding::kFloat, 64);
  add(SampleEncoding::kMuLaw, 8);
  add(SampleEncoding::kALaw, 8);
  return cases;
}

// One silent sample, worked out by hand: unsigned samples centre on their
// top bit, mu-law on 0xFF, A-law on 0xD5; the others are zero.
std::vector<uint8_t> SilentSample(const EncodingCase& c) {
  std::vector<uint8_t> sample(static_cast<std::size_t>(c.bits / 8), 0);
  if (c.encoding == SampleEncoding::kUnsigned) {
    // The top byte is last in little-endian order and first in big-endian: at 24 bits the sample
    // is 00 00 80 or 80 00 00. With one byte both choices give index 0.
    sample[c.order == ByteOrder::kLittle ? sample.size() - 1 : 0] = 0x80;
  }
  if (c.encoding == SampleEncoding::kMuLaw) sample[0] = 0xFF;
  if (c.encoding == SampleEncoding::kALaw) sample[0] = 0xD5;
  return sample;
}

class EncodingFormatTest : public SoundFixture, public testing::WithParamInterface<EncodingCase> {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    ASSERT_EQ(S_InitSoundSystem(TestWindow()), 1);
    const EncodingCase& c = GetParam();
    // Set after start-up, which ran with the default format, so it takes effect only when a test
    // calls S_SetWaveFormat.
    g_playbackFormat = PlaybackFormat{2, c.bits, 8000, c.encoding, c.order};
  }
};

TEST_P(EncodingFormatTest, DeviceGetsTheReadingAndANewRingOfItsSilence) {
  const EncodingCase& c = GetParam();
  ASSERT_EQ(S_SetWaveFormat(), 1);
  EXPECT_TRUE(boxes_.boxes().empty());
  const WAVEFORMATEXTENSIBLE& format = g_soundSystem.deviceFormat;
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.wBitsPerSample, c.bits);
  EXPECT_EQ(format.nBlockAlign, 2 * c.bits / 8);
  EXPECT_EQ(format.nAvgBytesPerSec, 8000u * format.nBlockAlign);
  // Reads the device format back into a layout, which shows that the encoding and the byte order
  // survive the trip through the structure and not just the sizes checked above.
  const std::optional<dsound::FrameFormat> read = dsound::ReadPlayableFormat(format);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->layout, LayoutOf(g_playbackFormat));
  // The output is not limited to what SDL takes here, so it is opened in the source's own layout
  // with no conversion.
  EXPECT_EQ(dsound_manual::OutputLayout(), LayoutOf(g_playbackFormat));

  const std::vector<uint8_t> ring = dsound_manual::RingContents(Slot0());
  ASSERT_EQ(ring.size(), kRingSize);
  const std::vector<uint8_t> sample = SilentSample(c);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The silent sample repeats from the first byte of the ring, and the modulo also copes with a
    // ring that ends inside a sample. The assertion stops at the first wrong byte instead of
    // reporting each one.
    ASSERT_EQ(ring[i], sample[i % sample.size()]) << "byte " << i;
  }
}

// Through the engine to an output that takes only what SDL takes: the
// samples arrive converted, and behind the end comes the reading's silence.
TEST_P(EncodingFormatTest, ListenPlaysTheSamplesAndThenSilence) {
  const EncodingCase& c = GetParam();
  // Has to be set before the stream opens the output, as the layout is chosen then. SDL has no
  // 64-bit float, for example, so such samples must reach it converted.
  dsound_manual::SetTakesLikeSdl(true);
  // 64-bit floats of known rounding; pattern bytes for the rest.
  const std::size_t samples = 12000;
  std::vector<uint8_t> data = PatternBytes(samples * static_cast<std::size_t>(c.bits / 8), 3);
  if (c.encoding == SampleEncoding::kFloat && c.bits == 64) {
    data.clear();
    for (std::size_t i = 0; i < samples; ++i) {
      const auto& pairs = layer_test::kFloatPairs;
      // Cycles through the table until there are 12000 samples, each stored as 8 bytes in the byte
      // order of the case.
      layer_test::StoreBytes(pairs[i % std::size(pairs)].wide, 8, c.order, &data);
    }
  }
  const std::string path = dir_.File("data.bin");
  WriteFileBytes(path, data);
  ASSERT_EQ(S_SetWaveFormat(), 1);
  S_StartStreamingSound(path.c_str(), 0, 0, 0);
  Tick(0);
  const SampleLayout layout = LayoutOf(g_playbackFormat);
  const SampleLayout device = layer_test::SdlDeviceLayout(layout);
  EXPECT_EQ(dsound_manual::OutputLayout(), device);

  const std::size_t silentSamples = 500;
  // Silence is appended in the source's encoding and the whole is converted in one go, so the
  // expected bytes cover the join between the last sample and the silence behind it.
  std::vector<uint8_t> source = data;
  for (std::size_t i = 0; i < silentSamples; ++i) {
    const std::vector<uint8_t> sample = SilentSample(c);
    source.insert(source.end(), sample.begin(), sample.end());
  }
  const std::vector<uint8_t> expected = layer_test::SdlDeviceBytes(source, layout);
  // The size is counted in device bytes, which can differ from the source's. No further tick runs,
  // so the samples and the 500 silent ones after them must already be in the ring.
  EXPECT_EQ(dsound_manual::Advance(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodingFormatTest, testing::ValuesIn(ValidEncodings()),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                           return info.param.name;
                         });

struct RefusedCase {
  std::string name;
  SampleEncoding encoding;
  int32_t bits;
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the running engine, the source file and ListenAndPlay from WaveFormatTest, so that each
// refusal meets a stream that is already playing.
class RefusedEncodingTest : public WaveFormatTest,
                            public testing::WithParamInterface<RefusedCase> {};

// "Listen" in a combination that does not exist, while a stream plays: the
// box says what exists, the device is not asked, and nothing plays any more.
TEST_P(RefusedEncodingTest, ListenIsRefusedWithWhatExistsAndNothingPlays) {
  const RefusedCase& c = GetParam();
  ListenAndPlay();
  IDirectSoundBuffer* playing = Slot0();
  ASSERT_TRUE(dsound_manual::IsPlaying(playing));
  // Compared after the refusal: an unchanged count shows that the combination was turned down
  // before the output was opened again.
  const int opens = dsound_manual::OpenCalls();
  boxes_.clear();

  g_playbackFormat.encoding = c.encoding;
  g_playbackFormat.bitsPerSample = c.bits;
  EXPECT_EQ(S_SetWaveFormat(), 0);
  S_StartStreamingSound(path_.c_str(), 0, 0, 0);

  // Two boxes in order: the refusal of the format, then that of the start, which finds no usable
  // slot because the first call left slotCount at 0.
  ASSERT_EQ(boxes_.boxes().size(), 2u);
  EXPECT_EQ(boxes_.boxes()[0].text, c.message);
  EXPECT_EQ(boxes_.boxes()[0].slotCount, 0);
  EXPECT_EQ(boxes_.boxes()[0].owner, TestWindow());
  EXPECT_EQ(boxes_.boxes()[1].text,
            "S_StartStreamingSound call without initializing sound system.");
  EXPECT_EQ(g_soundSystem.slotCount, 0);
  EXPECT_EQ(dsound_manual::OpenCalls(), opens);
  EXPECT_FALSE(dsound_manual::IsPlaying(playing));
  EXPECT_EQ(g_streamState.header, nullptr);
  // The file of the stream that was playing is closed as well: no descriptor is left in the
  // selection after the refused start.
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_FALSE(S_IsStreaming(0));
  dsound_manual::ClearPlayed();
  const std::vector<uint8_t> after = dsound_manual::Advance(10000);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), 10000);
}

// What exists, as every refusal ends.
constexpr const char* kExists =
    ": it reads pcm, signed or unsigned at 8, 16, 24 or 32 bits; float at 32 or 64 bits; mu-law or "
    "a-law at 8 bits.";

// Builds the full message from the part that varies. The first piece is made a std::string because
// two plain character pointers cannot be added.
RefusedCase Refused(const char* name, SampleEncoding encoding, int32_t bits, const char* what) {
  return {name, encoding, bits, std::string("MIRVO cannot read ") + what + kExists};
}

// Float16 spells out its whole message; the other rows assemble theirs with Refused. The last row
// keeps its sign in the text, so the size is reported as the caller gave it and not as the 65520
// that a 16-bit field would hold.
INSTANTIATE_TEST_SUITE_P(
    Combinations, RefusedEncodingTest,
    testing::Values(
        RefusedCase{"Float16", SampleEncoding::kFloat, 16,
                    "MIRVO cannot read float samples of 16 bits: it reads pcm, signed or unsigned "
                    "at 8, 16, 24 or 32 bits; float at 32 or 64 bits; mu-law or a-law at 8 bits."},
        Refused("Float8", SampleEncoding::kFloat, 8, "float samples of 8 bits"),
        Refused("Float24", SampleEncoding::kFloat, 24, "float samples of 24 bits"),
        Refused("MuLaw16", SampleEncoding::kMuLaw, 16, "mu-law samples of 16 bits"),
        Refused("ALaw24", SampleEncoding::kALaw, 24, "a-law samples of 24 bits"),
        Refused("Signed12", SampleEncoding::kSigned, 12, "signed samples of 12 bits"),
        Refused("Unsigned64", SampleEncoding::kUnsigned, 64, "unsigned samples of 64 bits"),
        Refused("SignedMinus16", SampleEncoding::kSigned, -16, "signed samples of -16 bits")),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
