#include "support/encoded_sound.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "support/temp_dir.h"

namespace {

int FormatOf(Codec codec) {
  switch (codec) {
    case Codec::kVorbis:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Codec::kOpus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case Codec::kFlac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case Codec::kMp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    default:
      return 0;
  }
}

}  // namespace

std::vector<uint8_t> EncodeTestSound(Codec codec, int channels, int rate, double seconds,
                                     const std::string& path) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = FormatOf(codec);
  if (info.format == 0 || sf_format_check(&info) == 0) return {};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return {};
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
      samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (440.0 + 220.0 * c) * t) +
                             0.1 * std::sin(2 * std::numbers::pi * 97.0 * t) + hiss);
    }
  }
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  return ReadFileBytes(path);
}

DecodedSound DecodeWithLibsndfile(const std::string& path) {
  DecodedSound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return sound;
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  std::vector<int16_t> block(4096 * static_cast<std::size_t>(info.channels));
  for (sf_count_t n; (n = sf_readf_short(file, block.data(), 4096)) > 0;) {
    sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + n * info.channels);
  }
  sf_close(file);
  return sound;
}

std::vector<uint8_t> Id3v2Tag(const std::string& title) {
  // One text frame (encoding byte 0, then the title), then padding, as
  // taggers leave room for later edits.
  const std::size_t body = 1 + title.size();
  const std::size_t size = 10 + body + 64;
  std::vector<uint8_t> tag(10 + size, 0);
  std::memcpy(tag.data(), "ID3\x03", 4);
  for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<uint8_t>((size >> (21 - 7 * i)) & 0x7F);
  std::memcpy(tag.data() + 10, "TIT2", 4);
  tag[17] = static_cast<uint8_t>(body);
  std::memcpy(tag.data() + 21, title.data(), title.size());
  return tag;
}

std::vector<uint8_t> Id3v1Tag(const std::string& title) {
  std::vector<uint8_t> tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  for (std::size_t i = 0; i < title.size() && i < 30; ++i)
    tag[3 + i] = static_cast<uint8_t>(title[i]);
  tag[127] = 12;
  return tag;
}
