// Times `mirvo play` from its start as a process to the first byte of the
// source at the output. The output is SDL's disk driver writing into a FIFO
// that this program reads, so the moment a byte arrives is seen as it
// happens; the source must not begin with zero bytes, which look like the
// silence before it.
//
//   cli_first_byte MIRVO PATH TRIALS

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Checks at start-up may open and close the output before it plays.
constexpr int kMostOpens = 4;

// Milliseconds from the spawn to the first non-zero byte, or a negative value.
double OneTrial(const char* program, const char* source, const std::string& fifo) {
  setenv("MIRVO_AUDIO_BACKEND", "sdl", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  const std::string play = "play";
  const std::string quiet = "-q";
  std::string programText = program;
  std::string sourceText = source;
  char* argv[] = {programText.data(), const_cast<char*>(play.c_str()),
                  const_cast<char*>(quiet.c_str()), sourceText.data(), nullptr};
  const Clock::time_point start = Clock::now();
  // The disk driver announces itself on standard error at every start.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;

  double elapsed = -1;
  int fd = -1;
  // A device that is opened to be checked and closed again before it plays
  // ends the FIFO's first writer with nothing but silence: read the next.
  for (int opens = 0; elapsed < 0 && opens < kMostOpens; ++opens) {
    if (fd >= 0) ::close(fd);
    fd = ::open(fifo.c_str(), O_RDONLY);  // waits for the driver to open it
    if (fd < 0) break;
    unsigned char block[4096];
    ssize_t got = 0;
    while (elapsed < 0 && (got = ::read(fd, block, sizeof block)) > 0) {
      if (std::any_of(block, block + got, [](unsigned char b) { return b != 0; })) {
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
  }
  ::kill(pid, SIGTERM);
  if (fd >= 0) {
    unsigned char drain[4096];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
    ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MIRVO PATH TRIALS\n", argv[0]);
    return 2;
  }
  char folder[] = "/tmp/mirvo-first-byte-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string fifo = std::string(folder) + "/output";
  if (mkfifo(fifo.c_str(), 0600) != 0) return 1;

  std::vector<double> times;
  const int trials = std::max(1, std::atoi(argv[3]));
  for (int trial = 0; trial < trials; ++trial) {
    const double ms = OneTrial(argv[1], argv[2], fifo);
    if (ms < 0) {
      std::fprintf(stderr, "mirvo play delivered no byte\n");
      break;
    }
    times.push_back(ms);
  }
  ::unlink(fifo.c_str());
  ::rmdir(folder);
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::printf(
      "mirvo play, start to first byte at the output, %zu trials: median %.1f ms, max %.1f ms "
      "(target: under 30 ms)\n",
      times.size(), times[times.size() / 2], times.back());
  return 0;
}
