#include "cli/run_command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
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

}  // namespace

// Installed before the sound system comes up: SDL leaves a handler that is
// already there in place. Each handler fires once; a second Ctrl+C ends the
// program the default way, should the first not be honoured. A closed
// terminal (SIGHUP) ends the program as Ctrl+C does.
void CatchStopSignals() {
  PrepareInterruptWait();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

namespace {

// Outside text such as a file name may hold a newline or a tab, which would
// start a line of its own, one that could pass for another message of ours:
// shown as \n and \t, every message stays one line.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += c;
    }
  }
  return line;
}

// The dialog's texts, one a line, named as the command line's.
void PresentOnStandardError(std::string_view text) {
  WriteErrorLine("mirvo: " + OneLine(text));
}

// The options spell a reading that does not exist, such as float at 16 bits:
// refused before anything is opened. For play, pcm is left to the device,
// which has always been the judge of its widths, as far as the WAV format's
// 16-bit field holds them: a wider one would reach it cut to its low 16 bits.
// A dump has no device, and would state the width in its header as it is.
bool RefusesTheReading(const CommandLine& line) {
  const PlaybackFormat& format = line.format;
  const bool fitsTheField = format.bitsPerSample >= 0 && format.bitsPerSample <= 0xFFFF;
  if ((format.encoding == SampleEncoding::kPcm && line.command == Command::kPlay && fitsTheField) ||
      IsValidEncoding(format.encoding, format.bitsPerSample)) {
    return false;
  }
  const std::string name(EncodingName(format.encoding));
  ShowError("There is no %s encoding at %d bits; there are %s.", name.c_str(),
            static_cast<int>(format.bitsPerSample), kEncodingCombinations);
  return true;
}

// A standard descriptor left closed (">&-") would be the next file opened:
// the source, or the signal pipe, would be taken for standard output. Each
// gets /dev/null instead; true when standard output was closed.
bool FillClosedStandardDescriptors() {
  const bool outputClosed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return outputClosed;
}

}  // namespace

std::variant<int, DialogArguments> RunCommandLine(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const std::variant<CommandLine, UsageError> parsed = ParseCommandLine(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    // The reason may quote an argument: it goes out terminal-safe too.
    WriteErrorLine("mirvo: " + OneLine(error->reason) + "\n" + TryHelpLine(error->command));
    return kExitUsage;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  if (line.command == Command::kHelp) {
    std::fputs(UsageText(line.helpCommand).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
  }
  if (line.command == Command::kVersion) {
    std::puts("mirvo " MIRVO_VERSION);
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
  }
  if (line.command == Command::kDialog) {
    if (const std::optional<std::string> mistyped = MistypedCommand(line.file)) {
      WriteErrorLine("mirvo: " + OneLine(*mistyped) + "\n" + TryHelpLine({}));
      return kExitUsage;
    }
    return line.dialogArguments;
  }
  const bool outputClosed = FillClosedStandardDescriptors();
  CatchStopSignals();
  SetErrorPresenter(PresentOnStandardError);
  SetNoticePresenter(PresentOnStandardError);
  ShowSystemReasons(true);
  if (RefusesTheReading(line)) return kExitFailed;
  if (outputClosed && line.command == Command::kDump && line.output == "-") {
    ShowError("Standard output is closed; send the WAV data to a file or a pipe.");
    return kExitFailed;
  }
  if (outputClosed && line.command == Command::kGuess) {
    ShowError("Standard output is closed; guess writes its candidates there.");
    return kExitFailed;
  }
  if (outputClosed && line.command == Command::kScan) {
    ShowError("Standard output is closed; scan writes the sounds it finds there.");
    return kExitFailed;
  }
  return line.run(line);
}
