#include "support/header_fixtures.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

class Writer {
 public:
  std::vector<uint8_t> bytes;
  bool big = false;

  std::size_t size() const { return bytes.size(); }
  void Tag(const char* tag) { bytes.insert(bytes.end(), tag, tag + std::strlen(tag)); }
  void Num(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (big ? width - 1 - i : i);
      bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  void U16(uint64_t v) { Num(v, 2); }
  void U32(uint64_t v) { Num(v, 4); }
  void Append(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  void Fixed(const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
  }
  void Pad() {
    if (bytes.size() % 2 != 0) bytes.push_back(0);
  }
  // Rewrites the 32-bit size at `at` to the bytes after it.
  void SizeFrom(std::size_t at) {
    const uint64_t n = bytes.size() - at - 4;
    Writer w;
    w.big = big;
    w.U32(n);
    std::memcpy(bytes.data() + at, w.bytes.data(), 4);
  }
};

uint16_t WaveTag(const SampleLayout& l) {
  switch (l.encoding) {
    case SampleEncoding::kFloat:
      return kWaveTagFloat;
    case SampleEncoding::kMuLaw:
      return kWaveTagMuLaw;
    case SampleEncoding::kALaw:
      return kWaveTagALaw;
    default:
      return kWaveTagPcm;
  }
}

BuiltFile Riff(HeaderFixtureKind kind, const FixtureSound& s) {
  Writer w;
  w.big = kind == HeaderFixtureKind::kRifx;
  const bool rf64 = kind == HeaderFixtureKind::kRf64;
  const bool ext = kind == HeaderFixtureKind::kWaveExtensible;
  w.Tag(w.big ? "RIFX" : (rf64 ? "RF64" : "RIFF"));
  w.U32(rf64 ? 0xFFFFFFFFu : 0);
  w.Tag("WAVE");
  std::size_t ds64 = 0;
  if (rf64) {
    w.Tag("ds64");
    w.U32(28);
    ds64 = w.size();
    w.Num(0, 8);
    w.Num(0, 8);
    w.Num(0, 8);
    w.U32(0);
  }
  w.Tag("fmt ");
  w.U32(ext ? 40 : 16);
  const int block = s.layout.bytes() * s.channels;
  w.U16(ext ? 0xFFFE : WaveTag(s.layout));
  w.U16(static_cast<uint64_t>(s.channels));
  w.U32(s.rate);
  w.U32(s.rate * static_cast<uint64_t>(block));
  w.U16(static_cast<uint64_t>(block));
  w.U16(static_cast<uint64_t>(s.layout.bits));
  if (ext) {
    w.U16(22);
    w.U16(static_cast<uint64_t>(s.layout.bits));
    w.U32(s.channels == 2 ? 3 : 4);
    w.U16(WaveTag(s.layout));
    const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    w.bytes.insert(w.bytes.end(), rest, rest + 14);
  }
  if (!s.name.empty()) {
    w.Tag("LIST");
    const std::size_t list = w.size();
    w.U32(0);
    w.Tag("INFO");
    w.Tag("INAM");
    w.U32(s.name.size() + 1);
    w.Fixed(s.name, s.name.size() + 1);
    w.Pad();
    w.SizeFrom(list);
  }
  w.Tag("data");
  w.U32(rf64 ? 0xFFFFFFFFu : s.samples.size());
  BuiltFile built;
  built.dataAt.push_back(w.size());
  w.Append(s.samples);
  w.Pad();
  if (rf64) {
    Writer d;
    d.Num(w.size() - 8, 8);
    d.Num(s.samples.size(), 8);
    d.Num(s.samples.size() / static_cast<uint64_t>(block), 8);
    std::memcpy(w.bytes.data() + ds64, d.bytes.data(), 24);
  } else {
    w.SizeFrom(4);
  }
  built.bytes = std::move(w.bytes);
  return built;
}

const char* AifcType(const SampleLayout& l) {
  switch (l.encoding) {
    case SampleEncoding::kFloat:
      return l.bits == 32 ? "fl32" : "fl64";
    case SampleEncoding::kMuLaw:
      return "ulaw";
    case SampleEncoding::kALaw:
      return "alaw";
    default:
      return l.order == ByteOrder::kLittle && l.bits > 8 ? "sowt" : "NONE";
  }
}

BuiltFile Iff(HeaderFixtureKind kind, const FixtureSound& s) {
  Writer w;
  w.big = true;
  w.Tag("FORM");
  w.U32(0);
  const bool svx = kind == HeaderFixtureKind::kSvx;
  w.Tag(svx ? "8SVX" : (kind == HeaderFixtureKind::kAifc ? "AIFC" : "AIFF"));
  const uint64_t frames = s.samples.size() / static_cast<uint64_t>(s.layout.bytes() * s.channels);
  if (svx) {
    w.Tag("VHDR");
    w.U32(20);
    w.U32(s.samples.size());
    w.U32(0);
    w.U32(0);
    w.U16(s.rate);
    w.bytes.push_back(1);
    w.bytes.push_back(0);
    w.U32(0x10000);
  } else {
    const bool aifc = kind == HeaderFixtureKind::kAifc;
    w.Tag("COMM");
    w.U32(aifc ? 18 + 4 + 2 : 18);
    w.U16(static_cast<uint64_t>(s.channels));
    w.U32(frames);
    w.U16(static_cast<uint64_t>(s.layout.bits));
    w.bytes.resize(w.size() + 10);
    PutExtended(w.bytes.data() + w.size() - 10, s.rate);
    if (aifc) {
      w.Tag(AifcType(s.layout));
      w.U16(0);  // an empty name, padded
    }
  }
  if (!s.name.empty()) {
    w.Tag("NAME");
    w.U32(s.name.size());
    w.Fixed(s.name, s.name.size());
    w.Pad();
  }
  BuiltFile built;
  if (svx) {
    w.Tag("BODY");
    w.U32(s.samples.size());
  } else {
    w.Tag("SSND");
    w.U32(s.samples.size() + 8);
    w.U32(0);
    w.U32(0);
  }
  built.dataAt.push_back(w.size());
  w.Append(s.samples);
  w.Pad();
  w.SizeFrom(4);
  built.bytes = std::move(w.bytes);
  return built;
}

uint32_t SndCode(const SampleLayout& l) {
  switch (l.encoding) {
    case SampleEncoding::kMuLaw:
      return 1;
    case SampleEncoding::kALaw:
      return 27;
    case SampleEncoding::kFloat:
      return l.bits == 32 ? 6 : 7;
    default:
      return static_cast<uint32_t>(l.bits / 8 + 1);
  }
}

BuiltFile Snd(const FixtureSound& s) {
  Writer w;
  w.big = true;
  w.Tag(".snd");
  std::string note = s.name;
  while ((note.size() + 1) % 8 != 0) note.push_back('\0');
  note.push_back('\0');
  w.U32(24 + note.size());
  w.U32(s.samples.size());
  w.U32(SndCode(s.layout));
  w.U32(s.rate);
  w.U32(static_cast<uint64_t>(s.channels));
  w.Fixed(note, note.size());
  BuiltFile built;
  built.dataAt.push_back(w.size());
  w.Append(s.samples);
  built.bytes = std::move(w.bytes);
  return built;
}

BuiltFile Voc(const std::vector<FixtureSound>& sounds) {
  Writer w;
  w.Tag("Creative Voice File\x1A");
  w.U16(26);
  w.U16(0x0114);
  w.U16(static_cast<uint16_t>(~0x0114 + 0x1234));
  BuiltFile built;
  for (const FixtureSound& s : sounds) {
    if (s.layout.bits == 8 && s.layout.encoding == SampleEncoding::kUnsigned && s.channels == 1) {
      // The old block: its rate by a divisor, 1,000,000 / (256 - d).
      w.bytes.push_back(1);
      w.Num(s.samples.size() + 2, 3);
      w.bytes.push_back(static_cast<uint8_t>(256 - 1'000'000 / s.rate));
      w.bytes.push_back(0);
    } else {
      w.bytes.push_back(9);
      w.Num(s.samples.size() + 12, 3);
      w.U32(s.rate);
      w.bytes.push_back(static_cast<uint8_t>(s.layout.bits));
      w.bytes.push_back(static_cast<uint8_t>(s.channels));
      w.U16(s.layout.encoding == SampleEncoding::kMuLaw  ? 7
            : s.layout.encoding == SampleEncoding::kALaw ? 6
            : s.layout.bits == 16                        ? 4
                                                         : 0);
      w.U32(0);
    }
    built.dataAt.push_back(w.size());
    w.Append(s.samples);
  }
  w.bytes.push_back(0);
  built.bytes = std::move(w.bytes);
  return built;
}

BuiltFile SoundFont(const std::vector<FixtureSound>& sounds) {
  Writer w;
  w.Tag("RIFF");
  w.U32(0);
  w.Tag("sfbk");
  w.Tag("LIST");
  w.U32(4 + 8 + 4);
  w.Tag("INFO");
  w.Tag("ifil");
  w.U32(4);
  w.U16(2);
  w.U16(1);
  w.Tag("LIST");
  const std::size_t sdta = w.size();
  w.U32(0);
  w.Tag("sdta");
  w.Tag("smpl");
  const std::size_t smpl = w.size();
  w.U32(0);
  BuiltFile built;
  std::vector<std::pair<uint64_t, uint64_t>> points;
  for (const FixtureSound& s : sounds) {
    const uint64_t start = (w.size() - smpl - 4) / 2;
    built.dataAt.push_back(w.size());
    w.Append(s.samples);
    points.emplace_back(start, start + s.samples.size() / 2);
    w.bytes.resize(w.size() + 92, 0);  // the 46 zero points each sample ends with
  }
  w.SizeFrom(smpl);
  w.SizeFrom(sdta);
  w.Tag("LIST");
  const std::size_t pdta = w.size();
  w.U32(0);
  w.Tag("pdta");
  w.Tag("shdr");
  w.U32(46 * (sounds.size() + 1));
  for (std::size_t i = 0; i <= sounds.size(); ++i) {
    const bool last = i == sounds.size();
    w.Fixed(last ? "EOS" : sounds[i].name, 20);
    w.U32(last ? 0 : points[i].first);
    w.U32(last ? 0 : points[i].second);
    w.U32(0);
    w.U32(0);
    w.U32(last ? 0 : sounds[i].rate);
    w.bytes.push_back(60);
    w.bytes.push_back(0);
    w.U16(0);
    w.U16(last ? 0 : 1);
  }
  w.SizeFrom(pdta);
  w.SizeFrom(4);
  built.bytes = std::move(w.bytes);
  return built;
}

BuiltFile Patch(const std::vector<FixtureSound>& sounds) {
  Writer w;
  w.Fixed("GF1PATCH110", 12);
  w.Fixed("ID#000002", 10);
  w.Fixed("a test patch", 60);
  w.bytes.push_back(1);  // instruments
  w.bytes.push_back(14);
  w.bytes.push_back(0);
  w.U16(sounds.size());
  w.U16(127);
  w.U32(0);
  w.bytes.resize(w.size() + 36, 0);
  w.U16(0);
  w.Fixed("instrument", 16);
  w.U32(0);
  w.bytes.push_back(1);  // layers
  w.bytes.resize(w.size() + 40, 0);
  w.bytes.push_back(0);
  w.bytes.push_back(0);
  w.U32(0);
  w.bytes.push_back(static_cast<uint8_t>(sounds.size()));
  w.bytes.resize(w.size() + 40, 0);
  BuiltFile built;
  for (const FixtureSound& s : sounds) {
    const std::size_t wave = w.size();
    w.Fixed(s.name, 7);
    w.bytes.push_back(0);
    w.U32(s.samples.size());
    w.bytes.resize(wave + 20, 0);
    w.U16(s.rate);
    w.bytes.resize(wave + 55, 0);
    uint8_t modes = 0;
    if (s.layout.bits == 16) modes |= 0x01;
    if (s.layout.encoding == SampleEncoding::kUnsigned) modes |= 0x02;
    w.bytes.push_back(modes);
    w.bytes.resize(wave + 96, 0);
    built.dataAt.push_back(w.size());
    w.Append(s.samples);
  }
  built.bytes = std::move(w.bytes);
  return built;
}

}  // namespace

void PutExtended(uint8_t* at, double value) {
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const int biased = exponent - 1 + 16383;
  at[0] = static_cast<uint8_t>(biased >> 8);
  at[1] = static_cast<uint8_t>(biased);
  for (int i = 0; i < 8; ++i) at[2 + i] = static_cast<uint8_t>(mantissa >> (8 * (7 - i)));
}

BuiltFile BuildHeaderFile(HeaderFixtureKind kind, const std::vector<FixtureSound>& sounds) {
  switch (kind) {
    case HeaderFixtureKind::kWave:
    case HeaderFixtureKind::kWaveExtensible:
    case HeaderFixtureKind::kRifx:
    case HeaderFixtureKind::kRf64:
      return Riff(kind, sounds.at(0));
    case HeaderFixtureKind::kAiff:
    case HeaderFixtureKind::kAifc:
    case HeaderFixtureKind::kSvx:
      return Iff(kind, sounds.at(0));
    case HeaderFixtureKind::kSnd:
      return Snd(sounds.at(0));
    case HeaderFixtureKind::kVoc:
      return Voc(sounds);
    case HeaderFixtureKind::kSoundFont:
      return SoundFont(sounds);
    case HeaderFixtureKind::kGusPatch:
      return Patch(sounds);
  }
  throw std::logic_error("no such header kind");
}
