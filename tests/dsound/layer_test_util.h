#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/sample_encoding.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/wave_format.h"

namespace layer_test {

// --- What the output should receive, worked out from the formats themselves ---

// G.711 mu-law: the code is stored inverted; sign, 3-bit exponent, 4-bit
// mantissa; the 14-bit magnitude is (2m + 33) * 2^e - 33, here on the 16-bit
// scale (times 4). A set sign bit is negative.
inline int MuLawValue(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int e = (u >> 4) & 7;
  const int m = u & 15;
  const int magnitude = 4 * ((2 * m + 33) * (1 << e) - 33);
  return (u & 0x80) != 0 ? -magnitude : magnitude;
}

// G.711 A-law: the even bits are stored inverted; the 13-bit magnitude is
// 2m + 1 in the first segment and (2m + 33) * 2^(e-1) above it, here on the
// 16-bit scale (times 8). A set sign bit is positive.
inline int ALawValue(uint8_t code) {
  const int a = code ^ 0x55;
  const int e = (a >> 4) & 7;
  const int m = a & 15;
  const int magnitude = 8 * (e == 0 ? 2 * m + 1 : (2 * m + 33) * (1 << (e - 1)));
  return (a & 0x80) != 0 ? magnitude : -magnitude;
}

// A 64-bit float's bytes (little-endian) and the 32-bit float it rounds to,
// as bit patterns: IEEE 754 binary64 to binary32, to nearest.
struct FloatPair {
  uint64_t wide;
  uint32_t narrow;
};
inline constexpr FloatPair kFloatPairs[] = {
    {0x3FF0000000000000u, 0x3F800000u},  // 1
    {0xBFE0000000000000u, 0xBF000000u},  // -0.5
    {0x3FD5555555555555u, 0x3EAAAAABu},  // 1/3, rounded up
    {0x0000000000000000u, 0x00000000u},  // 0
    {0x8000000000000000u, 0x80000000u},  // -0
    {0x3810000000000000u, 0x00800000u},  // 2^-126, the least normal float
    {0x36A0000000000000u, 0x00000001u},  // 2^-149, the least float
    {0x7FF0000000000000u, 0x7F800000u},  // infinity
    {0x7E37E43C8800759Cu, 0x7F800000u},  // 1e300: beyond the float range
    {0xFE37E43C8800759Cu, 0xFF800000u},  // -1e300
    {0x7FF8000000000000u, 0x7FC00000u},  // quiet NaN
};

inline uint64_t LoadBytes(const uint8_t* at, int bytes, ByteOrder order) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value = value << 8 | (order == ByteOrder::kLittle ? at[bytes - 1 - i] : at[i]);
  }
  return value;
}

inline void StoreBytes(uint64_t value, int bytes, ByteOrder order, std::vector<uint8_t>* out) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (order == ByteOrder::kLittle ? i : bytes - 1 - i);
    out->push_back(static_cast<uint8_t>(value >> shift));
  }
}

// What an output that takes what SDL takes is opened in for `layout`.
inline SampleLayout SdlDeviceLayout(const SampleLayout& layout) {
  switch (layout.encoding) {
    case SampleEncoding::kMuLaw:
    case SampleEncoding::kALaw:
      return {SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    case SampleEncoding::kFloat:
      return {SampleEncoding::kFloat, 32, layout.order};
    default:
      if (layout.bits == 24 || layout.bits == 32) {
        return {SampleEncoding::kSigned, 32, layout.order};
      }
      return layout;
  }
}

// The bytes such an output receives for whole samples `in` of `layout`.
// 64-bit floats must be ones of kFloatPairs.
inline std::vector<uint8_t> SdlDeviceBytes(const std::vector<uint8_t>& in,
                                           const SampleLayout& layout) {
  const SampleLayout to = SdlDeviceLayout(layout);
  const int bytes = layout.bytes();
  std::vector<uint8_t> out;
  for (std::size_t at = 0; at + static_cast<std::size_t>(bytes) <= in.size();
       at += static_cast<std::size_t>(bytes)) {
    const uint64_t raw = LoadBytes(in.data() + at, bytes, layout.order);
    uint64_t value = raw;
    switch (layout.encoding) {
      case SampleEncoding::kMuLaw:
        value = static_cast<uint16_t>(MuLawValue(static_cast<uint8_t>(raw)));
        break;
      case SampleEncoding::kALaw:
        value = static_cast<uint16_t>(ALawValue(static_cast<uint8_t>(raw)));
        break;
      case SampleEncoding::kFloat:
        if (bytes == 8) {
          value = 0xDEADBEEF;  // not one of the pairs
          for (const FloatPair& pair : kFloatPairs) {
            if (pair.wide == raw) value = pair.narrow;
          }
        }
        break;
      default:
        // Unsigned becomes signed by its sign bit; a 24-bit sample is the
        // top three bytes of a 32-bit one.
        if (layout.encoding != to.encoding) value ^= uint64_t{1} << (layout.bits - 1);
        value <<= 8 * (to.bytes() - bytes);
        break;
    }
    StoreBytes(value, to.bytes(), to.order, &out);
  }
  return out;
}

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
