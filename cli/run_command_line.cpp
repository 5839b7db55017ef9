#include "cli/run_command_line.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/sample_encoding.h"
#include "common/show_error.h"
#include "common/terminal_text.h"

namespace {

void OnStopSignal(int signal) {
  RequestInterrupt(signal);
}

// Installed before the sound system comes up: SDL leaves a handler that is
// already there in place. Each handler fires once; a second Ctrl+C ends the
// program the default way, should the first not be honoured.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The dialog's texts, one a line, named as the command line's.
void PresentOnStandardError(std::string_view text) {
  WriteErrorLine("mirvo: " + std::string(text));
}

// The options spell a reading that does not exist, such as float at 16 bits:
// refused before anything is opened. For play, pcm is left to the device,
// which has always been the judge of its widths; a dump has no device, and
// would state the width in its header as it is.
bool RefusesTheReading(const CommandLine& line) {
  const PlaybackFormat& format = line.format;
  if ((format.encoding == SampleEncoding::kPcm && line.command == Command::kPlay) ||
      IsValidEncoding(format.encoding, format.bitsPerSample)) {
    return false;
  }
  const std::string name(EncodingName(format.encoding));
  ShowError("There is no %s encoding at %d bits; there are %s.", name.c_str(),
            static_cast<int>(format.bitsPerSample), kEncodingCombinations);
  return true;
}

}  // namespace

std::variant<int, DialogArguments> RunCommandLine(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const std::variant<CommandLine, UsageError> parsed = ParseCommandLine(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    // The reason may quote an argument: it goes out terminal-safe too.
    WriteErrorLine("mirvo: " + error->reason + "\nTry 'mirvo --help'.");
    return kExitUsage;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  if (line.command == Command::kHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
  }
  if (line.command == Command::kVersion) {
    std::puts("mirvo " MIRVO_VERSION);
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
  }
  if (line.command == Command::kDialog) return line.dialogArguments;
  CatchStopSignals();
  SetErrorPresenter(PresentOnStandardError);
  SetNoticePresenter(PresentOnStandardError);
  if (RefusesTheReading(line)) return kExitFailed;
  return line.run(line);
}
