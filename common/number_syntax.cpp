#include "common/number_syntax.h"

#include <array>
#include <limits>
#include <utility>

namespace {

constexpr uint64_t kKibi = 1024;
constexpr uint64_t kKilo = 1000;

constexpr std::array<std::pair<std::string_view, uint64_t>, 14> kSizeSuffixes{{
    {"", 1},
    {"K", kKibi},
    {"k", kKibi},
    {"KiB", kKibi},
    {"kB", kKilo},
    {"M", kKibi* kKibi},
    {"MiB", kKibi* kKibi},
    {"MB", kKilo* kKilo},
    {"G", kKibi* kKibi* kKibi},
    {"GiB", kKibi* kKibi* kKibi},
    {"GB", kKilo* kKilo* kKilo},
    {"T", kKibi* kKibi* kKibi* kKibi},
    {"TiB", kKibi* kKibi* kKibi* kKibi},
    {"TB", kKilo* kKilo* kKilo* kKilo},
}};

int DigitValue(char c, int base) {
  // Letters get 10 to 15 whatever the base, and the last comparison turns down those too large:
  // 'a' is 10 in hex but -1 in decimal.
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

struct Magnitude {
  uint64_t value = 0;
  std::size_t used = 0;  // characters read, the 0x included
};

// Digits at the start of text, decimal or 0x hex; none, or too many for 64
// bits, is no number.
std::optional<Magnitude> ReadMagnitude(std::string_view text) {
  int base = 10;
  std::size_t i = 0;
  // Only 0x selects another base; a plain leading zero stays decimal, so "010" is ten. "0x" alone
  // has no digits after the prefix and is refused below.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  const std::size_t first = i;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) break;
    const auto d = static_cast<uint64_t>(digit);
    // Tested before multiplying, since the product could wrap. After 1844674407370955161 a decimal
    // 5 still fits and gives the largest 64-bit value, while a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + d;
  }
  if (i == first) return std::nullopt;
  return Magnitude{value, i};
}

// Takes a leading sign off text; true when it was a minus.
bool TakeSign(std::string_view& text) {
  // Takes one sign at most: "--5" leaves "-5", in which ReadMagnitude finds no digit.
  if (text.empty() || (text[0] != '-' && text[0] != '+')) return false;
  const bool negative = text[0] == '-';
  text.remove_prefix(1);
  return negative;
}

// magnitude with its sign, when it fits between -limit and limit.
std::optional<int64_t> Signed(uint64_t magnitude, bool negative, uint64_t limit) {
  // The callers' limits are no larger than int64_t's maximum, so neither the cast nor the negation
  // can overflow.
  if (magnitude > limit) return std::nullopt;
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

// The size of digits (decimal or 0x hex, then perhaps a point and decimal
// places) times multiplier, held at limit where it goes past; none when the
// places give part of a byte.
std::optional<uint64_t> SizeOf(std::string_view digits, uint64_t multiplier, uint64_t limit) {
  const std::size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  std::string_view places = point == std::string_view::npos ? "" : digits.substr(point + 1);
  const bool hex = whole.size() >= 2 && whole[0] == '0' && (whole[1] == 'x' || whole[1] == 'X');
  const int base = hex ? 16 : 10;
  const std::string_view body = whole.substr(hex ? 2 : 0);
  if (body.empty()) return std::nullopt;
  uint64_t value = 0;
  bool over = false;
  for (char c : body) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<uint64_t>(digit);
    if (value > (limit - d) / static_cast<uint64_t>(base)) over = true;
    if (!over) value = value * static_cast<uint64_t>(base) + d;
  }
  if (!over && value > limit / multiplier) over = true;
  value = over ? limit : value * multiplier;
  if (point == std::string_view::npos) return value;
  // Places only in decimal and with a unit, and only where they come to
  // whole bytes: 2.5G, 1.5K; never 2.5 or 1.0001K.
  if (hex || multiplier == 1 || places.empty()) return std::nullopt;
  for (char c : places) {
    if (DigitValue(c, 10) < 0) return std::nullopt;
  }
  while (!places.empty() && places.back() == '0') places.remove_suffix(1);
  // A unit is at most 2^40 or 10^12: more places than that never give whole bytes.
  constexpr std::size_t kMostPlaces = 18;
  if (places.size() > kMostPlaces) return std::nullopt;
  uint64_t fraction = 0;
  uint64_t scale = 1;
  for (char c : places) {
    fraction = fraction * 10 + static_cast<uint64_t>(c - '0');
    scale *= 10;
  }
  // fraction / scale of a unit, as whole bytes: scale and the unit share
  // factors of 2 and 5, taken out first so that nothing overflows.
  uint64_t unit = multiplier;
  for (const uint64_t factor : {uint64_t{2}, uint64_t{5}}) {
    while (scale % factor == 0 && unit % factor == 0) {
      scale /= factor;
      unit /= factor;
    }
  }
  if (fraction % scale != 0) return std::nullopt;
  const uint64_t part = fraction / scale;
  if (over || part > (limit - value) / unit) return limit;
  return value + part * unit;
}

}  // namespace

std::optional<int64_t> ReadByteSize(std::string_view text) {
  const bool negative = TakeSign(text);
  // The negative side reaches one further: -2^63 is an int64_t.
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t limit = negative ? kMost + 1 : kMost;
  std::string_view digits = text;
  uint64_t multiplier = 1;
  // No suffix starts with a hex digit, so the digits never end inside one.
  for (const auto& [name, unit] : kSizeSuffixes) {
    if (!name.empty() && text.size() > name.size() && text.ends_with(name)) {
      digits = text.substr(0, text.size() - name.size());
      multiplier = unit;
      break;
    }
  }
  const std::optional<uint64_t> size = SizeOf(digits, multiplier, limit);
  if (!size) return std::nullopt;
  if (!negative) return static_cast<int64_t>(*size);
  return *size > kMost ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*size);
}

std::optional<int32_t> ReadInteger(std::string_view text) {
  const bool negative = TakeSign(text);
  const std::optional<Magnitude> number = ReadMagnitude(text);
  if (!number || number->used != text.size()) return std::nullopt;
  // The negative side reaches one further: -2147483648 is an int32_t.
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  const std::optional<int64_t> value =
      Signed(number->value, negative, negative ? kMost + 1 : kMost);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<int32_t> ReadRate(std::string_view text) {
  if (text.empty() || (text.back() != 'k' && text.back() != 'K')) return ReadInteger(text);
  text.remove_suffix(1);
  const bool negative = TakeSign(text);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
      fraction.find('.') != std::string_view::npos) {
    return std::nullopt;
  }
  // Keeps out a second sign and the x of a hex prefix, which ReadMagnitude would otherwise accept
  // in the whole part.
  for (char c : text) {
    if (c != '.' && DigitValue(c, 10) < 0) return std::nullopt;
  }
  // Thousands with at most three places are whole samples per second; more
  // places must be zeros.
  while (fraction.size() > 3 && fraction.back() == '0') fraction.remove_suffix(1);
  if (fraction.size() > 3) return std::nullopt;
  const std::optional<Magnitude> thousands = ReadMagnitude(whole);
  if (!thousands || thousands->used != whole.size()) return std::nullopt;
  uint64_t places = 0;
  // Missing places count as zeros: "44.1k" has the fraction "1", which becomes 100, and 44 * 1000
  // + 100 is 44100.
  for (std::size_t i = 0; i < 3; ++i) {
    places = places * 10 + (i < fraction.size() ? static_cast<uint64_t>(fraction[i] - '0') : 0);
  }
  constexpr auto kLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // Guards the multiplication only; the places can still pass the limit, as in "2147483.648k", and
  // Signed refuses that.
  if (thousands->value > kLimit / kKilo) return std::nullopt;
  const std::optional<int64_t> value = Signed(thousands->value * kKilo + places, negative, kLimit);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}
