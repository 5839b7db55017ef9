#include "common/sample_encoding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {}  // namespace

uint64_t ReadSampleBits(const uint8_t* at, int bytes, ByteOrder order) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint8_t b = order == ByteOrder::kLittle ? at[bytes - 1 - i] : at[i];
    value = value << 8 | b;
  }
  return value;
}

void WriteSampleBits(uint64_t value, uint8_t* at, int bytes, ByteOrder order) {
  for (int i = 0; i < bytes; ++i) {
    const auto b = static_cast<uint8_t>(value >> (8 * i));
    at[order == ByteOrder::kLittle ? i : bytes - 1 - i] = b;
  }
}

SampleLayout ResolveLayout(SampleEncoding encoding, int bits, ByteOrder order) {
  SampleLayout layout{encoding, bits, bits > 8 ? order : ByteOrder::kLittle};
  if (encoding == SampleEncoding::kPcm) {
    layout.encoding = bits == 8 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
    layout.order = ByteOrder::kLittle;
  }
  return layout;
}

bool IsValidEncoding(SampleEncoding encoding, int bits) {
  switch (encoding) {
    case SampleEncoding::kPcm:
    case SampleEncoding::kSigned:
    case SampleEncoding::kUnsigned:
      return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case SampleEncoding::kFloat:
      return bits == 32 || bits == 64;
    case SampleEncoding::kMuLaw:
    case SampleEncoding::kALaw:
      return bits == 8;
  }
  return false;
}

std::string_view EncodingName(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kPcm:
      return "pcm";
    case SampleEncoding::kSigned:
      return "signed";
    case SampleEncoding::kUnsigned:
      return "unsigned";
    case SampleEncoding::kFloat:
      return "float";
    case SampleEncoding::kMuLaw:
      return "mu-law";
    case SampleEncoding::kALaw:
      return "a-law";
  }
  return "pcm";
}

std::optional<SampleEncoding> EncodingFromName(std::string_view name) {
  struct Entry {
    std::string_view name;
    SampleEncoding encoding;
  };
  static constexpr Entry kNames[] = {
      {"pcm", SampleEncoding::kPcm},           {"signed", SampleEncoding::kSigned},
      {"unsigned", SampleEncoding::kUnsigned}, {"float", SampleEncoding::kFloat},
      {"mu-law", SampleEncoding::kMuLaw},      {"mulaw", SampleEncoding::kMuLaw},
      {"u-law", SampleEncoding::kMuLaw},       {"ulaw", SampleEncoding::kMuLaw},
      {"a-law", SampleEncoding::kALaw},        {"alaw", SampleEncoding::kALaw},
  };
  for (const Entry& entry : kNames) {
    if (entry.name == name) return entry.encoding;
  }
  return std::nullopt;
}

SilencePattern SilenceOf(const SampleLayout& layout) {
  SilencePattern silence;
  silence.size = layout.bytes() > 0 && layout.bytes() <= 8 ? layout.bytes() : 1;
  switch (layout.encoding) {
    case SampleEncoding::kUnsigned:
      // The midpoint: only the top bit of the most significant byte is set.
      silence.bytes[layout.order == ByteOrder::kLittle ? silence.size - 1 : 0] = 0x80;
      break;
    case SampleEncoding::kMuLaw:
      silence.bytes[0] = 0xFF;
      break;
    case SampleEncoding::kALaw:
      silence.bytes[0] = 0xD5;
      break;
    case SampleEncoding::kPcm:
    case SampleEncoding::kSigned:
    case SampleEncoding::kFloat:
      break;
  }
  return silence;
}

void FillSilence(uint8_t* out, std::size_t count, const SampleLayout& layout, std::size_t phase) {
  if (count == 0) return;
  const SilencePattern silence = SilenceOf(layout);
  const auto size = static_cast<std::size_t>(silence.size);
  bool uniform = true;
  for (std::size_t i = 1; i < size; ++i) uniform = uniform && silence.bytes[i] == silence.bytes[0];
  if (uniform) {
    std::memset(out, silence.bytes[0], count);
    return;
  }
  // One sample by hand, then doubling copies: rings are filled on the
  // audio path, where a byte loop would cost too much.
  std::size_t done = std::min(count, size);
  for (std::size_t i = 0; i < done; ++i) out[i] = silence.bytes[(phase + i) % size];
  const std::size_t period = done;
  while (done < count) {
    const std::size_t run = std::min(count - done, done - done % period);
    std::memcpy(out + done, out, run);
    done += run;
  }
}

int16_t MuLawToLinear(uint8_t code) {
  // Stored inverted; sign, 3-bit segment, 4-bit step. Each segment doubles
  // the step, and the bias of 132 keeps the segments contiguous.
  const uint8_t u = static_cast<uint8_t>(~code);
  const int segment = (u >> 4) & 0x07;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << segment) - 0x84;
  return static_cast<int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

int16_t ALawToLinear(uint8_t code) {
  // Even bits inverted; sign set means positive.
  const uint8_t a = code ^ 0x55;
  const int segment = (a >> 4) & 0x07;
  int magnitude = (a & 0x0F) << 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

double DecodeSample(const uint8_t* at, const SampleLayout& layout) {
  const int bytes = layout.bytes();
  switch (layout.encoding) {
    case SampleEncoding::kMuLaw:
      return MuLawToLinear(at[0]) / 32768.0;
    case SampleEncoding::kALaw:
      return ALawToLinear(at[0]) / 32768.0;
    case SampleEncoding::kFloat: {
      const uint64_t raw = ReadSampleBits(at, bytes, layout.order);
      if (bytes == 4) {
        const auto bits32 = static_cast<uint32_t>(raw);
        float value;
        std::memcpy(&value, &bits32, sizeof value);
        return value;
      }
      double value;
      std::memcpy(&value, &raw, sizeof value);
      return value;
    }
    case SampleEncoding::kPcm:
    case SampleEncoding::kSigned:
    case SampleEncoding::kUnsigned: {
      const SampleLayout resolved = ResolveLayout(layout.encoding, layout.bits, layout.order);
      const uint64_t raw = ReadSampleBits(at, bytes, resolved.order);
      const double full = static_cast<double>(uint64_t{1} << (layout.bits - 1));
      if (resolved.encoding == SampleEncoding::kUnsigned) {
        return (static_cast<double>(raw) - full) / full;
      }
      // Sign-extend from the sample's width.
      const int shift = 64 - layout.bits;
      const auto value = static_cast<int64_t>(raw << shift) >> shift;
      return static_cast<double>(value) / full;
    }
  }
  return 0;
}

uint16_t WaveFormatTag(const SampleLayout& layout) {
  switch (layout.encoding) {
    case SampleEncoding::kFloat:
      return 3;
    case SampleEncoding::kALaw:
      return 6;
    case SampleEncoding::kMuLaw:
      return 7;
    case SampleEncoding::kPcm:
    case SampleEncoding::kSigned:
    case SampleEncoding::kUnsigned:
      return 1;
  }
  return 1;
}

SampleLayout WaveStoredLayout(const SampleLayout& layout) {
  SampleLayout stored = layout;
  stored.order = ByteOrder::kLittle;
  if (layout.encoding == SampleEncoding::kSigned || layout.encoding == SampleEncoding::kUnsigned ||
      layout.encoding == SampleEncoding::kPcm) {
    stored.encoding = layout.bits == 8 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
  }
  return stored;
}
