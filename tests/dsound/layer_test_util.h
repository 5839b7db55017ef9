#pragma once

#include <utility>

#include "platform/dsound/direct_sound.h"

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
