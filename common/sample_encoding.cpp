#include "common/sample_encoding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "a", "a or b", "a, b or c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

// Rows in a run with the same widths are named together.
std::string Combinations() {
  std::string text;
  std::vector<std::string> run;
  for (std::size_t i = 0; i < kEncodings.size(); ++i) {
    run.emplace_back(kEncodings[i].name);
    // A name waits in run until the next row's widths differ, so neighbours such as mu-law and
    // a-law share one phrase.
    if (i + 1 < kEncodings.size() && kEncodings[i + 1].widths == kEncodings[i].widths) continue;
    if (!text.empty()) text += "; ";
    text += Listed(run) + " at " + EncodingWidths(kEncodings[i]) + " bits";
    run.clear();
  }
  return text;
}

const std::string& CombinationsText() {
  // Static, so the characters kEncodingCombinations points at last as long as the program.
  static const std::string text = Combinations();
  return text;
}

}  // namespace

std::string EncodingWidths(const EncodingRow& row) {
  std::vector<std::string> widths;
  for (int bits : row.widths) {
    if (bits != 0) widths.push_back(std::to_string(bits));
  }
  return Listed(widths);
}

const char* const kEncodingCombinations = CombinationsText().c_str();

const EncodingRow& EncodingRowOf(SampleEncoding encoding) {
  // A value outside the enumeration falls back to the first row, pcm, so the reference is valid
  // for any input.
  const auto index = static_cast<std::size_t>(encoding);
  return kEncodings[index < kEncodings.size() ? index : 0];
}

uint64_t ReadSampleBits(const uint8_t* at, int bytes, ByteOrder order) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Goes from the most significant byte down: the bytes 34 12 read as little-endian give 0x1234.
    const uint8_t b = order == ByteOrder::kLittle ? at[bytes - 1 - i] : at[i];
    value = value << 8 | b;
  }
  return value;
}

void WriteSampleBits(uint64_t value, uint8_t* at, int bytes, ByteOrder order) {
  for (int i = 0; i < bytes; ++i) {
    // Here i counts from the least significant byte, the reverse of ReadSampleBits.
    const auto b = static_cast<uint8_t>(value >> (8 * i));
    at[order == ByteOrder::kLittle ? i : bytes - 1 - i] = b;
  }
}

SampleLayout ResolveLayout(SampleEncoding encoding, int bits, ByteOrder order) {
  // Order is normalized for one-byte samples so that equal readings also compare equal.
  SampleLayout layout{encoding, bits, bits > 8 ? order : ByteOrder::kLittle};
  if (encoding == SampleEncoding::kPcm) {
    layout.encoding = bits == 8 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
    layout.order = ByteOrder::kLittle;
  }
  return layout;
}

bool IsValidEncoding(SampleEncoding encoding, int bits) {
  const std::array<int, 4>& widths = EncodingRowOf(encoding).widths;
  // Unused width slots hold 0, so without the first test a width of 0 would be found in a padded
  // row.
  return bits > 0 && std::ranges::find(widths, bits) != widths.end();
}

std::string_view EncodingName(SampleEncoding encoding) {
  return EncodingRowOf(encoding).name;
}

std::optional<SampleEncoding> EncodingFromName(std::string_view name) {
  for (const EncodingRow& row : kEncodings) {
    if (row.name == name) return row.encoding;
    for (std::string_view rest = row.otherNames; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      // For the last word space is npos, and substr then takes everything left.
      if (rest.substr(0, space) == name) return row.encoding;
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
  }
  return std::nullopt;
}

std::string EncodingNames(std::string_view separator) {
  std::string text;
  for (const EncodingRow& row : kEncodings) {
    if (!text.empty()) text += separator;
    text += row.name;
  }
  return text;
}

SilencePattern SilenceOf(const SampleLayout& layout) {
  SilencePattern silence;
  // Keeps the size within the 8-byte array; a width that doesn't fit is treated as one byte.
  silence.size = layout.bytes() > 0 && layout.bytes() <= 8 ? layout.bytes() : 1;
  const EncodingRow& row = EncodingRowOf(layout.encoding);
  std::memset(silence.bytes, row.silenceRest, static_cast<std::size_t>(silence.size));
  // Only the most significant byte differs from the rest, and its place depends on the order:
  // unsigned 24-bit big-endian gives 80 00 00.
  silence.bytes[layout.order == ByteOrder::kLittle ? silence.size - 1 : 0] = row.silenceTop;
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
  // With the pattern 00 80 and a phase of 1, the output starts 80 00.
  for (std::size_t i = 0; i < done; ++i) out[i] = silence.bytes[(phase + i) % size];
  const std::size_t period = done;
  while (done < count) {
    // Copies whole samples from the start, which keeps the phase; three bytes become 6, then 12. A
    // run is never longer than what is already filled, so source and target don't overlap.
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
  // Code 0x00 inverts to 0xFF: segment 7, step 15, (120 + 132) << 7 is 32256, less 132 is 32124,
  // and the sign bit makes it negative.
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << segment) - 0x84;
  return static_cast<int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

int16_t ALawToLinear(uint8_t code) {
  // Even bits inverted; sign set means positive.
  const uint8_t a = code ^ 0x55;
  const int segment = (a >> 4) & 0x07;
  int magnitude = (a & 0x0F) << 4;
  if (segment == 0) {
    // Half a step of 16, placing the value mid-step. A-law therefore has no exact zero: its
    // silence 0xD5 decodes to 8.
    magnitude += 8;
  } else {
    // 0x108 is the implied leading bit, 256, plus the half step of 8. Code 0xAA has segment 7 and
    // step 15: (240 + 264) << 6 is 32256.
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

double DecodeSample(const uint8_t* at, const SampleLayout& layout) {
  const int bytes = layout.bytes();
  switch (layout.encoding) {
    case SampleEncoding::kMuLaw:
    case SampleEncoding::kALaw:
      return EncodingRowOf(layout.encoding).expand(at[0]) / 32768.0;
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
      // Lets an unresolved pcm layout decode as well, as unsigned at 8 bits and signed above.
      const SampleLayout resolved = ResolveLayout(layout.encoding, layout.bits, layout.order);
      const uint64_t raw = ReadSampleBits(at, bytes, resolved.order);
      const double full = static_cast<double>(uint64_t{1} << (layout.bits - 1));
      if (resolved.encoding == SampleEncoding::kUnsigned) {
        // The midpoint becomes zero: at 8 bits full is 128, so 0x00 gives -1, 0x80 gives 0 and
        // 0xFF gives 127/128.
        return (static_cast<double>(raw) - full) / full;
      }
      // Sign-extend from the sample's width.
      const int shift = 64 - layout.bits;
      // The left shift puts the sample's sign bit at the top, and the signed right shift copies it
      // down: 16-bit 0xFFFE becomes -2.
      const auto value = static_cast<int64_t>(raw << shift) >> shift;
      return static_cast<double>(value) / full;
    }
  }
  return 0;
}

namespace {

template <int Bytes, ByteOrder Order>
uint64_t SampleBits(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 0; i < Bytes; ++i) {
    value = value << 8 | at[Order == ByteOrder::kLittle ? Bytes - 1 - i : i];
  }
  return value;
}

// As DecodeSample's cases, one layout for a whole run.
template <int Bytes, ByteOrder Order, SampleEncoding Encoding>
void DecodeRun(const uint8_t* at, std::size_t count, std::size_t stride, double* out) {
  constexpr int kBits = Bytes * 8;
  const double full = static_cast<double>(uint64_t{1} << (kBits - 1));
  for (std::size_t i = 0; i < count; ++i, at += stride) {
    const uint64_t raw = SampleBits<Bytes, Order>(at);
    if constexpr (Encoding == SampleEncoding::kFloat && Bytes == 4) {
      const auto bits32 = static_cast<uint32_t>(raw);
      float value;
      std::memcpy(&value, &bits32, sizeof value);
      out[i] = value;
    } else if constexpr (Encoding == SampleEncoding::kFloat) {
      double value;
      std::memcpy(&value, &raw, sizeof value);
      out[i] = value;
    } else if constexpr (Encoding == SampleEncoding::kUnsigned) {
      out[i] = (static_cast<double>(raw) - full) / full;
    } else {
      constexpr int kShift = 64 - kBits;
      const auto value = static_cast<int64_t>(raw << kShift) >> kShift;
      out[i] = static_cast<double>(value) / full;
    }
  }
}

template <int Bytes, ByteOrder Order>
bool DecodeRunOf(SampleEncoding encoding, const uint8_t* at, std::size_t count, std::size_t stride,
                 double* out) {
  switch (encoding) {
    case SampleEncoding::kSigned:
      DecodeRun<Bytes, Order, SampleEncoding::kSigned>(at, count, stride, out);
      return true;
    case SampleEncoding::kUnsigned:
      DecodeRun<Bytes, Order, SampleEncoding::kUnsigned>(at, count, stride, out);
      return true;
    case SampleEncoding::kFloat:
      if constexpr (Bytes == 4 || Bytes == 8) {
        DecodeRun<Bytes, Order, SampleEncoding::kFloat>(at, count, stride, out);
        return true;
      }
      return false;
    default:
      return false;
  }
}

template <int Bytes>
bool DecodeRunOf(const SampleLayout& layout, const uint8_t* at, std::size_t count,
                 std::size_t stride, double* out) {
  return layout.order == ByteOrder::kLittle
             ? DecodeRunOf<Bytes, ByteOrder::kLittle>(layout.encoding, at, count, stride, out)
             : DecodeRunOf<Bytes, ByteOrder::kBig>(layout.encoding, at, count, stride, out);
}

}  // namespace

void DecodeSamples(const uint8_t* at, std::size_t count, std::size_t stride,
                   const SampleLayout& layout, double* out) {
  const SampleLayout resolved = ResolveLayout(layout.encoding, layout.bits, layout.order);
  bool done = false;
  switch (resolved.bytes()) {
    case 1:
      done = DecodeRunOf<1>(resolved, at, count, stride, out);
      break;
    case 2:
      done = DecodeRunOf<2>(resolved, at, count, stride, out);
      break;
    case 3:
      done = DecodeRunOf<3>(resolved, at, count, stride, out);
      break;
    case 4:
      done = DecodeRunOf<4>(resolved, at, count, stride, out);
      break;
    case 8:
      done = DecodeRunOf<8>(resolved, at, count, stride, out);
      break;
    default:
      break;
  }
  if (done) return;
  // G.711, and any other width: each sample as it is.
  for (std::size_t i = 0; i < count; ++i, at += stride) out[i] = DecodeSample(at, layout);
}

uint16_t WaveFormatTag(const SampleLayout& layout) {
  return EncodingRowOf(layout.encoding).waveTag;
}

SampleLayout WaveStoredLayout(const SampleLayout& layout) {
  const EncodingRow& row = EncodingRowOf(layout.encoding);
  // Names the target layout without converting anything; signed 8-bit samples, for one, must be
  // rewritten as unsigned to match it.
  return SampleLayout{layout.bits == 8 ? row.waveStoredAt8 : row.waveStoredAbove8, layout.bits,
                      ByteOrder::kLittle};
}
