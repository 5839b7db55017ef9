#pragma once

// Samples the output does not take as they are, turned into ones it does, on
// the output's own thread. Each reading has one fixed way down: mu-law and
// A-law expand to signed 16-bit in the machine's order, 24-bit samples widen
// to 32-bit ones (the three bytes on top), unsigned wider samples become
// signed, signed ones unsigned where nothing signed of their width is taken,
// 64-bit floats become 32-bit ones, and any of them may swap its byte order. The values stay exact,
// but for 64-bit floats, which round.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/sample_encoding.h"

namespace dsound {

// What the output is to be opened in for samples of `layout`: the layout
// itself when `takes` it, else the first of its ways down that it takes.
// None: the output takes no form of them.
template <typename Takes>
std::optional<SampleLayout> DeviceLayoutFor(const SampleLayout& layout, Takes&& takes);

// The ways down, most faithful first; the layout itself first of all.
struct LayoutChoices {
  std::array<SampleLayout, 8> layouts{};
  int count = 0;
};
LayoutChoices WaysDown(const SampleLayout& layout);

template <typename Takes>
std::optional<SampleLayout> DeviceLayoutFor(const SampleLayout& layout, Takes&& takes) {
  const LayoutChoices choices = WaysDown(layout);
  for (int i = 0; i < choices.count; ++i) {
    if (takes(choices.layouts[static_cast<std::size_t>(i)])) {
      return choices.layouts[static_cast<std::size_t>(i)];
    }
  }
  return std::nullopt;
}

// Turns whole samples of one layout into another of its ways down. Set up
// before the output's thread starts; Convert neither allocates nor locks.
class SampleConverter {
 public:
  void Set(const SampleLayout& from, const SampleLayout& to);
  // Whether the bytes change at all.
  bool converts() const { return !(from_ == to_); }
  const SampleLayout& from() const { return from_; }
  const SampleLayout& to() const { return to_; }

  // `samples` samples from `in` (from().bytes() each) to `out` (to().bytes() each).
  void Convert(const uint8_t* in, uint8_t* out, std::size_t samples) const;

 private:
  SampleLayout from_;
  SampleLayout to_;
  std::array<int16_t, 256> expansion_{};  // G.711 code to linear
};

}  // namespace dsound
