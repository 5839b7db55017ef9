/*
 * Builds the bytes that go before the samples of a dumped wave file, in one of four forms chosen
 * by format tag and size. PCM takes the caller's header as it is or the result of BuildRf64Header.
 * Other tags are assembled here: RIFF and RF64 get different front parts, then PutExtendedChunks
 * adds the chunks they share.
 */
#include "source/dump_header.h"

#include <algorithm>
#include <cstring>

#include "common/sample_encoding.h"
#include "source/le_bytes.h"
#include "source/rf64_header.h"

namespace {

constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// The 16 bytes of the PCM fmt chunk's body in the 44-byte header.
constexpr std::size_t kPcmFormatOffset = 20;
constexpr std::size_t kPcmFormatSize = 16;

// fmt (18 bytes with cbSize 0), fact and the data chunk's id and size, at b.
void PutExtendedChunks(uint8_t* b, const WaveHeader& header, uint16_t formatTag, uint32_t frames,
                       uint32_t dataSize) {
  PutTag(b, "fmt ");
  PutU32(b + 4, 18);
  std::memcpy(b + 8, header.bytes.data() + kPcmFormatOffset, kPcmFormatSize);
  // Must follow the copy above, which brought in the PCM header's own tag; channels, rate and
  // width stay as copied.
  PutU16(b + 8, formatTag);
  PutU16(b + 24, 0);  // cbSize: nothing follows
  b += 26;
  PutTag(b, "fact");
  PutU32(b + 4, 4);
  PutU32(b + 8, frames);
  b += 12;
  PutTag(b, "data");
  PutU32(b + 4, dataSize);
}

}  // namespace

DumpHeader BuildDumpHeader(const WaveHeader& header, uint16_t formatTag, uint64_t dataSize,
                           uint64_t riffSizeLimit) {
  DumpHeader out;
  const bool pcm = formatTag == kWaveTagPcm;
  const std::size_t plainSize = pcm ? DumpHeader::kPlainSize : DumpHeader::kExtendedSize;
  // Everything after the first 8 bytes counts: with a limit of 1000, 964 bytes of PCM (964 + 36)
  // stay RIFF and 965 become RF64.
  const bool rf64 = dataSize + (plainSize - 8) > riffSizeLimit;

  if (pcm) {
    if (rf64) {
      const Rf64Header wide = BuildRf64Header(header, dataSize);
      std::copy(wide.bytes.begin(), wide.bytes.end(), out.bytes.begin());
      out.size = wide.bytes.size();
    } else {
      // dataSize is not written in here, so the header's own size fields must already match it.
      std::copy(header.bytes.begin(), header.bytes.end(), out.bytes.begin());
      out.size = header.bytes.size();
    }
    return out;
  }

  const uint16_t blockAlign = header.BlockAlign();
  const uint64_t frames = blockAlign == 0 ? 0 : dataSize / blockAlign;
  uint8_t* b = out.bytes.data();
  if (!rf64) {
    out.size = DumpHeader::kExtendedSize;
    PutTag(b + 0, "RIFF");
    PutU32(b + 4, static_cast<uint32_t>(out.size - 8 + dataSize));
    PutTag(b + 8, "WAVE");
    PutExtendedChunks(b + 12, header, formatTag, static_cast<uint32_t>(frames),
                      static_cast<uint32_t>(dataSize));
    return out;
  }

  out.size = DumpHeader::kExtendedRf64Size;
  PutTag(b + 0, "RF64");
  PutU32(b + 4, kSizeInDs64);
  PutTag(b + 8, "WAVE");
  uint8_t* ds64 = b + 12;
  PutTag(ds64 + 0, "ds64");
  PutU32(ds64 + 4, 28);
  PutU64(ds64 + 8, out.size - 8 + dataSize);
  PutU64(ds64 + 16, dataSize);
  PutU64(ds64 + 24, frames);
  PutU32(ds64 + 32, 0);  // no table of other chunks' sizes
  // ds64 takes 8 + 28 = 36 bytes; the shared chunks take 26 + 12 + 8 = 46, so 12 + 36 + 46 = 94.
  PutExtendedChunks(ds64 + 36, header, formatTag, kSizeInDs64, kSizeInDs64);
  return out;
}
