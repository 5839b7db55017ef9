#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads up to count bytes at position into buffer; returns how many it read
// (fewer only at the end of the data or on an error). Called from workers.
using ByteReader =
    std::function<std::size_t(uint8_t* buffer, std::size_t count, uint64_t position)>;
