/*
 * Lists the layouts a sample may be turned into, then does the turning. WaysDown ranks the
 * candidates and an output picks one of them; Set stores that pair, and Convert then rewrites
 * samples from one to the other. Convert relies on the pair coming from such a list and checks
 * nothing itself, so a new way down needs a matching branch there.
 */
#include "platform/dsound/sample_conversion.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace dsound {

namespace {

constexpr ByteOrder kMachineOrder =
    std::endian::native == std::endian::little ? ByteOrder::kLittle : ByteOrder::kBig;

ByteOrder Other(ByteOrder order) {
  return order == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
}

bool IsCompanded(SampleEncoding encoding) {
  return EncodingRowOf(encoding).expand != nullptr;
}

}  // namespace

LayoutChoices WaysDown(const SampleLayout& layout) {
  LayoutChoices choices;
  // Drops repeats, so the switch can add freely. The array has eight places and no bounds check:
  // unsigned 24-bit fills all eight (two widths, two encodings, two orders), and its closing
  // unsigned entries are repeats.
  auto add = [&choices](SampleEncoding encoding, int bits, ByteOrder order) {
    const SampleLayout next = ResolveLayout(encoding, bits, order);
    for (int i = 0; i < choices.count; ++i) {
      if (choices.layouts[static_cast<std::size_t>(i)] == next) return;
    }
    choices.layouts[static_cast<std::size_t>(choices.count++)] = next;
  };
  add(layout.encoding, layout.bits, layout.order);
  const ByteOrder order = layout.order;
  switch (layout.encoding) {
    case SampleEncoding::kMuLaw:
    case SampleEncoding::kALaw:
      add(SampleEncoding::kSigned, 16, kMachineOrder);
      add(SampleEncoding::kSigned, 16, Other(kMachineOrder));
      break;
    case SampleEncoding::kFloat:
      add(SampleEncoding::kFloat, layout.bits, Other(order));
      // For 32-bit input these two repeat earlier entries and vanish, leaving two choices; 64-bit
      // input gets four.
      add(SampleEncoding::kFloat, 32, order);
      add(SampleEncoding::kFloat, 32, Other(order));
      break;
    case SampleEncoding::kPcm:
    case SampleEncoding::kSigned:
    case SampleEncoding::kUnsigned:
      // Wider before signed: an unsigned 16-bit sample stays 16 bits.
      for (int bits : {layout.bits, layout.bits == 24 ? 32 : layout.bits}) {
        for (SampleEncoding encoding : {layout.encoding, SampleEncoding::kSigned}) {
          add(encoding, bits, order);
          add(encoding, bits, Other(order));
        }
      }
      // Last, for an output with no signed samples of that width (a sound
      // server has no signed 8-bit ones): unsigned, by the sign bit.
      add(SampleEncoding::kUnsigned, layout.bits, order);
      add(SampleEncoding::kUnsigned, layout.bits, Other(order));
      break;
  }
  return choices;
}

void SampleConverter::Set(const SampleLayout& from, const SampleLayout& to) {
  from_ = from;
  to_ = to;
  if (IsCompanded(from.encoding)) {
    // Expanding all 256 codes here leaves Convert one table lookup per sample.
    const auto expand = EncodingRowOf(from.encoding).expand;
    for (int code = 0; code < 256; ++code) {
      expansion_[static_cast<std::size_t>(code)] = expand(static_cast<uint8_t>(code));
    }
  }
}

// The buffers must not overlap when samples grow: going from 3 bytes to 4, writing sample 0 would
// overwrite the first byte of sample 1 before it is read.
void SampleConverter::Convert(const uint8_t* in, uint8_t* out, std::size_t samples) const {
  const int inBytes = from_.bytes();
  const int outBytes = to_.bytes();
  if (IsCompanded(from_.encoding)) {
    for (std::size_t i = 0; i < samples; ++i) {
      const auto linear = static_cast<uint16_t>(expansion_[in[i]]);
      // Two bytes are written whatever the target's width, so a companded source needs a 16-bit
      // target; one that is taken unchanged must not come through here.
      WriteSampleBits(linear, out + i * 2, 2, to_.order);
    }
    return;
  }
  if (from_.encoding == SampleEncoding::kFloat) {
    for (std::size_t i = 0; i < samples; ++i) {
      const uint64_t raw =
          ReadSampleBits(in + i * static_cast<std::size_t>(inBytes), inBytes, from_.order);
      // Unless 64 bits become 32, the bit pattern passes through untouched and only its byte order
      // can change.
      uint64_t result = raw;
      if (inBytes == 8 && outBytes == 4) {
        double wide;
        std::memcpy(&wide, &raw, sizeof wide);
        // Beyond the float range the value is an infinity, as the hardware
        // would round it; the cast alone would be undefined there.
        float narrow = std::numeric_limits<float>::infinity();
        // NaN fails every comparison, so it is tested by itself; otherwise it would come out as an
        // infinity.
        if (std::isnan(wide) || std::fabs(wide) <= std::numeric_limits<float>::max()) {
          narrow = static_cast<float>(wide);
        } else if (wide < 0) {
          narrow = -narrow;
        }
        uint32_t bits;
        std::memcpy(&bits, &narrow, sizeof bits);
        result = bits;
      }
      WriteSampleBits(result, out + i * static_cast<std::size_t>(outBytes), outBytes, to_.order);
    }
    return;
  }
  // Integers: the sign bit flips between unsigned and signed, and a wider
  // sample takes the bytes on top.
  const bool flip = from_.encoding != to_.encoding;
  // The sign bit sits at the source's width, so the flip has to come before the shift. Unsigned
  // 24-bit 0xFFFFFF becomes 0x7FFFFF, then 0x7FFFFF00 in 32 bits; the midpoint 0x800000 becomes 0.
  const uint64_t sign = uint64_t{1} << (from_.bits - 1);
  const int shift = 8 * (outBytes - inBytes);
  for (std::size_t i = 0; i < samples; ++i) {
    uint64_t raw = ReadSampleBits(in + i * static_cast<std::size_t>(inBytes), inBytes, from_.order);
    if (flip) raw ^= sign;
    WriteSampleBits(raw << shift, out + i * static_cast<std::size_t>(outBytes), outBytes,
                    to_.order);
  }
}

}  // namespace dsound
