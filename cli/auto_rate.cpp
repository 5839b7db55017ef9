#include "cli/auto_rate.h"

#include <cstdint>
#include <memory>

#include "cli/exit_status.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "common/terminal_text.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/wave_header.h"

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string RateText(const RateEstimate& estimate) {
  const std::vector<RateSuggestion>& rates = estimate.rates;
  if (rates.empty()) return {};
  const auto hertz = [](int32_t rate) { return Grouped(static_cast<uint64_t>(rate)); };
  std::string text = hertz(rates[0].rate) + " Hz (" + RateConfidenceWord(estimate.confidence);
  if (estimate.source == RateSource::kHeader) text += ", from its header";
  if (estimate.source == RateSource::kNeighbours) text += ", as the sounds beside it";
  for (std::size_t i = 1; i < rates.size(); ++i) {
    text += (i == 1 ? "; also " : " or ") + hertz(rates[i].rate);
  }
  return text + ")";
}

int RunWithAutoRate(const CommandLine& line,
                    const std::function<int(const CommandLine&)>& command) {
  CommandLine chosen = line;
  chosen.autoRate = false;
  const SampleLayout layout = LayoutOf(line.format);
  if (!IsValidEncoding(line.format.encoding, line.format.bitsPerSample)) return command(chosen);

  // The range is clamped as the command will clamp it.
  g_playbackFormat = line.format;
  std::unique_ptr<WaveHeader> header;
  if (!OpenRawSourceRange(line.file.c_str(), header, line.offset, line.count)) {
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  // The estimate reads samples spread over the range before the command
  // reads it: a pipe gives each byte once.
  if (g_sourceSelection.onward) {
    CloseRawSource();
    ShowError("Cannot tell the rate of %s: it is a pipe, read only once; give the rate with -r.",
              line.file.c_str());
    return kExitFailed;
  }
  const RateEstimate rates = EstimateRates(PositionedReader(g_sourceSelection.descriptor),
                                           static_cast<uint64_t>(g_sourceSelection.startOffset),
                                           static_cast<uint64_t>(g_sourceSelection.byteCount),
                                           layout, line.format.channels);
  CloseRawSource();
  if (rates.rates.empty()) {
    ShowError("Cannot tell the rate of %s from its sound in this reading; give it with -r.",
              line.file.c_str());
    return kExitFailed;
  }
  chosen.format.samplesPerSecond = rates.rates[0].rate;
  WriteErrorLine("mirvo: -r auto takes " + RateText(rates));
  return command(chosen);
}
