#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "source/file_io.h"

// Reads `data` as a file would be read: what lies past its end is not there.
// The reader keeps a reference: `data` must outlive it.
inline ByteReader MemoryReader(const std::vector<uint8_t>& data) {
  return [&data](uint8_t* out, std::size_t n, uint64_t pos) -> std::size_t {
    if (pos >= data.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, data.size() - pos);
    std::memcpy(out, data.data() + pos, got);
    return got;
  };
}
