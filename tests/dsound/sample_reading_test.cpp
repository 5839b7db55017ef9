// Every reading the layer plays: the record that names it, what the output
// receives for known bytes, and its silence, on the manual output taking
// everything as it is and taking only what SDL takes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/sample_encoding.h"
#include "dsound/layer_test_util.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/manual_output.h"
#include "platform/dsound/wave_format.h"
#include "support/layer_faults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace {

using layer_test::PrimaryDescription;
using layer_test::Ref;
using layer_test::SdlDeviceBytes;
using layer_test::SdlDeviceLayout;
using layer_test::SecondaryDescription;

// One row of the table the parameterized tests run over. `name` becomes part of the test's name,
// so it must be unique and hold letters, digits or underscores; `silence` is in stored byte order
// and as long as one sample of `layout`.
struct ReadingCase {
  std::string name;
  SampleLayout layout;
  WORD tag;                      // the record's format tag
  std::vector<uint8_t> silence;  // one silent sample
};

void PrintTo(const ReadingCase& c, std::ostream* os) {
  *os << c.name;
}

// Silence is zero for signed and float samples, but the middle of the range for unsigned ones: at
// 24 bits that is 0x800000, stored 00 00 80 little-endian and 80 00 00 big-endian. The G.711 codes
// have their own quiet values, 0xFF and 0xD5. Readings without a plain format tag, such as the
// big-endian ones, use the extensible tag.
std::vector<ReadingCase> ReadingCases() {
  using E = SampleEncoding;
  constexpr ByteOrder kLe = ByteOrder::kLittle;
  constexpr ByteOrder kBe = ByteOrder::kBig;
  constexpr WORD kExt = WAVE_FORMAT_EXTENSIBLE;
  return {
      {"Unsigned8", {E::kUnsigned, 8, kLe}, WAVE_FORMAT_PCM, {0x80}},
      {"Signed8", {E::kSigned, 8, kLe}, kExt, {0}},
      {"Signed16Little", {E::kSigned, 16, kLe}, WAVE_FORMAT_PCM, {0, 0}},
      {"Signed16Big", {E::kSigned, 16, kBe}, kExt, {0, 0}},
      {"Unsigned16Little", {E::kUnsigned, 16, kLe}, kExt, {0x00, 0x80}},
      {"Unsigned16Big", {E::kUnsigned, 16, kBe}, kExt, {0x80, 0x00}},
      {"Signed24Little", {E::kSigned, 24, kLe}, WAVE_FORMAT_PCM, {0, 0, 0}},
      {"Signed24Big", {E::kSigned, 24, kBe}, kExt, {0, 0, 0}},
      {"Unsigned24Little", {E::kUnsigned, 24, kLe}, kExt, {0, 0, 0x80}},
      {"Unsigned24Big", {E::kUnsigned, 24, kBe}, kExt, {0x80, 0, 0}},
      {"Signed32Little", {E::kSigned, 32, kLe}, WAVE_FORMAT_PCM, {0, 0, 0, 0}},
      {"Signed32Big", {E::kSigned, 32, kBe}, kExt, {0, 0, 0, 0}},
      {"Unsigned32Little", {E::kUnsigned, 32, kLe}, kExt, {0, 0, 0, 0x80}},
      {"Unsigned32Big", {E::kUnsigned, 32, kBe}, kExt, {0x80, 0, 0, 0}},
      {"Float32Little", {E::kFloat, 32, kLe}, WAVE_FORMAT_IEEE_FLOAT, {0, 0, 0, 0}},
      {"Float32Big", {E::kFloat, 32, kBe}, kExt, {0, 0, 0, 0}},
      {"Float64Little", {E::kFloat, 64, kLe}, WAVE_FORMAT_IEEE_FLOAT, std::vector<uint8_t>(8, 0)},
      {"Float64Big", {E::kFloat, 64, kBe}, kExt, std::vector<uint8_t>(8, 0)},
      {"MuLaw", {E::kMuLaw, 8, kLe}, WAVE_FORMAT_MULAW, {0xFF}},
      {"ALaw", {E::kALaw, 8, kLe}, WAVE_FORMAT_ALAW, {0xD5}},
  };
}

constexpr WORD kChannels = 2;
constexpr DWORD kRate = 8000;
// Two channels of 600 frames make 1,200 samples a ring: 1,200 bytes at 8 bits, 9,600 at 64.
constexpr std::size_t kFrames = 600;

// Known samples of the layout: pattern bytes, or for 64-bit floats values
// whose rounding is known.
std::vector<uint8_t> KnownSamples(const SampleLayout& layout, std::size_t samples) {
  if (layout.encoding != SampleEncoding::kFloat || layout.bits != 64) {
    return PatternBytes(samples * static_cast<std::size_t>(layout.bytes()), 7);
  }
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto& pairs = layer_test::kFloatPairs;
    layer_test::StoreBytes(pairs[i % std::size(pairs)].wide, 8, layout.order, &bytes);
  }
  return bytes;
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& sample, std::size_t count) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), sample.begin(), sample.end());
  return out;
}

// Sets up the manual output for each reading and holds the device with its buffers. `backend_` is
// constructed ahead of SetUp, so the backend is chosen before DirectSoundCreate8 runs in Open. The
// references are released after TearDown, when the fixture is destroyed, buffers before their
// device because members go in reverse order.
class Readings : public ::testing::TestWithParam<ReadingCase> {
 protected:
  void SetUp() override {
    dsound_manual::ResetManualOutput();
    dsound_manual::ClearFaults();
    record_ = dsound::MakeWaveFormat(kChannels, kRate, GetParam().layout);
  }
  void TearDown() override { dsound_manual::ResetManualOutput(); }

  // A device, its output set to the reading, and a new buffer of `bytes`.
  void Open(std::size_t bytes) {
    // A test may call Open more than once; the old buffers are let go before `device_` receives a
    // new device.
    buffer_.reset();
    primary_.reset();
    ASSERT_EQ(DirectSoundCreate8(nullptr, device_.out(), nullptr), DS_OK);
    ASSERT_EQ(device_->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC primary = PrimaryDescription();
    ASSERT_EQ(device_->CreateSoundBuffer(&primary, primary_.out(), nullptr), DS_OK);
    // `record_` is a whole extensible record even where only its head counts, and its address is
    // passed, so the fields behind the head can be read for the extensible tag.
    ASSERT_EQ(primary_->SetFormat(&record_), DS_OK);
    DSBUFFERDESC secondary = SecondaryDescription(&record_, static_cast<DWORD>(bytes));
    ASSERT_EQ(device_->CreateSoundBuffer(&secondary, buffer_.out(), nullptr), DS_OK);
  }

  // The same, the buffer holding `ring`.
  void Open(const std::vector<uint8_t>& ring) {
    // A failed ASSERT only returns from the function it is in, so callers must check too, or they
    // would go on with an empty `buffer_`.
    ASSERT_NO_FATAL_FAILURE(Open(ring.size()));
    layer_test::Write(buffer_.get(), 0, ring);
  }

  // Plays `bytes` bytes in pulls of 7, which cut samples of every width.
  static std::vector<uint8_t> AdvanceInPieces(std::size_t bytes) {
    std::vector<uint8_t> heard;
    while (heard.size() < bytes) {
      // The min trims the last pull so that the result has exactly `bytes` bytes: 1,200 take 171
      // pulls of 7 and one of 3. Since 7 is odd and no multiple of 3, the cuts move through each
      // position of a 2, 3, 4 or 8 byte sample.
      const std::vector<uint8_t> piece =
          dsound_manual::Advance(std::min<std::size_t>(7, bytes - heard.size()));
      heard.insert(heard.end(), piece.begin(), piece.end());
    }
    return heard;
  }

  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "manual"};
  WAVEFORMATEXTENSIBLE record_{};
  Ref<IDirectSound8> device_;
  Ref<IDirectSoundBuffer> primary_;
  Ref<IDirectSoundBuffer> buffer_;
};

TEST_P(Readings, RecordNamesTheReadingAndTheLayerReadsItBack) {
  const ReadingCase& c = GetParam();
  EXPECT_EQ(record_.wFormatTag, c.tag);
  // 22 is the extension's size: 2 bytes of valid bits, 4 of channel mask and 16 of subformat.
  EXPECT_EQ(record_.cbSize, c.tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0);
  EXPECT_EQ(record_.wBitsPerSample, c.layout.bits);
  // For 24-bit stereo: 2 * 24 / 8 = 6 bytes a frame, and 6 * 8000 = 48,000 bytes a second.
  EXPECT_EQ(record_.nBlockAlign, kChannels * c.layout.bits / 8);
  EXPECT_EQ(record_.nAvgBytesPerSec, record_.nBlockAlign * kRate);
  const std::optional<dsound::FrameFormat> read = dsound::ReadPlayableFormat(record_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->layout, c.layout);
  EXPECT_EQ(read->channels, kChannels);
  EXPECT_EQ(read->samplesPerSec, kRate);
}

// Each change starts from a fresh copy of `record_`, so a refusal has a single cause. Tags other
// than extensible stop half way, as the fields changed after that concern the extension.
TEST_P(Readings, RecordThatDisagreesWithItselfIsRefused) {
  const ReadingCase& c = GetParam();
  WAVEFORMATEXTENSIBLE record = record_;
  record.nBlockAlign = static_cast<WORD>(record.nBlockAlign + 1);
  EXPECT_FALSE(dsound::IsPlayableFormat(record));
  record = record_;
  record.nAvgBytesPerSec += 1;
  EXPECT_FALSE(dsound::IsPlayableFormat(record));
  if (c.tag != WAVE_FORMAT_EXTENSIBLE) return;
  record = record_;
  record.cbSize = 21;  // the extension is not there
  EXPECT_FALSE(dsound::IsPlayableFormat(record));
  record = record_;
  record.wValidBitsPerSample = static_cast<WORD>(record.wBitsPerSample - 1);
  EXPECT_FALSE(dsound::IsPlayableFormat(record));
  record = record_;
  record.SubFormat.Data4[7] ^= 1;  // not one of ours
  EXPECT_FALSE(dsound::IsPlayableFormat(record));
  record = record_;
  record.SubFormat.Data3 = 2;  // no such order
  EXPECT_FALSE(dsound::IsPlayableFormat(record));
}

TEST_P(Readings, OutputTakingEverythingReceivesTheRingsOwnBytes) {
  const std::vector<uint8_t> ring = KnownSamples(GetParam().layout, kFrames * kChannels);
  ASSERT_NO_FATAL_FAILURE(Open(ring));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(dsound_manual::OutputLayout(), GetParam().layout);
  EXPECT_EQ(AdvanceInPieces(ring.size()), ring);
}

TEST_P(Readings, OutputTakingWhatSdlTakesReceivesTheConvertedSamples) {
  const SampleLayout& layout = GetParam().layout;
  dsound_manual::SetTakesLikeSdl(true);
  const std::vector<uint8_t> ring = KnownSamples(layout, kFrames * kChannels);
  ASSERT_NO_FATAL_FAILURE(Open(ring));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(dsound_manual::OutputLayout(), SdlDeviceLayout(layout));
  // Sizes are now in converted bytes: 1,200 mu-law codes become 2,400 bytes, since each expands to
  // 16 bits. The second round shows that conversion carries over the ring's end, where a pull of 7
  // takes 6 bytes from the first round and 1 from the second.
  const std::vector<uint8_t> expected = SdlDeviceBytes(ring, layout);
  // Twice round the ring.
  std::vector<uint8_t> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(AdvanceInPieces(twice.size()), twice);
}

TEST_P(Readings, NewBufferAndTheStretchBehindItsEndHoldTheReadingsSilence) {
  const ReadingCase& c = GetParam();
  for (bool likeSdl : {false, true}) {
    SCOPED_TRACE(likeSdl ? "like SDL" : "as it is");
    // SetUp resets once per test, so the second pass needs its own reset before it chooses how the
    // output takes samples.
    dsound_manual::ResetManualOutput();
    dsound_manual::SetTakesLikeSdl(likeSdl);
    const std::vector<uint8_t> ring = KnownSamples(c.layout, kFrames * kChannels);
    ASSERT_NO_FATAL_FAILURE(Open(ring.size()));
    const std::vector<uint8_t> silent = Repeated(c.silence, kFrames * kChannels);
    EXPECT_EQ(dsound_manual::RingContents(buffer_.get()), silent);

    // Played once without looping: the ring, then the reading's silence.
    layer_test::Write(buffer_.get(), 0, ring);
    ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
    // The output is read for twice the ring's length. For Unsigned8 that is 1,200 ring bytes and
    // then 1,200 of 0x80, so a buffer that looped, or a tail filled with zeros, would fail.
    std::vector<uint8_t> source = ring;
    source.insert(source.end(), silent.begin(), silent.end());
    const std::vector<uint8_t> expected = likeSdl ? SdlDeviceBytes(source, c.layout) : source;
    EXPECT_EQ(AdvanceInPieces(expected.size()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Readings, ::testing::ValuesIn(ReadingCases()),
                         [](const auto& info) { return info.param.name; });

// What exists is all that is taken: the published tags at widths they do
// not have, and pcm's tag at a width it does not have.
TEST(ReadingRecords, CombinationsThatDoNotExistAreRefused) {
  struct Row {
    const char* name;
    WORD tag;
    WORD bits;
  };
  for (const Row& row :
       {Row{"float 16", WAVE_FORMAT_IEEE_FLOAT, 16}, Row{"float 24", WAVE_FORMAT_IEEE_FLOAT, 24},
        Row{"mu-law 16", WAVE_FORMAT_MULAW, 16}, Row{"a-law 16", WAVE_FORMAT_ALAW, 16},
        Row{"pcm 12", WAVE_FORMAT_PCM, 12}, Row{"pcm 64", WAVE_FORMAT_PCM, 64}}) {
    SCOPED_TRACE(row.name);
    WAVEFORMATEX record = layer_test::Pcm(1, row.bits, 8000);
    record.wFormatTag = row.tag;
    EXPECT_FALSE(dsound::IsPlayableFormat(record));
  }
  // The extension at a width its encoding does not have.
  for (SampleEncoding encoding :
       {SampleEncoding::kFloat, SampleEncoding::kMuLaw, SampleEncoding::kSigned}) {
    WAVEFORMATEXTENSIBLE record =
        layer_test::Reading(1, 8000, SampleEncoding::kSigned, 16, ByteOrder::kBig);
    record.SubFormat = dsound::ReadingSubFormat(encoding, ByteOrder::kBig);
    record.wBitsPerSample = record.wValidBitsPerSample =
        encoding == SampleEncoding::kSigned ? 12 : 16;
    // The derived fields are worked out again to agree with the width, leaving the width itself as
    // the reason to refuse: 12 bits give 12 / 8 = 1 byte a frame and 8,000 a second, 16 bits give
    // 2 and 16,000.
    record.nBlockAlign = static_cast<WORD>(record.wBitsPerSample / 8);
    record.nAvgBytesPerSec = record.nBlockAlign * 8000u;
    EXPECT_FALSE(dsound::IsPlayableFormat(record)) << EncodingName(encoding);
  }
}

}  // namespace
