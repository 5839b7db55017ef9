#include "source/stated_sound.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "source/au_parser.h"
#include "source/gus_patch_parser.h"
#include "source/header_bytes.h"
#include "source/iff_sound_parser.h"
#include "source/riff_wave_parser.h"
#include "source/soundfont_parser.h"
#include "source/voc_parser.h"

namespace {

using Parser = std::optional<StatedFile> (*)(const ByteReader&, uint64_t, uint64_t);

// One kind of header: the bytes it starts with, and, where the bytes at
// hand reach, the form type its eighth byte on must hold.
struct HeaderKind {
  std::string_view mark;
  std::array<std::string_view, 3> forms;
  Parser parse;
};

const std::array kKinds{
    HeaderKind{"RIFF", {"WAVE", "sfbk", ""}, nullptr},
    HeaderKind{"RIFX", {"WAVE", "", ""}, ParseRiffWave},
    HeaderKind{"RF64", {"WAVE", "", ""}, ParseRiffWave},
    HeaderKind{"FORM", {"AIFF", "AIFC", "8SVX"}, ParseIffSound},
    HeaderKind{".snd", {"", "", ""}, ParseAu},
    HeaderKind{"dns.", {"", "", ""}, ParseAu},
    HeaderKind{"Creative Voice File\x1A", {"", "", ""}, ParseVoc},
    HeaderKind{"GF1PATCH1", {"", "", ""}, ParseGusPatch},
};

bool Matches(const HeaderKind& kind, const uint8_t* at, std::size_t left) {
  if (left < kind.mark.size() || std::memcmp(at, kind.mark.data(), kind.mark.size()) != 0) {
    return false;
  }
  if (kind.forms[0].empty() || left < 12) return true;
  return std::any_of(kind.forms.begin(), kind.forms.end(), [&](std::string_view form) {
    return !form.empty() && std::memcmp(at + 8, form.data(), 4) == 0;
  });
}

}  // namespace

bool IsWaveMark(const uint8_t* at, std::size_t left) {
  return left >= 12 && at[0] == 'R' && at[1] == 'I' && at[2] == 'F' &&
         (at[3] == 'F' || at[3] == 'X') && std::memcmp(at + 8, "WAVE", 4) == 0;
}

std::vector<uint64_t> FindHeaderMarks(const uint8_t* data, std::size_t size, uint64_t base) {
  std::vector<uint64_t> marks;
  // One first byte sought at a time: every byte of a scan passes here, and
  // a byte search runs far faster than a comparison at each position.
  std::array<uint8_t, kKinds.size()> firsts{};
  std::size_t distinct = 0;
  for (const HeaderKind& kind : kKinds) {
    const auto first = static_cast<uint8_t>(kind.mark[0]);
    if (std::find(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(distinct), first) ==
        firsts.begin() + static_cast<std::ptrdiff_t>(distinct)) {
      firsts[distinct++] = first;
    }
  }
  for (std::size_t f = 0; f < distinct; ++f) {
    for (std::size_t at = 0; at < size;) {
      const void* hit = std::memchr(data + at, firsts[f], size - at);
      if (hit == nullptr) break;
      const auto h = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - data);
      at = h + 1;
      for (const HeaderKind& kind : kKinds) {
        if (Matches(kind, data + h, size - h)) {
          marks.push_back(base + h);
          break;
        }
      }
    }
  }
  std::sort(marks.begin(), marks.end());
  return marks;
}

std::optional<StatedFile> ParseSoundHeader(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, 20> head{};
  const std::size_t got =
      read(head.data(),
           static_cast<std::size_t>(std::min<uint64_t>(head.size(), end > at ? end - at : 0)), at);
  for (const HeaderKind& kind : kKinds) {
    if (!Matches(kind, head.data(), got)) continue;
    if (kind.parse != nullptr) return kind.parse(read, at, end);
    // RIFF holds a wave or a bank.
    if (got >= 12 && std::memcmp(head.data() + 8, "sfbk", 4) == 0) {
      return ParseSoundFont(read, at, end);
    }
    return ParseRiffWave(read, at, end);
  }
  return std::nullopt;
}
