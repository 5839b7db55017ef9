#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/sample_encoding.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/wave_format.h"

namespace layer_test {

// A PCM format whose block align and byte rate agree with the rest.
inline WAVEFORMATEX Pcm(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.wBitsPerSample = bits;
  format.nSamplesPerSec = rate;
  format.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  return format;
}

// The layer's form of a PCM format, as a backend is opened in it.
inline dsound::FrameFormat Frame(WORD channels, WORD bits, DWORD rate) {
  return {channels, rate, ResolveLayout(SampleEncoding::kPcm, bits, ByteOrder::kLittle)};
}

// The record of any reading, as the sound system makes it.
inline WAVEFORMATEXTENSIBLE Reading(WORD channels, DWORD rate, SampleEncoding encoding, int bits,
                                    ByteOrder order) {
  return dsound::MakeWaveFormat(channels, rate, ResolveLayout(encoding, bits, order));
}

inline DSBUFFERDESC PrimaryDescription() {
  DSBUFFERDESC description{};
  description.dwSize = kDSBufferDescSize;
  description.dwFlags = DSBCAPS_PRIMARYBUFFER;
  return description;
}

// What the program asks for: the three controls and global focus.
inline DSBUFFERDESC SecondaryDescription(WAVEFORMATEX* format, DWORD bytes) {
  DSBUFFERDESC description{};
  description.dwSize = kDSBufferDescSize;
  description.dwFlags = 0x80E0;
  description.dwBufferBytes = bytes;
  description.lpwfxFormat = format;
  return description;
}

// Writes bytes into the ring at offset through Lock and Unlock.
inline void Write(IDirectSoundBuffer* buffer, DWORD offset, const std::vector<uint8_t>& bytes) {
  LPVOID region1 = nullptr;
  LPVOID region2 = nullptr;
  DWORD bytes1 = 0;
  DWORD bytes2 = 0;
  ASSERT_EQ(buffer->Lock(offset, static_cast<DWORD>(bytes.size()), &region1, &bytes1, &region2,
                         &bytes2, 0),
            DS_OK);
  ASSERT_EQ(bytes1 + bytes2, bytes.size());
  std::copy(bytes.begin(), bytes.begin() + bytes1, static_cast<uint8_t*>(region1));
  std::copy(bytes.begin() + bytes1, bytes.end(), static_cast<uint8_t*>(region2));
  ASSERT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), DS_OK);
}

// Holds one reference and gives it up at the end of the scope.
template <typename Interface>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}

  Interface** out() {
    reset();
    return &p_;
  }
  Interface* get() const { return p_; }
  Interface* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  Interface* p_ = nullptr;
};

}  // namespace layer_test
