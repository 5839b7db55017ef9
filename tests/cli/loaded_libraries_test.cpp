// The command line loads the sound libraries only for the output that plays:
// SDL2 and libpulse are opened at run time, so commands that play nothing
// start without them and without the window-system libraries they pull in,
// and a play on the sound server's own output loads no SDL. The decoder of
// compressed streams, libsndfile, comes only with the first stream decoded. Read from the
// test's own /proc/self/maps after the command ran in the process.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/run_command_line.h"
#include "dsound/pulse_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// The files mapped into this process whose name holds `part`.
std::vector<std::string> Loaded(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    if (name.find(part) != std::string::npos && (found.empty() || found.back() != name)) {
      found.push_back(name);
    }
  }
  return found;
}

int RunMirvo(std::vector<std::string> args) {
  args.insert(args.begin(), "mirvo");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::variant<int, DialogArguments> outcome =
      RunCommandLine(static_cast<int>(args.size()), argv.data());
  return std::holds_alternative<int>(outcome) ? std::get<int>(outcome) : -1;
}

const std::vector<std::string> kSoundAndWindowLibraries = {
    "libSDL2", "libpulse", "libX11", "libwayland", "libxcb", "libsndfile", "libFLAC", "libvorbis"};

struct CommandRow {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the test's source file
};

void PrintTo(const CommandRow& row, std::ostream* out) {
  *out << row.name;
}

class SilentCommand : public testing::TestWithParam<CommandRow> {};

TEST_P(SilentCommand, LoadsNoSoundOrWindowLibrary) {
  TempDir dir;
  WriteFileBytes(dir.File("source.bin"), PatternBytes(65536, 5));
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "@") arg = dir.File("source.bin");
    if (arg == "@out") arg = dir.File("out.wav");
  }
  EXPECT_EQ(RunMirvo(args), 0);
  for (const std::string& library : kSoundAndWindowLibraries) {
    EXPECT_EQ(Loaded(library), std::vector<std::string>{}) << library;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, SilentCommand,
                         testing::Values(CommandRow{"Help", {"--help"}},
                                         CommandRow{"Version", {"--version"}},
                                         CommandRow{"Guess", {"guess", "-q", "@"}},
                                         CommandRow{"Scan", {"scan", "-q", "@"}},
                                         CommandRow{"Dump", {"dump", "-q", "-o", "@out", "@"}}),
                         [](const testing::TestParamInfo<CommandRow>& info) {
                           return info.param.name;
                         });

// On a PulseAudio server the program plays through libpulse, which brings
// what it links itself (X11 among them), but no SDL and no Wayland.
TEST(PlayOnTheServer, LoadsNoSdl) {
  PulseServer server;
  const std::string why = server.Start();
  if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to play to: " << why;
  const ScopedEnv backend("MIRVO_AUDIO_BACKEND", "");
  const ScopedEnv driver("SDL_AUDIODRIVER", "");
  TempDir dir;
  WriteFileBytes(dir.File("source.bin"), PatternBytes(4000, 5));
  EXPECT_EQ(RunMirvo({"play", "-q", dir.File("source.bin")}), 0);
  EXPECT_NE(Loaded("libpulse"), std::vector<std::string>{});
  EXPECT_EQ(Loaded("libSDL2"), std::vector<std::string>{});
  EXPECT_EQ(Loaded("libwayland"), std::vector<std::string>{});
}

// The SDL output still loads SDL, when it is the one that plays.
TEST(PlayOnSdl, LoadsSdlAndPlays) {
  const ScopedEnv backend("MIRVO_AUDIO_BACKEND", "sdl");
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  TempDir dir;
  WriteFileBytes(dir.File("source.bin"), PatternBytes(4000, 5));
  EXPECT_EQ(RunMirvo({"play", "-q", dir.File("source.bin")}), 0);
  EXPECT_NE(Loaded("libSDL2"), std::vector<std::string>{});
}

}  // namespace
