#include "platform/dsound/wave_format.h"

namespace dsound {

namespace {

constexpr DWORD kMinRate = 100;
constexpr DWORD kMaxRate = 384000;

}  // namespace

bool IsPlayableFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (format.nChannels < 1 || format.nChannels > 8) return false;
  switch (format.wBitsPerSample) {
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  if (format.nBlockAlign != format.nChannels * (format.wBitsPerSample / 8)) return false;
  if (format.nSamplesPerSec < kMinRate || format.nSamplesPerSec > kMaxRate) return false;
  return static_cast<uint64_t>(format.nAvgBytesPerSec) ==
         static_cast<uint64_t>(format.nBlockAlign) * format.nSamplesPerSec;
}

uint8_t SilenceByte(const WAVEFORMATEX& format) {
  return format.wBitsPerSample == 8 ? 0x80 : 0;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample &&
         a.nSamplesPerSec == b.nSamplesPerSec;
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
