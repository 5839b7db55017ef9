#include "source/rf64_header.h"

#include <cstring>

#include "source/le_bytes.h"

namespace {

// Where the fmt chunk starts in the 44-byte header, and its length with its
// id and size: "fmt ", 16, then the 16 bytes of the format.
constexpr std::size_t kPcmFmtOffset = 12;
constexpr std::size_t kFmtChunkSize = 24;
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;

}  // namespace

Rf64Header BuildRf64Header(const WaveHeader& pcm, uint64_t dataSize) {
  const uint16_t blockAlign = pcm.BlockAlign();
  const uint64_t sampleFrames = blockAlign == 0 ? 0 : dataSize / blockAlign;

  Rf64Header header;
  uint8_t* b = header.bytes.data();
  PutTag(b + 0, "RF64");
  PutU32(b + 4, kSizeInDs64);
  PutTag(b + 8, "WAVE");

  uint8_t* ds64 = b + Rf64Header::kDs64Offset;
  PutTag(ds64 + 0, "ds64");
  PutU32(ds64 + 4, 28);
  // What the RIFF size would say: everything after its own 8 bytes.
  PutU64(ds64 + 8, Rf64Header::kSize - 8 + dataSize);
  PutU64(ds64 + 16, dataSize);
  PutU64(ds64 + 24, sampleFrames);
  PutU32(ds64 + 32, 0);  // no table of other chunks' sizes

  std::memcpy(b + Rf64Header::kFmtOffset, pcm.bytes.data() + kPcmFmtOffset, kFmtChunkSize);
  PutTag(b + 72, "data");
  PutU32(b + 76, kSizeInDs64);
  return header;
}
