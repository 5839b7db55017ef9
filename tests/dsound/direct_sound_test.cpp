/*
 * Drives the DirectSound interfaces on a manual output, which takes bytes when a test calls
 * Advance and returns what would have been heard. Bytes follow one path: Lock and Unlock put them
 * into a secondary buffer's ring, Play opens the output in that buffer's format, and Advance pulls
 * from the ring and moves the write cursor. The output and its scripted faults are state outside
 * the device object, so the fixture resets them around each test. A test opens the device before
 * it makes buffers, and setting a format on the primary needs the priority level.
 */
#include "platform/dsound/direct_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dsound/layer_test_util.h"
#include "platform/dsound/manual_output.h"
#include "support/layer_faults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace {

using layer_test::Pcm;
using layer_test::PrimaryDescription;
using layer_test::Ref;
using layer_test::SecondaryDescription;

// The ring `ring` played from `from` for `count` bytes, round and round.
std::vector<uint8_t> Looped(const std::vector<uint8_t>& ring, std::size_t from, std::size_t count) {
  std::vector<uint8_t> out;
  // The modulo wraps as often as count needs: in a ring of 1003 bytes, 10 bytes from offset 1000
  // come from 1000 to 1002 and then from 0 to 6.
  for (std::size_t i = 0; i < count; ++i) out.push_back(ring[(from + i) % ring.size()]);
  return out;
}

// A device on the manual output at the priority level, with its primary.
class ManualLayer : public ::testing::Test {
 protected:
  // Resets before the test as well as after it, because tests outside this fixture use the same
  // manual output and may leave it changed.
  void SetUp() override {
    dsound_manual::ResetManualOutput();
    dsound_manual::ClearFaults();
  }

  // gtest calls this before it destroys the fixture, so device_, primary_ and the backend setting
  // still exist while the output is reset.
  void TearDown() override {
    dsound_manual::ResetManualOutput();
    dsound_manual::ClearFaults();
  }

  // A fatal assertion leaves just this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE; without that a test would go on with an empty device_ or primary_.
  // The level is a parameter for the test that needs SetFormat to be refused at DSSCL_NORMAL.
  void OpenDevice(DWORD level = DSSCL_PRIORITY) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, device_.out(), nullptr), DS_OK);
    ASSERT_EQ(device_->SetCooperativeLevel(TestWindow(), level), DS_OK);
    DSBUFFERDESC description = PrimaryDescription();
    ASSERT_EQ(device_->CreateSoundBuffer(&description, primary_.out(), nullptr), DS_OK);
  }

  // A secondary buffer, the output set to its format as the program does.
  Ref<IDirectSoundBuffer> Buffer(WAVEFORMATEX format, DWORD bytes) {
    Ref<IDirectSoundBuffer> buffer;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A failure is
    // therefore recorded while the caller carries on, possibly with an empty buffer.
    EXPECT_EQ(primary_->SetFormat(&format), DS_OK);
    DSBUFFERDESC description = SecondaryDescription(&format, bytes);
    EXPECT_EQ(device_->CreateSoundBuffer(&description, buffer.out(), nullptr), DS_OK);
    return buffer;
  }

  static void Write(IDirectSoundBuffer* buffer, DWORD offset, const std::vector<uint8_t>& bytes) {
    // The qualified name matters: a plain Write here would find this member first instead of the
    // helper in layer_test.
    layer_test::Write(buffer, offset, bytes);
  }

  static DWORD WriteCursor(IDirectSoundBuffer* buffer) {
    // The start value lies beyond the end of the rings used here, so a call that succeeds without
    // filling in the cursor cannot pass for position 0.
    DWORD cursor = 0xFFFFFFFF;
    EXPECT_EQ(buffer->GetCurrentPosition(nullptr, &cursor), DS_OK);
    return cursor;
  }

  // Declared first so that it outlasts the other members: destruction runs in reverse, which
  // releases primary_, then device_, and ends the backend setting last. DirectSoundCreate8 runs
  // later, in the test body, with the setting already in place.
  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "manual"};
  Ref<IDirectSound8> device_;
  Ref<IDirectSoundBuffer> primary_;
};

// --- Creation and cooperative level ---

TEST_F(ManualLayer, CreationRefusesBadArguments) {
  Ref<IDirectSound8> device;
  int outer = 0;
  EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), &outer), DSERR_NOAGGREGATION);
  EXPECT_FALSE(device);
  // A made-up GUID that matches no device. The other tests pass null, which asks for the default
  // one.
  GUID other{1, 2, 3, {4}};
  EXPECT_EQ(DirectSoundCreate8(&other, device.out(), nullptr), DSERR_NODRIVER);
  EXPECT_FALSE(device);
}

TEST_F(ManualLayer, NoDeviceGivesNoDriverUntilReset) {
  Ref<IDirectSound8> device;
  // This holds for any number of attempts until it is reset, unlike FailNext, which is used up by
  // the calls it fails.
  dsound_manual::SetNoDevice(true);
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DSERR_NODRIVER);
  EXPECT_FALSE(device);
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DSERR_NODRIVER);
  dsound_manual::ResetManualOutput();
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
  EXPECT_TRUE(device);
  // The device was opened, and closed again: nothing plays yet.
  EXPECT_EQ(dsound_manual::OpenCalls(), 1);
  EXPECT_FALSE(dsound_manual::OutputOpen());
}

// Through the tests' stand-in device, which fails what no output device could.
TEST_F(ManualLayer, ScriptedFailuresHitTheirOperationTheGivenNumberOfTimes) {
  Ref<IDirectSound8> device;
  // The count of 2 fails two calls and lets the third through. The later FailNext calls leave the
  // count out and fail one call each, so each operation is tried twice: once to fail, once to show
  // that the fault is spent and has left the object usable.
  dsound_manual::FailNext(dsound_manual::Fault::Create, DSERR_ALLOCATED, 2);
  EXPECT_EQ(dsound_manual::CreateDevice(nullptr, device.out(), nullptr), DSERR_ALLOCATED);
  EXPECT_EQ(dsound_manual::CreateDevice(nullptr, device.out(), nullptr), DSERR_ALLOCATED);
  ASSERT_EQ(dsound_manual::CreateDevice(nullptr, device.out(), nullptr), DS_OK);

  dsound_manual::FailNext(dsound_manual::Fault::CooperativeLevel, DSERR_GENERIC);
  EXPECT_EQ(device->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DSERR_GENERIC);
  EXPECT_EQ(device->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);

  Ref<IDirectSoundBuffer> primary;
  DSBUFFERDESC description = PrimaryDescription();
  dsound_manual::FailNext(dsound_manual::Fault::CreatePrimary, DSERR_OUTOFMEMORY);
  EXPECT_EQ(device->CreateSoundBuffer(&description, primary.out(), nullptr), DSERR_OUTOFMEMORY);
  EXPECT_FALSE(primary);
  ASSERT_EQ(device->CreateSoundBuffer(&description, primary.out(), nullptr), DS_OK);

  WAVEFORMATEX format = Pcm(2, 16, 44100);
  dsound_manual::FailNext(dsound_manual::Fault::SetFormat, DSERR_BADFORMAT);
  EXPECT_EQ(primary->SetFormat(&format), DSERR_BADFORMAT);
  EXPECT_EQ(primary->SetFormat(&format), DS_OK);

  Ref<IDirectSoundBuffer> buffer;
  DSBUFFERDESC secondary = SecondaryDescription(&format, 64);
  dsound_manual::FailNext(dsound_manual::Fault::CreateSecondary, DSERR_OUTOFMEMORY);
  EXPECT_EQ(device->CreateSoundBuffer(&secondary, buffer.out(), nullptr), DSERR_OUTOFMEMORY);
  ASSERT_EQ(device->CreateSoundBuffer(&secondary, buffer.out(), nullptr), DS_OK);

  DWORD cursor = 0;
  dsound_manual::FailNext(dsound_manual::Fault::GetCurrentPosition, DSERR_GENERIC);
  EXPECT_EQ(buffer->GetCurrentPosition(nullptr, &cursor), DSERR_GENERIC);
  EXPECT_EQ(buffer->GetCurrentPosition(nullptr, &cursor), DS_OK);

  LPVOID region1 = nullptr;
  DWORD bytes1 = 0;
  dsound_manual::FailNext(dsound_manual::Fault::Lock, DSERR_BUFFERLOST);
  // This loss is just the scripted return value, so the next Lock succeeds with no Restore in
  // between. After LoseDevice the error would stay.
  EXPECT_EQ(buffer->Lock(0, 4, &region1, &bytes1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Lock(0, 4, &region1, &bytes1, nullptr, nullptr, 0), DS_OK);
}

TEST_F(ManualLayer, CooperativeLevelNeedsAWindowAndSetFormatNeedsPriority) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice(DSSCL_NORMAL));
  // The level asked for is valid, so the null window alone causes the refusal. The device also
  // stays at DSSCL_NORMAL, which is why SetFormat still fails below.
  EXPECT_EQ(device_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
  WAVEFORMATEX format = Pcm(1, 8, 8000);
  EXPECT_EQ(primary_->SetFormat(&format), DSERR_PRIOLEVELNEEDED);
  // A refused SetFormat must leave the output's format alone; a check of the return value would
  // miss a change made before the refusal.
  EXPECT_NE(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);

  ASSERT_EQ(device_->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
  EXPECT_EQ(primary_->SetFormat(&format), DS_OK);
  EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
  EXPECT_EQ(dsound_manual::OutputFormat().wBitsPerSample, 8);
}

// --- Formats ---

struct FormatCase {
  // The name becomes part of the gtest name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  WAVEFORMATEX format;
  bool accepted;
};

// gtest finds this overload through the argument's namespace and prints the case name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// Works on a copy, so a table entry can start from a valid format and spoil chosen fields in one
// expression. The lambdas passed in must capture nothing, or they would not convert to a function
// pointer.
WAVEFORMATEX With(WAVEFORMATEX format, void (*change)(WAVEFORMATEX&)) {
  change(format);
  return format;
}

std::vector<FormatCase> FormatCases() {
  // The refused ones are what the program builds from odd typed values.
  WAVEFORMATEX minus16 = Pcm(2, 16, 44100);
  // As a WORD, -16 is 65520, and 2 channels * 65520 / 8 = 16380 bytes a frame. Block align and
  // byte rate therefore agree with the depth, and a check that merely compares the fields with
  // each other would let this format through.
  minus16.wBitsPerSample = static_cast<WORD>(-16);
  minus16.nBlockAlign = 16380;
  minus16.nAvgBytesPerSec = 16380u * 44100u;
  // Limits are tried on both sides: rates 100 and 384000 pass while 99 and 384001 fail, and eight
  // channels pass while nine and none fail. The derived fields must match exactly, so a byte rate
  // that is one too low is refused as well.
  return {
      {"Mono8Bit8000", Pcm(1, 8, 8000), true},
      {"Stereo16Bit44100", Pcm(2, 16, 44100), true},
      {"Six24Bit48000", Pcm(6, 24, 48000), true},
      {"Eight32Bit384000", Pcm(8, 32, 384000), true},
      {"Rate100", Pcm(1, 16, 100), true},
      {"TwelveBits",
       With(Pcm(2, 16, 44100),
            [](WAVEFORMATEX& f) {
              // Whole-number division gives these sizes: 12 / 8 is 1 byte a sample, times 2
              // channels is 2 bytes a frame, and 2 * 44100 = 88200 bytes a second.
              f.wBitsPerSample = 12;
              f.nBlockAlign = 2;
              f.nAvgBytesPerSec = 88200;
            }),
       false},
      {"NoChannels", Pcm(0, 16, 44100), false},
      {"NineChannels", Pcm(9, 16, 44100), false},
      {"FourBitsBlockAlignZero", Pcm(2, 4, 44100), false},
      {"MinusSixteenBits", minus16, false},
      {"WrongBlockAlign", With(Pcm(2, 16, 44100), [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }),
       false},
      {"WrongByteRate", With(Pcm(2, 16, 44100), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec--; }),
       false},
      {"Rate99", Pcm(1, 16, 99), false},
      {"Rate384001", Pcm(1, 16, 384001), false},
      {"TagNotPcm", With(Pcm(2, 16, 44100), [](WAVEFORMATEX& f) { f.wFormatTag = 3; }), false},
  };
}

// Joins the fixture to the table, so that SetFormat and CreateSoundBuffer are held to the same
// accepted column. A format that one of them takes and the other refuses fails here.
class Formats : public ManualLayer, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, SetFormatOnThePrimary) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  WAVEFORMATEX format = GetParam().format;
  EXPECT_EQ(primary_->SetFormat(&format), GetParam().accepted ? DS_OK : DSERR_BADFORMAT);
}

TEST_P(Formats, CreateSoundBuffer) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  WAVEFORMATEX format = GetParam().format;
  // The size is the same for each case, which leaves the format as the one thing that can change
  // the result.
  DSBUFFERDESC description = SecondaryDescription(&format, 4096);
  Ref<IDirectSoundBuffer> buffer;
  EXPECT_EQ(device_->CreateSoundBuffer(&description, buffer.out(), nullptr),
            GetParam().accepted ? DS_OK : DSERR_BADFORMAT);
  EXPECT_EQ(static_cast<bool>(buffer), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, Formats, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return info.param.name; });

// --- Buffer creation ---

TEST_F(ManualLayer, CreateSoundBufferRefusesBadDescriptions) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  WAVEFORMATEX format = Pcm(2, 16, 44100);
  struct Case {
    const char* name;
    DSBUFFERDESC description;
    HRESULT expected;
  };
  DSBUFFERDESC shortRecord = SecondaryDescription(&format, 4096);
  // The rest of the record stays valid, so the refusal can come from dwSize alone.
  shortRecord.dwSize = 20;
  DSBUFFERDESC primaryWithBytes = PrimaryDescription();
  // The primary gets its format through SetFormat and takes no size, so a description that fills
  // in either field is refused. The two are tried apart to show that each is checked.
  primaryWithBytes.dwBufferBytes = 4096;
  DSBUFFERDESC primaryWithFormat = PrimaryDescription();
  primaryWithFormat.lpwfxFormat = &format;
  const Case cases[] = {
      {"record size", shortRecord, DSERR_INVALIDPARAM},
      {"primary with bytes", primaryWithBytes, DSERR_INVALIDPARAM},
      {"primary with format", primaryWithFormat, DSERR_INVALIDPARAM},
      {"no format", SecondaryDescription(nullptr, 4096), DSERR_INVALIDPARAM},
      {"3 bytes", SecondaryDescription(&format, 3), DSERR_INVALIDPARAM},
      {"too many bytes", SecondaryDescription(&format, 0x10000000), DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IDirectSoundBuffer> buffer;
    EXPECT_EQ(device_->CreateSoundBuffer(&c.description, buffer.out(), nullptr), c.expected);
    EXPECT_FALSE(buffer);
  }

  Ref<IDirectSoundBuffer> buffer;
  // One frame of this format is 2 * 16 / 8 = 4 bytes. The table shows 3 bytes refused, and here
  // exactly one frame is enough.
  DSBUFFERDESC description = SecondaryDescription(&format, 4);
  EXPECT_EQ(device_->CreateSoundBuffer(nullptr, buffer.out(), nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(device_->CreateSoundBuffer(&description, nullptr, nullptr), DSERR_INVALIDPARAM);
  int outer = 0;
  EXPECT_EQ(device_->CreateSoundBuffer(&description, buffer.out(), &outer), DSERR_NOAGGREGATION);
  // The same description succeeds once the pointers are right, which shows that the refusals above
  // came from the arguments and not from its contents.
  EXPECT_EQ(device_->CreateSoundBuffer(&description, buffer.out(), nullptr), DS_OK);
}

TEST_F(ManualLayer, ThePrimaryOnlyTakesAFormatAndSecondariesTakeNone) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  LPVOID region1 = nullptr;
  DWORD bytes1 = 0;
  DWORD cursor = 0;
  EXPECT_EQ(primary_->Lock(0, 4, &region1, &bytes1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(primary_->Play(0, 0, DSBPLAY_LOOPING), DSERR_INVALIDCALL);
  EXPECT_EQ(primary_->GetCurrentPosition(nullptr, &cursor), DSERR_INVALIDCALL);
  // The error differs from the calls above on purpose: SetFormat is a valid call on the primary,
  // so it is the null argument that is refused, not the call.
  EXPECT_EQ(primary_->SetFormat(nullptr), DSERR_INVALIDPARAM);
  WAVEFORMATEX format = Pcm(2, 16, 44100);
  Ref<IDirectSoundBuffer> buffer = Buffer(format, 64);
  EXPECT_EQ(buffer->SetFormat(&format), DSERR_INVALIDCALL);
}

TEST_F(ManualLayer, NewBufferIsStoppedAtZeroAndHoldsSilence) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  struct Case {
    WAVEFORMATEX format;
    uint8_t silence;
  };
  // Silence depends on the depth. 8-bit PCM is unsigned with its midpoint at 0x80, while wider PCM
  // is signed around 0, so an 8-bit ring cleared to zero would sit at the lowest level instead of
  // at rest.
  for (const Case& c :
       {Case{Pcm(1, 8, 8000), 0x80}, Case{Pcm(2, 16, 44100), 0}, Case{Pcm(2, 24, 48000), 0}}) {
    SCOPED_TRACE(c.format.wBitsPerSample);
    // 1001 bytes is no whole number of frames for the wider formats: with 4-byte frames it is 250
    // frames and one byte. Creation must accept the size, and the fill must reach the last byte.
    Ref<IDirectSoundBuffer> buffer = Buffer(c.format, 1001);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(dsound_manual::RingContents(buffer.get()), std::vector<uint8_t>(1001, c.silence));
    EXPECT_FALSE(dsound_manual::IsPlaying(buffer.get()));
    // Both start at 1 so that the zeros below have to come from the call.
    DWORD play = 1;
    DWORD write = 1;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    // The output plays silence of its format while nothing plays.
    EXPECT_EQ(dsound_manual::Advance(16), std::vector<uint8_t>(16, c.silence));
    // The 16 bytes above were the output's own silence; a stopped buffer gives none of its ring,
    // so its cursor has not moved.
    EXPECT_EQ(WriteCursor(buffer.get()), 0u);
  }
}

// --- Lock and Unlock ---

TEST_F(ManualLayer, LockGivesOneRegionOrTwoAcrossTheEnd) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  constexpr DWORD kSize = 1000;
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), kSize);
  struct Case {
    DWORD offset;
    DWORD bytes;
    DWORD bytes1;
    DWORD bytes2;
  };
  // The first region runs to the end of the ring and the second takes the rest from the start.
  // With 995 + 400, 1000 - 995 = 5 bytes go in the first and 395 in the second; 990 + 10 ends
  // exactly at the edge and needs no second region.
  for (const Case& c :
       {Case{0, kSize, kSize, 0}, Case{10, 20, 20, 0}, Case{990, 10, 10, 0}, Case{990, 11, 10, 1},
        Case{995, 400, 5, 395}, Case{1, kSize, 999, 1}, Case{999, kSize, 1, 999}}) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
    LPVOID region1 = nullptr;
    // The second region starts out with junk values, so the test notices if a one-region lock
    // leaves them alone instead of setting them to null and 0.
    LPVOID region2 = reinterpret_cast<LPVOID>(1);
    DWORD bytes1 = 0;
    DWORD bytes2 = 7;
    ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &region1, &bytes1, &region2, &bytes2, 0), DS_OK);
    EXPECT_EQ(bytes1, c.bytes1);
    EXPECT_EQ(bytes2, c.bytes2);
    ASSERT_NE(region1, nullptr);
    if (c.bytes2 == 0) {
      EXPECT_EQ(region2, nullptr);
    } else {
      // The second region is the start of the ring, right after the end of the first.
      EXPECT_EQ(static_cast<uint8_t*>(region1) + c.bytes1 - kSize, static_cast<uint8_t*>(region2));
    }
    EXPECT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), DS_OK);
  }
}

TEST_F(ManualLayer, LockRefusesRangesOutsideTheRing) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 1000);
  struct Case {
    const char* name;
    DWORD offset;
    DWORD bytes;
    bool secondRegion;
  };
  // Valid offsets end at 999, so 1000 is refused even for one byte. The last case needs a byte at
  // 999 and one at 0; without a pointer for the second region the caller could not learn of that
  // byte, and Lock refuses rather than giving a shorter range.
  for (const Case& c : {Case{"offset at the end", 1000, 1, true}, Case{"no bytes", 0, 0, true},
                        Case{"more than the ring", 0, 1001, true},
                        Case{"wrap without a second region", 999, 2, false}}) {
    SCOPED_TRACE(c.name);
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    EXPECT_EQ(
        buffer->Lock(c.offset, c.bytes, &region1, &bytes1, c.secondRegion ? &region2 : nullptr,
                     c.secondRegion ? &bytes2 : nullptr, 0),
        DSERR_INVALIDPARAM);
  }
}

TEST_F(ManualLayer, UnlockCommitsBothRegionsIntoTheRing) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 1000);
  std::vector<uint8_t> expected(1000, 0);
  std::vector<uint8_t> data = PatternBytes(300, 7);
  LPVOID region1 = nullptr;
  LPVOID region2 = nullptr;
  DWORD bytes1 = 0;
  DWORD bytes2 = 0;
  // 800 + 300 passes the end by 100, so the regions hold 200 and 100 bytes. The copies into
  // expected further down spell out that split, while the copies into the regions follow bytes1.
  ASSERT_EQ(buffer->Lock(800, 300, &region1, &bytes1, &region2, &bytes2, 0), DS_OK);
  std::copy(data.begin(), data.begin() + bytes1, static_cast<uint8_t*>(region1));
  std::copy(data.begin() + bytes1, data.end(), static_cast<uint8_t*>(region2));
  // Nothing reaches the ring before Unlock.
  EXPECT_EQ(dsound_manual::RingContents(buffer.get()), expected);
  ASSERT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), DS_OK);
  std::copy(data.begin(), data.begin() + 200, expected.begin() + 800);
  std::copy(data.begin() + 200, data.end(), expected.begin());
  EXPECT_EQ(dsound_manual::RingContents(buffer.get()), expected);

  int elsewhere = 0;
  // Unlock checks what it is handed. The first pointer lies outside the ring, and region1 begins
  // at offset 800, so 201 bytes from it would run one byte past the end.
  EXPECT_EQ(buffer->Unlock(&elsewhere, 4, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Unlock(region1, 201, nullptr, 0), DSERR_INVALIDPARAM);
}

// --- Playing the ring ---

TEST_F(ManualLayer, LoopingPlayRepeatsTheRingByteExactFromThePlayPosition) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  // Not a multiple of the block align: frames straddle the end of the ring.
  constexpr DWORD kSize = 1003;
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), kSize);
  std::vector<uint8_t> ring = PatternBytes(kSize, 3);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  ASSERT_EQ(buffer->SetCurrentPosition(300), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(dsound_manual::IsPlaying(buffer.get()));

  // Drops what was recorded so far, so that Played() holds just the next two steps.
  dsound_manual::ClearPlayed();
  // Two uneven steps make the position carry over from one pull to the next. They add up to 2611
  // bytes, and 300 + 2611 = 2911 leaves the cursor at 2911 - 2 * 1003 = 905.
  dsound_manual::Advance(1500);
  dsound_manual::Advance(1111);
  EXPECT_EQ(dsound_manual::Played(), Looped(ring, 300, 2611));
  EXPECT_EQ(WriteCursor(buffer.get()), (300 + 2611) % kSize);

  // Stopped, the cursor stays and the output plays silence.
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_FALSE(dsound_manual::IsPlaying(buffer.get()));
  EXPECT_EQ(dsound_manual::Advance(50), std::vector<uint8_t>(50, 0));
  EXPECT_EQ(WriteCursor(buffer.get()), (300 + 2611) % kSize);

  // Played again after a move, it starts where it was put.
  ASSERT_EQ(buffer->SetCurrentPosition(1000), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(dsound_manual::Advance(10), Looped(ring, 1000, 10));
  // 1000 + 10 = 1010, less one lap of 1003, is 7.
  EXPECT_EQ(WriteCursor(buffer.get()), 7u);
  // Positions run from 0 to kSize - 1; the size itself is refused, not wrapped to 0.
  EXPECT_EQ(buffer->SetCurrentPosition(kSize), DSERR_INVALIDPARAM);
  EXPECT_EQ(dsound_manual::PlayCalls(buffer.get()), 2);
}

TEST_F(ManualLayer, PlayWithoutLoopingStopsAtTheEndOfTheRing) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(1, 8, 8000), 100);
  std::vector<uint8_t> ring = PatternBytes(100, 5);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  ASSERT_EQ(buffer->SetCurrentPosition(60), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  std::vector<uint8_t> expected(ring.begin() + 60, ring.end());
  // From 60 the ring has 40 bytes left, and the other 30 of the 70 pulled are 8-bit silence. The
  // cursor then reads 0 and not 100, because the end of the ring counts as its start.
  expected.resize(70, 0x80);
  EXPECT_EQ(dsound_manual::Advance(70), expected);
  EXPECT_FALSE(dsound_manual::IsPlaying(buffer.get()));
  EXPECT_EQ(WriteCursor(buffer.get()), 0u);
}

TEST_F(ManualLayer, WritesAheadOfTheWriteCursorArePlayedOnTheNextLap) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 400);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_manual::Advance(100);
  ASSERT_EQ(WriteCursor(buffer.get()), 100u);
  // What the cursor has passed is played again only a lap later.
  std::vector<uint8_t> data = PatternBytes(400, 9);
  // A write of the full 400 bytes at offset 100 puts the first 300 at 100 to 399 and the last 100
  // at 0 to 99. The output goes on from 100, so one lap returns data in its own order.
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 100, data));
  std::vector<uint8_t> played = dsound_manual::Advance(400);
  EXPECT_EQ(played, data);
}

TEST_F(ManualLayer, TheBufferStartedLastIsTheOneThatPlays) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> first = Buffer(Pcm(1, 8, 8000), 64);
  Ref<IDirectSoundBuffer> second = Buffer(Pcm(1, 8, 8000), 64);
  std::vector<uint8_t> ring = PatternBytes(64, 11);
  // Just the second ring gets a pattern. The output must match it exactly, which would fail if the
  // two buffers were mixed.
  ASSERT_NO_FATAL_FAILURE(Write(second.get(), 0, ring));
  ASSERT_EQ(first->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(second->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_FALSE(dsound_manual::IsPlaying(first.get()));
  EXPECT_TRUE(dsound_manual::IsPlaying(second.get()));
  EXPECT_EQ(dsound_manual::Advance(64), ring);
  // The first buffer lost its place before a byte was pulled, so its cursor still stands at the
  // start.
  EXPECT_EQ(WriteCursor(first.get()), 0u);
}

TEST_F(ManualLayer, PlayReopensTheOutputInTheBuffersFormat) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  WAVEFORMATEX device = Pcm(2, 16, 44100);
  ASSERT_EQ(primary_->SetFormat(&device), DS_OK);
  WAVEFORMATEX other = Pcm(1, 8, 8000);
  // Made by hand, since the fixture's Buffer would set the output to this format first and hide
  // the change that Play has to make.
  DSBUFFERDESC description = SecondaryDescription(&other, 64);
  Ref<IDirectSoundBuffer> buffer;
  ASSERT_EQ(device_->CreateSoundBuffer(&description, buffer.out(), nullptr), DS_OK);
  EXPECT_EQ(dsound_manual::OutputFormat().wBitsPerSample, 16);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(dsound_manual::OutputFormat().wBitsPerSample, 8);
  EXPECT_EQ(dsound_manual::OutputFormat().nChannels, 1);
  EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
  EXPECT_EQ(dsound_manual::Advance(8), std::vector<uint8_t>(8, 0x80));
}

TEST_F(ManualLayer, PlayPositionCountsEveryLapAndCarriesTheOutputsLatency) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 1000);
  // The reported latency is the smaller of the output's latency and the bytes taken so far: after
  // 500 bytes it is 500, and after 2600 it is the full 700.
  dsound_manual::SetLatency(700);
  uint64_t taken = 1;
  DWORD latency = 1;
  // Not playing: nothing of it is on its way out.
  ASSERT_EQ(buffer->GetPlayPosition64(&taken, &latency), DS_OK);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(latency, 0u);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_manual::Advance(500);
  // No more on its way out than was taken.
  ASSERT_EQ(buffer->GetPlayPosition64(&taken, &latency), DS_OK);
  EXPECT_EQ(taken, 500u);
  EXPECT_EQ(latency, 500u);
  dsound_manual::Advance(2100);
  // The latency pointer may be null, but the position pointer may not, as the refusal below shows.
  ASSERT_EQ(buffer->GetPlayPosition64(&taken, nullptr), DS_OK);
  ASSERT_EQ(buffer->GetPlayPosition64(&taken, &latency), DS_OK);
  EXPECT_EQ(taken, 2600u);
  EXPECT_EQ(latency, 700u);
  // The 64-bit position does not wrap, while the cursor does: 2600 bytes in a ring of 1000 put it
  // at 600.
  EXPECT_EQ(WriteCursor(buffer.get()), 600u);
  EXPECT_EQ(buffer->GetPlayPosition64(nullptr, &latency), DSERR_INVALIDPARAM);
  EXPECT_EQ(primary_->GetPlayPosition64(&taken, &latency), DSERR_INVALIDCALL);
}

// Unlock hands a chunk over in slices; every byte lands, across the end of
// the ring too, while the output plays.
TEST_F(ManualLayer, ChunkLargerThanACommitSliceLandsWhole) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  constexpr DWORD kSize = 2097152;
  constexpr DWORD kChunk = 419430;
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), kSize);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Leaves the cursor 100000 bytes before the end, so the chunk splits into 100000 bytes there and
  // 419430 - 100000 = 319430 bytes from the start.
  dsound_manual::Advance(kSize - 100000);
  std::vector<uint8_t> chunk = PatternBytes(kChunk, 13);
  const DWORD at = WriteCursor(buffer.get());
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), at, chunk));
  EXPECT_EQ(dsound_manual::Advance(kChunk), chunk);
}

// --- Lifetime ---

TEST_F(ManualLayer, ReleasingAPlayingBufferSilencesItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  // Counted after the device is open, so the checks rest on the difference and not on how many
  // buffers already exist.
  int before = dsound_manual::LiveBuffers();
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 256);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, PatternBytes(256, 2)));
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(dsound_manual::LiveBuffers(), before + 1);
  // Kept to ask IsPlaying about the old address. After reset() the object is gone, and no method
  // may be called through this pointer.
  IDirectSoundBuffer* gone = buffer.get();
  buffer.reset();
  EXPECT_EQ(dsound_manual::LiveBuffers(), before);
  EXPECT_FALSE(dsound_manual::IsPlaying(gone));
  EXPECT_EQ(dsound_manual::Advance(256), std::vector<uint8_t>(256, 0));
}

TEST_F(ManualLayer, ReferencesAreCounted) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 256);
  int live = dsound_manual::LiveBuffers();
  // AddRef and Release return the new count; the Ref holds the first reference, so they give 2 and
  // then 1. Each AddRef needs its Release here, because the Ref gives back just its own. The
  // device also counts 2 below, so the primary and the buffer add nothing to its count.
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(dsound_manual::LiveBuffers(), live);
  EXPECT_EQ(device_->AddRef(), 2u);
  EXPECT_EQ(device_->Release(), 1u);
}

TEST_F(ManualLayer, BuffersPlayOnAfterTheDeviceIsReleased) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 256);
  std::vector<uint8_t> ring = PatternBytes(256, 4);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The device goes before its buffers on purpose: a playing buffer must keep the output running
  // by itself. The output closes when that last buffer is released.
  device_.reset();
  primary_.reset();
  EXPECT_EQ(dsound_manual::Advance(300), Looped(ring, 0, 300));
  buffer.reset();
  EXPECT_FALSE(dsound_manual::OutputOpen());
}

// --- A lost output ---

TEST_F(ManualLayer, LostOutputFailsLockUntilRestoreAndPlayingGoesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 1000);
  std::vector<uint8_t> ring = PatternBytes(1000, 8);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  // Not lost: Restore has nothing to do.
  EXPECT_EQ(buffer->Restore(), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_manual::Advance(100);

  // Selects an output that stops pulling once it is lost, so the cursor stays at 100 and the sound
  // resumes there. The next test keeps the default, where the cursor moves on.
  dsound_manual::SetPulledWhileLost(false);
  dsound_manual::LoseDevice();
  LPVOID region1 = nullptr;
  DWORD bytes1 = 0;
  EXPECT_EQ(buffer->Lock(0, 10, &region1, &bytes1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  // Asked twice because a real loss lasts: a failed Lock does not clear it, and it takes a Restore
  // to do so.
  EXPECT_EQ(buffer->Lock(0, 10, &region1, &bytes1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  // A device that has gone takes nothing from the ring.
  EXPECT_EQ(dsound_manual::Advance(20), std::vector<uint8_t>(20, 0));
  EXPECT_EQ(WriteCursor(buffer.get()), 100u);

  EXPECT_EQ(buffer->Restore(), DS_OK);
  // The earlier Restore, made before the loss, counts as well.
  EXPECT_EQ(dsound_manual::RestoreCalls(buffer.get()), 2);
  EXPECT_EQ(buffer->Lock(0, 10, &region1, &bytes1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(buffer->Unlock(region1, bytes1, nullptr, 0), DS_OK);
  EXPECT_TRUE(dsound_manual::IsPlaying(buffer.get()));
  // The ring outlives the loss, so the program need not write its sound again after Restore.
  EXPECT_EQ(dsound_manual::RingContents(buffer.get()), ring);
  EXPECT_EQ(dsound_manual::Advance(50), Looped(ring, 100, 50));
}

// As SDL's output does, a lost one goes on taking bytes that no one hears.
TEST_F(ManualLayer, LostOutputIsStillPulledButNothingIsHeard) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 1000);
  std::vector<uint8_t> ring = PatternBytes(1000, 8);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_manual::Advance(100);
  dsound_manual::LoseDevice();
  DWORD status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  // A loss adds a flag and leaves the other two set: the buffer still counts as playing, so the
  // playing flag alone does not tell whether anything is heard.
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING | DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(dsound_manual::Advance(300), std::vector<uint8_t>(300, 0));
  // The 300 bytes pulled while lost are used up: 100 + 300 = 400. Sound returns from 400 after
  // Restore, and the part between is skipped, not delayed.
  EXPECT_EQ(WriteCursor(buffer.get()), 400u);
  ASSERT_EQ(buffer->Restore(), DS_OK);
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(dsound_manual::Advance(50), Looped(ring, 400, 50));
}

// A device that stays away fails every Restore until it is back.
TEST_F(ManualLayer, RestoreFailsWhileTheDeviceStaysAway) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 1000);
  std::vector<uint8_t> ring = PatternBytes(1000, 3);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_manual::LoseDevice();
  // With no device to open, Restore cannot bring the output back; LoseDevice alone would let the
  // first attempt succeed.
  dsound_manual::SetNoDevice(true);
  LPVOID region1 = nullptr;
  DWORD bytes1 = 0;
  // Several rounds show that a failed Restore changes nothing: the buffer stays lost, keeps its
  // position and can be restored later.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(buffer->Restore(), DSERR_NODRIVER);
    EXPECT_EQ(buffer->Lock(0, 10, &region1, &bytes1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    // Nothing is open that could pull.
    EXPECT_FALSE(dsound_manual::OutputOpen());
    EXPECT_EQ(dsound_manual::Advance(20), std::vector<uint8_t>(20, 0));
  }
  EXPECT_EQ(WriteCursor(buffer.get()), 0u);
  dsound_manual::SetNoDevice(false);
  ASSERT_EQ(buffer->Restore(), DS_OK);
  // Playing survives the failed attempts too, so the sound starts again without another Play.
  EXPECT_TRUE(dsound_manual::IsPlaying(buffer.get()));
  EXPECT_EQ(dsound_manual::Advance(30), Looped(ring, 0, 30));
}

// A device's refusal of a format reaches the program where it asked for it.
TEST_F(ManualLayer, RefusedOpenFailsSetFormatAndPlay) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  WAVEFORMATEX format = Pcm(1, 16, 22050);
  // This format is new to the device, so SetFormat has to open the output to try it, and that open
  // is the one that fails. The second call gets through because the fault is spent.
  dsound_manual::FailNextOpen(DSERR_BADFORMAT);
  EXPECT_EQ(primary_->SetFormat(&format), DSERR_BADFORMAT);
  EXPECT_EQ(primary_->SetFormat(&format), DS_OK);

  // Another new format, not set on the primary, so that Play is the first call to open the device
  // with it.
  WAVEFORMATEX other = Pcm(2, 8, 11025);
  DSBUFFERDESC description = SecondaryDescription(&other, 64);
  Ref<IDirectSoundBuffer> buffer;
  ASSERT_EQ(device_->CreateSoundBuffer(&description, buffer.out(), nullptr), DS_OK);
  dsound_manual::FailNextOpen(DSERR_BADFORMAT);
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BADFORMAT);
  // A Play that could not open the output must not leave the buffer marked as playing, and a later
  // Play may simply try again.
  EXPECT_FALSE(dsound_manual::IsPlaying(buffer.get()));
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(dsound_manual::IsPlaying(buffer.get()));
}

// The output is open only while a buffer plays.
TEST_F(ManualLayer, OutputIsClosedAtRestAndOpenedByPlay) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  EXPECT_FALSE(dsound_manual::OutputOpen());
  WAVEFORMATEX format = Pcm(2, 16, 44100);
  Ref<IDirectSoundBuffer> buffer = Buffer(format, 1000);
  // A format the device has taken before is not asked for again.
  EXPECT_EQ(dsound_manual::OpenCalls(), 1);
  EXPECT_FALSE(dsound_manual::OutputOpen());
  std::vector<uint8_t> ring = PatternBytes(1000, 5);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));

  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(dsound_manual::OutputOpen());
  EXPECT_EQ(dsound_manual::Advance(300), Looped(ring, 0, 300));
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_FALSE(dsound_manual::OutputOpen());
  EXPECT_EQ(dsound_manual::Advance(10), std::vector<uint8_t>(10, 0));

  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(dsound_manual::OutputOpen());
  // One open came from DirectSoundCreate8 and one from each of the two Plays; Stop closed the
  // output between them.
  EXPECT_EQ(dsound_manual::OpenCalls(), 3);
  // Closing the output does not move the ring's position, so the second Play goes on from 300.
  EXPECT_EQ(dsound_manual::Advance(100), Looped(ring, 300, 100));
  // A stop of a buffer that is not the one playing changes nothing.
  Ref<IDirectSoundBuffer> other = Buffer(format, 64);
  ASSERT_EQ(other->Stop(), DS_OK);
  EXPECT_TRUE(dsound_manual::OutputOpen());
  // Releasing the playing buffer closes the output just as Stop does, although other still exists.
  buffer.reset();
  EXPECT_FALSE(dsound_manual::OutputOpen());

  // A new format is tried on the device at once, and the device closed again.
  WAVEFORMATEX mono = Pcm(1, 8, 8000);
  EXPECT_EQ(primary_->SetFormat(&mono), DS_OK);
  EXPECT_EQ(dsound_manual::OpenCalls(), 4);
  EXPECT_FALSE(dsound_manual::OutputOpen());
  // No device at rest: only the next open notices.
  dsound_manual::SetNoDevice(true);
  // The buffer was made while the device was there, and success then promises nothing for later:
  // Play opens the output afresh and has to be ready for this error.
  EXPECT_EQ(other->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER);
  EXPECT_FALSE(dsound_manual::IsPlaying(other.get()));
}

// Does not use the fixture, which would fix the backend to "manual" before the body could choose
// another. The unknown name sits in its own scope, so that setting ends before the second one
// begins.
TEST(LayerBackend, ChosenByNameAndAnUnknownNameIsNoDriver) {
  Ref<IDirectSound8> device;
  {
    ScopedEnv backend("MIRVO_AUDIO_BACKEND", "no-such-backend");
    EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DSERR_NODRIVER);
    EXPECT_FALSE(device);
  }
  ScopedEnv backend("MIRVO_AUDIO_BACKEND", "manual");
  // Clears the count of opens that earlier tests may have left, so the 1 below belongs to this
  // creation.
  dsound_manual::ResetManualOutput();
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
  EXPECT_EQ(dsound_manual::OpenCalls(), 1);
}

TEST_F(ManualLayer, PlayOnALostOutputIsHeardAfterRestore) {
  ASSERT_NO_FATAL_FAILURE(OpenDevice());
  Ref<IDirectSoundBuffer> buffer = Buffer(Pcm(2, 16, 44100), 500);
  std::vector<uint8_t> ring = PatternBytes(500, 10);
  ASSERT_NO_FATAL_FAILURE(Write(buffer.get(), 0, ring));
  // Lost while it played, then stopped: the loss stays until Restore.
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_manual::LoseDevice();
  ASSERT_EQ(buffer->Stop(), DS_OK);
  // The error does not mean that nothing happened: the request to play is kept, and the Restore
  // below starts the sound with no further Play. A caller that no longer wants it has to call
  // Stop.
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  EXPECT_EQ(dsound_manual::Advance(10), std::vector<uint8_t>(10, 0));
  ASSERT_EQ(buffer->Restore(), DS_OK);
  // 600 bytes are one lap of 500 and 100 more. They begin at 0, so the 10 silent bytes above took
  // nothing from the ring.
  EXPECT_EQ(dsound_manual::Advance(600), Looped(ring, 0, 600));
}

}  // namespace
