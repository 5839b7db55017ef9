#pragma once

// Byte counts and offsets as messages show them: 12345678 as "12,345,678".

#include <cstdint>
#include <string>

std::string GroupedDigits(uint64_t value);
