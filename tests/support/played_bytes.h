#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// played starts with exactly `selection` and holds only `silence` after it.
::testing::AssertionResult SelectionThenSilence(const std::vector<uint8_t>& played,
                                                const std::vector<uint8_t>& selection,
                                                uint8_t silence = 0);

// A device's recording: silence (0) until the selection begins, the selection
// in order, then silence only.
::testing::AssertionResult SilenceThenSelectionThenSilence(const std::vector<uint8_t>& recorded,
                                                           const std::vector<uint8_t>& selection);
