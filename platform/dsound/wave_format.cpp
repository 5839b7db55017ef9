#include "platform/dsound/wave_format.h"

#include <cstring>

namespace dsound {

namespace {

// Ours alone: no published format uses it. Data2 and Data3 vary per reading.
constexpr uint32_t kReadingData1 = 0x4D52564F;
constexpr uint8_t kReadingData4[8] = {0x9B, 0x41, 0x52, 0x41, 0x57, 0x53, 0x4E, 0x44};

std::optional<SampleLayout> ReadingOfExtension(const WAVEFORMATEX& format) {
  // Must precede the cast: only a record that declares this much extra data has the extensible
  // fields behind it. The caller has to pass the whole record, not a WAVEFORMATEX copied out of
  // it.
  if (format.cbSize < kExtensibleSize) return std::nullopt;
  const auto& extensible = static_cast<const WAVEFORMATEXTENSIBLE&>(format);
  const GUID& sub = extensible.SubFormat;
  if (sub.Data1 != kReadingData1 || std::memcmp(sub.Data4, kReadingData4, 8) != 0) {
    return std::nullopt;
  }
  // Samples padded inside a larger container, such as 20 valid bits in 24, are refused.
  if (extensible.wValidBitsPerSample != format.wBitsPerSample) return std::nullopt;
  // Data3 holds the byte order, 0 for little-endian and 1 for big-endian; other values name no
  // reading.
  if (sub.Data3 > 1) return std::nullopt;
  const ByteOrder order = sub.Data3 == 0 ? ByteOrder::kLittle : ByteOrder::kBig;
  for (const EncodingRow& row : kEncodings) {
    // Code 0 marks an encoding the extension cannot name, so a zero Data2 matches no row.
    if (row.code != 0 && row.code == sub.Data2) {
      return ResolveLayout(row.encoding, format.wBitsPerSample, order);
    }
  }
  return std::nullopt;
}

// The reading the record names, if it names a valid one.
std::optional<SampleLayout> ReadingOf(const WAVEFORMATEX& format) {
  const int bits = format.wBitsPerSample;
  std::optional<SampleLayout> layout;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    layout = ReadingOfExtension(format);
  } else {
    // A tag names the first encoding that WAV files store under it: pcm's
    // is the program's own reading.
    for (const EncodingRow& row : kEncodings) {
      if (row.waveTag == format.wFormatTag) {
        layout = ResolveLayout(row.encoding, bits, ByteOrder::kLittle);
        break;
      }
    }
  }
  // Both branches resolve the layout from the record's bit count unchecked, so impossible widths
  // are turned away here.
  if (!layout || !IsValidEncoding(layout->encoding, layout->bits)) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<FrameFormat> ReadPlayableFormat(const WAVEFORMATEX& format) {
  const std::optional<SampleLayout> layout = ReadingOf(format);
  if (!layout) return std::nullopt;
  if (format.nChannels < kFewestPlayableChannels || format.nChannels > kMostPlayableChannels) {
    return std::nullopt;
  }
  FrameFormat frame{format.nChannels, format.nSamplesPerSec, *layout};
  if (format.nBlockAlign != frame.blockAlign()) return std::nullopt;
  if (format.nSamplesPerSec < static_cast<DWORD>(kLowestPlayableRate) ||
      format.nSamplesPerSec > static_cast<DWORD>(kHighestPlayableRate)) {
    return std::nullopt;
  }
  if (static_cast<uint64_t>(format.nAvgBytesPerSec) !=
      static_cast<uint64_t>(format.nBlockAlign) * format.nSamplesPerSec) {
    return std::nullopt;
  }
  return frame;
}

bool IsPlayableFormat(const WAVEFORMATEX& format) {
  return ReadPlayableFormat(format).has_value();
}

// The inverse of ReadingOfExtension: Data2 carries the encoding's code, Data3 the order, and the
// other two fields mark the GUID as ours.
GUID ReadingSubFormat(SampleEncoding encoding, ByteOrder order) {
  GUID guid{};
  guid.Data1 = kReadingData1;
  guid.Data2 = EncodingRowOf(encoding).code;
  guid.Data3 = order == ByteOrder::kLittle ? 0 : 1;
  std::memcpy(guid.Data4, kReadingData4, 8);
  return guid;
}

// Checks nothing: channels, rate and layout are taken as given, and the block size is cut to 16
// bits. With a plain tag, cbSize and the extensible fields stay zero.
WAVEFORMATEXTENSIBLE MakeWaveFormat(WORD channels, DWORD samplesPerSec,
                                    const SampleLayout& layout) {
  WAVEFORMATEXTENSIBLE record{};
  record.nChannels = channels;
  record.nSamplesPerSec = samplesPerSec;
  record.wBitsPerSample = static_cast<WORD>(layout.bits);
  record.nBlockAlign = static_cast<WORD>(channels * layout.bytes());
  record.nAvgBytesPerSec = static_cast<DWORD>(record.nBlockAlign) * samplesPerSec;
  // A layout that WAV files store as it is has its plain tag; any other is
  // named by our own extension.
  if (layout == WaveStoredLayout(layout)) {
    record.wFormatTag = WaveFormatTag(layout);
  } else {
    record.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.cbSize = kExtensibleSize;
    record.wValidBitsPerSample = record.wBitsPerSample;
    // ReadingOf takes every plain tag as little-endian, so a big-endian order survives only in
    // this GUID.
    record.SubFormat = ReadingSubFormat(layout.encoding, layout.order);
  }
  return record;
}

// Always gives an answer, even for a record ReadingOf refuses: then its bit count is read as the
// program's own pcm. That fallback skips the validity check, so a result here does not mean the
// format is playable.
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
  // Two channels of 2 bytes make 4, and 4 times 44,100 makes 176,400; a change to any field above
  // must be carried into both.
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 176400;
  return format;
}

}  // namespace dsound
