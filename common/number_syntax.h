#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The command line's strict number reading: the whole text is the number, or
// it is not one. The dialog's offset and count boxes take byte sizes this way
// too; its other boxes keep their own lenient reading.

// A byte offset or count: an optional sign, decimal or 0x hex, and an
// optional suffix: K (or k), M, G, T (also KiB ... TiB) are powers of 1024, kB, MB,
// GB, TB powers of 1000, as dd and head read them. With a suffix, decimal
// places that come to whole bytes ("2.5G", "1.5K"). A value beyond 64 bits
// is held at the largest (or smallest) int64_t: the range is clamped to the
// file later, as any too large offset or count is.
std::optional<int64_t> ReadByteSize(std::string_view text);

// A plain 32-bit integer: an optional sign, decimal or 0x hex.
std::optional<int32_t> ReadInteger(std::string_view text);

// Samples per second: an integer, or thousands with a k ("44.1k", "48k")
// that come to a whole number.
std::optional<int32_t> ReadRate(std::string_view text);
