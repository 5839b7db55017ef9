#include "cli/guess_options.h"

#include "common/sample_encoding.h"

std::string GuessOptions(const FormatGuess& guess, uint64_t start) {
  std::string options = "-e ";
  options += EncodingName(guess.layout.encoding);
  options += " -b " + std::to_string(guess.layout.bits);
  if (guess.layout.bits > 8) options += guess.layout.order == ByteOrder::kBig ? " -B" : " -L";
  options += " -c " + std::to_string(guess.channels);
  if (guess.alignment != 0) options += " -s " + std::to_string(start + guess.alignment);
  return options;
}
