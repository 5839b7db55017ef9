// Playback benchmark, run by bench/playback/run.
//
//   playback_bench cpu PATH SECONDS
//     plays PATH at the default format for SECONDS with the stream timer
//     on this thread, at the dialog's interval for that format; prints the
//     process's CPU time (engine, timer and the output's thread together) per
//     second of audio played, and for comparison what a bare 10 ms timer
//     costs over the same time.
//   playback_bench first-byte PATH TRIALS
//     "Listen" on PATH TRIALS times, at random moments between two timer
//     ticks; prints the time from S_StartStreamingSound until the output has
//     taken its first byte from the ring.
//
// The output is SDL's, with whatever SDL_AUDIODRIVER names.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/playback_format.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/raw_source.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimerInterval = std::chrono::milliseconds(10);

int g_window;  // the owner window's stand-in

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool InitSound() {
  if (S_InitSoundSystem(&g_window) != 1) {
    std::fprintf(stderr, "the sound system did not come up\n");
    return false;
  }
  return true;
}

// The CPU time of the bare 10 ms timer over `seconds`: what the machine charges
// for the wake-ups alone, before anything is played.
double TimerOnlyCpuSeconds(double seconds) {
  const double cpuBefore = CpuSeconds();
  const Clock::time_point begin = Clock::now();
  Clock::time_point next = begin;
  while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
    next += kTimerInterval;
    std::this_thread::sleep_until(next);
  }
  return CpuSeconds() - cpuBefore;
}

int RunCpu(const char* path, double seconds) {
  const double timerOnly = TimerOnlyCpuSeconds(seconds);
  if (!InitSound()) return 1;
  S_StartStreamingSound(path, 0, 0, 0);
  if (g_streamState.playState != 1) return 1;

  // The first tick starts playback; measure from there, as "a second of
  // audio" means one the device is playing.
  S_UpdateStreamingSound(0);
  const double cpuBefore = CpuSeconds();
  const uint64_t advanceBefore = g_streamState.cursorAdvance;
  const Clock::time_point begin = Clock::now();
  Clock::time_point next = begin;
  // At the interval the dialog's timer runs at for this format.
  const auto interval = std::chrono::milliseconds(S_StreamTickIntervalMs());
  while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
    next += interval;
    std::this_thread::sleep_until(next);
    StreamTimerProc(&g_window, 0, 99999, 0);
  }
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const double audio = static_cast<double>(g_streamState.cursorAdvance - advanceBefore) /
                       g_soundSystem.deviceFormat.nAvgBytesPerSec;
  S_ForceStopStreamingSound(0);

  std::printf(
      "cpu: %.2f s of audio played in %.2f s, %.1f ms of CPU (the bare 10 ms timer alone: "
      "%.1f ms)\n",
      audio, wall, cpu * 1e3, timerOnly * 1e3);
  std::printf("cpu per second of audio: %.2f ms = %.3f%% of one core (target: under 1%%)\n",
              audio > 0 ? cpu / audio * 1e3 : 0.0, audio > 0 ? cpu / audio * 100 : 0.0);
  return audio > 0 ? 0 : 1;
}

int RunFirstByte(const char* path, int trials) {
  if (!InitSound()) return 1;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, 9999);
  std::vector<double> times;
  std::vector<double> fills;

  Clock::time_point nextTick = Clock::now() + kTimerInterval;
  auto tickIfDue = [&] {
    if (Clock::now() < nextTick) return false;
    nextTick += kTimerInterval;
    StreamTimerProc(&g_window, 0, 99999, 0);
    return true;
  };

  for (int trial = 0; trial < trials; ++trial) {
    // "Listen" lands anywhere between two ticks of the free-running timer.
    while (!tickIfDue()) std::this_thread::sleep_until(nextTick);
    std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
    S_SetWaveFormat();
    const Clock::time_point start = Clock::now();
    S_StartStreamingSound(path, 0, 0, 0);
    if (g_streamState.playState != 1) return 1;

    // Until the write cursor leaves 0, the output has taken nothing yet.
    DWORD cursor = 0;
    while (cursor == 0 && Clock::now() - start < std::chrono::seconds(2)) {
      if (g_streamState.playState == 1 && Clock::now() >= nextTick) {
        const Clock::time_point fillBegin = Clock::now();
        tickIfDue();
        fills.push_back(Milliseconds(Clock::now() - fillBegin));
      } else {
        tickIfDue();
      }
      g_soundSystem.slotTable[0]->GetCurrentPosition(nullptr, &cursor);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (cursor == 0) {
      std::fprintf(stderr, "the output took no byte within 2 s\n");
      return 1;
    }
    times.push_back(Milliseconds(Clock::now() - start));
    S_ForceStopStreamingSound(0);
  }

  std::sort(times.begin(), times.end());
  std::sort(fills.begin(), fills.end());
  const double size = g_sourceSelection.byteCount;
  std::printf(
      "first byte, %.0f-byte source, %d trials: median %.1f ms, max %.1f ms (target: under 30 "
      "ms); first fill median %.2f ms\n",
      size, trials, times[times.size() / 2], times.back(), fills[fills.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "cpu") {
    return RunCpu(argv[2], std::atof(argv[3]));
  }
  if (argc == 4 && std::string(argv[1]) == "first-byte") {
    return RunFirstByte(argv[2], std::max(1, std::atoi(argv[3])));
  }
  std::fprintf(stderr, "usage: %s cpu PATH SECONDS | first-byte PATH TRIALS\n", argv[0]);
  return 2;
}
