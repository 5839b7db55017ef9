// What lies between two sounds and is not sound scores below the bar:
// tables of numbers and sample header tables, which move as smoothly as a
// slow sound in some of their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/region_parts.h"
#include "analysis/sound_scan.h"
#include "support/memory_reader.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"

namespace {

std::vector<uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

void Put32(std::vector<uint8_t>& to, uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Offsets of records of different sizes, one after another, as 32-bit
// numbers: the second byte wraps every few hundred numbers.
std::vector<uint8_t> OffsetTable(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> table;
  for (uint32_t at = 0x30000; table.size() < bytes; at += 1 + random() % 600) Put32(table, at);
  table.resize(bytes);
  return table;
}

// A sound bank's sample headers: a name of 20 bytes, the start, end and
// loop points in samples, the rate, the pitch, its correction, a link and
// a type, 46 bytes a record, each sample starting where the last ended.
std::vector<uint8_t> SampleHeaderTable(std::size_t records, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> table;
  uint32_t start = 0;
  const uint32_t rates[] = {22050, 44100, 32000};
  for (std::size_t i = 0; i < records; ++i) {
    std::string name = "Inst" + std::to_string(i % 40) + " Smp" + std::to_string(i);
    name.resize(20, '\0');
    table.insert(table.end(), name.begin(), name.end());
    const uint32_t length = 2000 + random() % 30000;
    Put32(table, start);
    Put32(table, start + length);
    Put32(table, start + 8);
    Put32(table, start + length - 8);
    Put32(table, rates[i % 3]);
    table.push_back(static_cast<uint8_t>(48 + random() % 36));
    table.push_back(0);
    table.push_back(0);
    table.push_back(0);
    table.push_back(1);
    table.push_back(0);
    start += length + 46;
  }
  return table;
}

// Records of a start, an end, a rate and a name of 16 bytes, as a game's
// table of its effects holds them.
std::vector<uint8_t> EffectTable(std::size_t records) {
  std::vector<uint8_t> table;
  uint32_t start = 0x8000;
  for (std::size_t i = 0; i < records; ++i) {
    const uint32_t length = 4000 + static_cast<uint32_t>(i * 7919 % 20000);
    Put32(table, start);
    Put32(table, start + length);
    Put32(table, i % 2 == 0 ? 11025 : 22050);
    std::string name = "SFX_" + std::to_string(i);
    name.resize(16, '\0');
    table.insert(table.end(), name.begin(), name.end());
    start += length;
  }
  return table;
}

constexpr SampleLayout kS16Le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
constexpr uint64_t kEdge = 1024;

uint64_t Apart(uint64_t a, uint64_t b) {
  return a > b ? a - b : b - a;
}

struct TableCase {
  const char* label;
  std::vector<uint8_t> table;
};

class TableBetweenSounds : public testing::TestWithParam<TableCase> {};

// The sounds are two regions at the bar or above, each within a KiB of its
// edges; nothing over the table reaches the bar.
TEST_P(TableBetweenSounds, IsNoRegionAtTheBar) {
  const std::vector<uint8_t>& table = GetParam().table;
  std::vector<uint8_t> data = RandomBytes(20000, 1);
  const std::vector<uint8_t> first = VoiceS16At8k(12000, 1);
  const std::vector<uint8_t> second = VoiceS16At8k(12000, 2);
  const uint64_t firstAt = data.size();
  data.insert(data.end(), first.begin(), first.end());
  const uint64_t tableAt = data.size();
  data.insert(data.end(), table.begin(), table.end());
  const uint64_t secondAt = data.size();
  data.insert(data.end(), second.begin(), second.end());
  const std::vector<uint8_t> after = RandomBytes(20000, 2);
  data.insert(data.end(), after.begin(), after.end());

  SoundScanRequest request;
  request.length = data.size();
  std::vector<SoundRegion> listed;
  std::string all;
  for (const SoundRegion& r : ScanForSounds(request, MemoryReader(data), std::stop_token{})) {
    if (r.reading.score >= kLikelyAudio) listed.push_back(r);
    all += std::to_string(r.offset) + "+" + std::to_string(r.count) + " " +
           std::to_string(r.reading.score) + "; ";
  }
  ASSERT_EQ(listed.size(), 2u) << "the sounds at " << firstAt << " and " << secondAt
                               << ", the table at " << tableAt << "; regions " << all;
  const uint64_t starts[] = {firstAt, secondAt};
  const uint64_t ends[] = {firstAt + first.size(), secondAt + second.size()};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].reading.layout, kS16Le);
    EXPECT_LE(Apart(listed[i].offset, starts[i]), kEdge);
    EXPECT_LE(Apart(listed[i].offset + listed[i].count, ends[i]), kEdge);
    // Not a byte of the table more than the edges allow.
    const uint64_t lo = std::max(listed[i].offset, tableAt);
    const uint64_t hi = std::min(listed[i].offset + listed[i].count, secondAt);
    EXPECT_LE(hi > lo ? hi - lo : 0, kEdge);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableBetweenSounds,
                         testing::Values(TableCase{"AscendingOffsets", OffsetTable(20000, 3)},
                                         TableCase{"LongAscendingOffsets", OffsetTable(120000, 4)},
                                         TableCase{"SampleHeaders", SampleHeaderTable(400, 5)},
                                         TableCase{"EffectRecords", EffectTable(600)}),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           return info.param.label;
                         });

// 16-bit numbers counting up by a few hundred: their top byte climbs and
// wraps, with no byte above it.
std::vector<uint8_t> WordTable(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> table;
  for (uint32_t v = random() % 65536; table.size() < bytes; v += 1 + random() % 600) {
    table.push_back(static_cast<uint8_t>(v));
    table.push_back(static_cast<uint8_t>(v >> 8));
  }
  table.resize(bytes);
  return table;
}

// Two tables of 16-bit numbers counting by a few hundred, the second from
// a lower number: their top byte steps back once, where the first ends.
std::vector<uint8_t> TwoWordTables() {
  std::mt19937 random(13);
  std::vector<uint8_t> table;
  for (const auto& [first, words] : {std::pair{0x0100u, 180}, std::pair{0x7000u, 600}}) {
    uint32_t v = first;
    for (int i = 0; i < words; ++i, v += 1 + random() % 600) {
      table.push_back(static_cast<uint8_t>(v));
      table.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return table;
}

struct LookCase {
  const char* label;
  std::vector<uint8_t> bytes;
  bool records;
};

class RecordLook : public testing::TestWithParam<LookCase> {};

// A look of 1,536 bytes is records for a table of records or of 16-bit
// counting numbers, and not for sound or random bytes.
TEST_P(RecordLook, TellsRecordsFromSound) {
  const std::vector<uint8_t>& bytes = GetParam().bytes;
  ASSERT_GE(bytes.size(), 1536u);
  EXPECT_EQ(LooksLikeRecords(bytes.data(), 1536, ScanTuning{}), GetParam().records);
}

std::vector<uint8_t> Encoded(const SampleLayout& layout, double level) {
  std::vector<float> v = VoicedSpeech(8000, 130, 1.0, 6);
  std::vector<double> values(v.begin(), v.begin() + 4000);
  for (double& x : values) x *= level;
  return EncodeSamples(values, layout);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, RecordLook,
    testing::Values(LookCase{"EffectRecords", EffectTable(80), true},
                    LookCase{"WordOffsets", WordTable(2000, 11), true},
                    LookCase{"TwoWordTables", TwoWordTables(), true},
                    LookCase{"Voice16", Encoded(kS16Le, 0.6), false},
                    LookCase{"QuietVoice16", Encoded(kS16Le, 0.01), false},
                    LookCase{"Voice8",
                             Encoded(SampleLayout{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle},
                                     0.6),
                             false},
                    LookCase{"Random", RandomBytes(2000, 12), false}),
    [](const testing::TestParamInfo<LookCase>& info) { return info.param.label; });

// A float sound heard on into the level data after it: read as floats,
// tiles are numbers far below any sound's quietest sample, which the
// guesser hears as a quiet passage. The region ends where the sound does.
TEST(FloatSoundBesideTiles, EndsWhereTheSoundDoes) {
  for (const SampleLayout layout : {SampleLayout{SampleEncoding::kFloat, 32, ByteOrder::kLittle},
                                    SampleLayout{SampleEncoding::kFloat, 64, ByteOrder::kBig}}) {
    SCOPED_TRACE(layout.bits);
    std::vector<uint8_t> data(20000, 0);
    std::vector<float> v = VoicedSpeech(8000, 140, 2.0, 4);
    std::vector<double> values(v.begin(), v.begin() + 12000);
    for (double& x : values) x *= 0.6;
    const std::vector<uint8_t> sound = EncodeSamples(values, layout);
    const uint64_t at = data.size();
    data.insert(data.end(), sound.begin(), sound.end());
    const std::vector<uint8_t> tiles = TileMap(60000, 8);
    data.insert(data.end(), tiles.begin(), tiles.end());

    SoundRegion heard;
    heard.offset = at;
    heard.count = (data.size() - at) / static_cast<uint64_t>(layout.bytes()) *
                  static_cast<uint64_t>(layout.bytes());
    heard.reading.layout = layout;
    heard.reading.score = 0.9;
    SoundScanRequest request;
    request.length = data.size();
    const std::vector<SoundRegion> regions =
        WithoutRecordEnds({heard}, MemoryReader(data), request);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].offset, at);
    EXPECT_LE(Apart(regions[0].offset + regions[0].count, at + sound.size()), kEdge);
    EXPECT_GE(regions[0].reading.score, kLikelyAudio);
  }
}

}  // namespace
