#include "platform/dsound/wave_format.h"

#include <cstring>

namespace dsound {

namespace {

constexpr DWORD kMinRate = 100;
constexpr DWORD kMaxRate = 384000;

// Ours alone: no published format uses it. Data2 and Data3 vary per reading.
constexpr uint32_t kReadingData1 = 0x4D52564F;
constexpr uint8_t kReadingData4[8] = {0x9B, 0x41, 0x52, 0x41, 0x57, 0x53, 0x4E, 0x44};

struct EncodingCode {
  SampleEncoding encoding;
  uint16_t code;
};

// Fixed codes, so a record never depends on how the enumeration is numbered.
constexpr EncodingCode kEncodingCodes[] = {
    {SampleEncoding::kSigned, 1}, {SampleEncoding::kUnsigned, 2}, {SampleEncoding::kFloat, 3},
    {SampleEncoding::kALaw, 6},   {SampleEncoding::kMuLaw, 7},
};

std::optional<SampleLayout> ReadingOfExtension(const WAVEFORMATEX& format) {
  if (format.cbSize < kExtensibleSize) return std::nullopt;
  const auto& extensible = static_cast<const WAVEFORMATEXTENSIBLE&>(format);
  const GUID& sub = extensible.SubFormat;
  if (sub.Data1 != kReadingData1 || std::memcmp(sub.Data4, kReadingData4, 8) != 0) {
    return std::nullopt;
  }
  if (extensible.wValidBitsPerSample != format.wBitsPerSample) return std::nullopt;
  if (sub.Data3 > 1) return std::nullopt;
  const ByteOrder order = sub.Data3 == 0 ? ByteOrder::kLittle : ByteOrder::kBig;
  for (const EncodingCode& entry : kEncodingCodes) {
    if (entry.code == sub.Data2) {
      return ResolveLayout(entry.encoding, format.wBitsPerSample, order);
    }
  }
  return std::nullopt;
}

// The reading the record names, if it names a valid one.
std::optional<SampleLayout> ReadingOf(const WAVEFORMATEX& format) {
  const int bits = format.wBitsPerSample;
  std::optional<SampleLayout> layout;
  switch (format.wFormatTag) {
    case WAVE_FORMAT_PCM:
      layout = ResolveLayout(SampleEncoding::kPcm, bits, ByteOrder::kLittle);
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      layout = ResolveLayout(SampleEncoding::kFloat, bits, ByteOrder::kLittle);
      break;
    case WAVE_FORMAT_ALAW:
      layout = ResolveLayout(SampleEncoding::kALaw, bits, ByteOrder::kLittle);
      break;
    case WAVE_FORMAT_MULAW:
      layout = ResolveLayout(SampleEncoding::kMuLaw, bits, ByteOrder::kLittle);
      break;
    case WAVE_FORMAT_EXTENSIBLE:
      layout = ReadingOfExtension(format);
      break;
    default:
      break;
  }
  if (!layout || !IsValidEncoding(layout->encoding, layout->bits)) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<FrameFormat> ReadPlayableFormat(const WAVEFORMATEX& format) {
  const std::optional<SampleLayout> layout = ReadingOf(format);
  if (!layout) return std::nullopt;
  if (format.nChannels < 1 || format.nChannels > 8) return std::nullopt;
  FrameFormat frame{format.nChannels, format.nSamplesPerSec, *layout};
  if (format.nBlockAlign != frame.blockAlign()) return std::nullopt;
  if (format.nSamplesPerSec < kMinRate || format.nSamplesPerSec > kMaxRate) return std::nullopt;
  if (static_cast<uint64_t>(format.nAvgBytesPerSec) !=
      static_cast<uint64_t>(format.nBlockAlign) * format.nSamplesPerSec) {
    return std::nullopt;
  }
  return frame;
}

bool IsPlayableFormat(const WAVEFORMATEX& format) {
  return ReadPlayableFormat(format).has_value();
}

GUID ReadingSubFormat(SampleEncoding encoding, ByteOrder order) {
  GUID guid{};
  guid.Data1 = kReadingData1;
  for (const EncodingCode& entry : kEncodingCodes) {
    if (entry.encoding == encoding) guid.Data2 = entry.code;
  }
  guid.Data3 = order == ByteOrder::kLittle ? 0 : 1;
  std::memcpy(guid.Data4, kReadingData4, 8);
  return guid;
}

WAVEFORMATEXTENSIBLE MakeWaveFormat(WORD channels, DWORD samplesPerSec,
                                    const SampleLayout& layout) {
  WAVEFORMATEXTENSIBLE record{};
  record.nChannels = channels;
  record.nSamplesPerSec = samplesPerSec;
  record.wBitsPerSample = static_cast<WORD>(layout.bits);
  record.nBlockAlign = static_cast<WORD>(channels * layout.bytes());
  record.nAvgBytesPerSec = static_cast<DWORD>(record.nBlockAlign) * samplesPerSec;
  const bool little = layout.order == ByteOrder::kLittle;
  if (layout == ResolveLayout(SampleEncoding::kPcm, layout.bits, ByteOrder::kLittle)) {
    record.wFormatTag = WAVE_FORMAT_PCM;
  } else if (layout.encoding == SampleEncoding::kFloat && little) {
    record.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  } else if (layout.encoding == SampleEncoding::kALaw) {
    record.wFormatTag = WAVE_FORMAT_ALAW;
  } else if (layout.encoding == SampleEncoding::kMuLaw) {
    record.wFormatTag = WAVE_FORMAT_MULAW;
  } else {
    record.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.cbSize = kExtensibleSize;
    record.wValidBitsPerSample = record.wBitsPerSample;
    record.SubFormat = ReadingSubFormat(layout.encoding, layout.order);
  }
  return record;
}

SampleLayout LayoutOfFormat(const WAVEFORMATEX& format) {
  if (const std::optional<SampleLayout> layout = ReadingOf(format)) return *layout;
  return ResolveLayout(SampleEncoding::kPcm, format.wBitsPerSample, ByteOrder::kLittle);
}

WAVEFORMATEX DefaultOutputFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.wBitsPerSample = 16;
  format.nSamplesPerSec = 44100;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 176400;
  return format;
}

}  // namespace dsound
