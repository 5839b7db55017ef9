#include "cli/guess_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

std::string ReadingOptions(const FormatGuess& guess, uint64_t offset, uint64_t count) {
  FormatGuess atOffset = guess;
  // GuessOptions adds its own -s for a nonzero alignment; zeroing it leaves the single -s appended
  // here.
  atOffset.alignment = 0;
  return GuessOptions(atOffset, offset) + " -s " + std::to_string(offset) + " -n " +
         std::to_string(count);
}

std::string StreamOptions(const CompressedStream& stream) {
  return "--codec " + std::string(CodecInfo(stream.codec).name) + " -s " +
         std::to_string(stream.offset) + " -n " + std::to_string(stream.count);
}

std::string ScoreText(double score) {
  char text[16];
  // 0.497 becomes 49.7, then 49, and prints as 0.49; %.2f alone would round it to 0.50.
  std::snprintf(text, sizeof text, "%.2f", std::floor(std::clamp(score, 0.0, 1.0) * 100) / 100);
  return text;
}
