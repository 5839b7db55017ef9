#include "source/compressed_stream.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<CodecRow, 6> kCodecs{{
    {Codec::kVorbis, "vorbis", ".ogg"},
    {Codec::kOpus, "opus", ".opus"},
    {Codec::kOggFlac, "ogg-flac", ".oga"},
    {Codec::kSpeex, "speex", ".spx"},
    {Codec::kFlac, "flac", ".flac"},
    {Codec::kMp3, "mp3", ".mp3"},
}};

// Large enough that a parser walking page by page or frame by frame reads
// the data in few calls, small enough for many workers.
constexpr std::size_t kWindow = std::size_t{64} << 10;

}  // namespace

const CodecRow& CodecInfo(Codec codec) {
  for (const CodecRow& row : kCodecs) {
    if (row.codec == codec) return row;
  }
  return kCodecs.front();
}

std::optional<Codec> CodecNamed(std::string_view name) {
  for (const CodecRow& row : kCodecs) {
    if (row.name == name) return row.codec;
  }
  return std::nullopt;
}

const std::string& CodecNames() {
  static const std::string names = [] {
    std::string text;
    for (const CodecRow& row : kCodecs) {
      if (!text.empty()) text += ", ";
      text += row.name;
    }
    return text;
  }();
  return names;
}

StreamBytes::StreamBytes(ByteReader read, uint64_t begin, uint64_t end)
    : read_(std::move(read)), begin_(begin), end_(std::max(begin, end)) {}

const uint8_t* StreamBytes::At(uint64_t position, std::size_t count) {
  if (position < begin_ || position > end_ || count > end_ - position) return nullptr;
  if (position >= windowStart_ && position - windowStart_ + count <= windowLength_) {
    return window_.data() + (position - windowStart_);
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<uint64_t>(std::max(count, kWindow), end_ - position));
  if (window_.size() < want) window_.resize(want);
  const std::size_t got = read_(window_.data(), want, position);
  windowStart_ = position;
  windowLength_ = got;
  if (got < want) end_ = position + got;
  return got >= count ? window_.data() : nullptr;
}
