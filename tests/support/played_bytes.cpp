/*
 * Compares played bytes with a selection and reports the first byte that differs.
 * SilenceThenSelectionThenSilence works out where the selection must have begun, cuts off what
 * came before, and leaves the rest to SelectionThenSilence with its default silence of 0.
 */
#include "support/played_bytes.h"

#include <algorithm>
#include <cstddef>

::testing::AssertionResult SelectionThenSilence(const std::vector<uint8_t>& played,
                                                const std::vector<uint8_t>& selection,
                                                uint8_t silence) {
  // Has to come first, since the loop below reads played up to the selection's length.
  if (played.size() < selection.size()) {
    return ::testing::AssertionFailure() << "played " << played.size() << " bytes, fewer than the "
                                         << selection.size() << " selected";
  }
  for (std::size_t i = 0; i < selection.size(); ++i) {
    if (played[i] != selection[i]) {
      // Widened to int so that the stream prints a number, not a character.
      return ::testing::AssertionFailure() << "byte " << i << " of the selection played as "
                                           << int{played[i]} << ", not " << int{selection[i]};
    }
  }
  for (std::size_t i = selection.size(); i < played.size(); ++i) {
    if (played[i] != silence) {
      return ::testing::AssertionFailure()
             << "byte " << i << " (" << i - selection.size() << " past the selection) played as "
             << int{played[i]} << ", not silence";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SilenceThenSelectionThenSilence(const std::vector<uint8_t>& recorded,
                                                           const std::vector<uint8_t>& selection) {
  // Gives the size of the vector when every byte is zero or there are none.
  auto firstNonZero = [](const std::vector<uint8_t>& bytes) {
    return static_cast<std::size_t>(
        std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) - bytes.begin());
  };
  // The selection may itself begin with zeros, which are indistinguishable
  // from the leading silence: line up its first sound with the recording's.
  const std::size_t heard = firstNonZero(recorded);
  const std::size_t firstSound = firstNonZero(selection);
  if (heard == recorded.size()) return ::testing::AssertionFailure() << "only silence was played";
  // Without this check the unsigned heard - firstSound below would wrap.
  if (heard < firstSound) {
    return ::testing::AssertionFailure()
           << "sound began " << heard << " bytes in, before the selection could have";
  }
  // With recorded 0 0 0 0 5 7 0 and selection 0 5 7, heard is 4 and firstSound is 1, so rest
  // starts at index 3 and holds 0 5 7 0.
  const std::vector<uint8_t> rest(
      recorded.begin() + static_cast<std::ptrdiff_t>(heard - firstSound), recorded.end());
  return SelectionThenSilence(rest, selection);
}
