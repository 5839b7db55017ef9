#pragma once

// How the analyses spread their work over threads: how many workers, at
// what priority, and how they stop. The map, the scanner and the rate
// estimates all fan out through here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>

// Workers at most for any one job: each holds about a megabyte while it
// works (a share's bytes, or what the guesser weighs), and the scanner's
// memory stays within 16 MB for this many.
inline constexpr int kMostWorkers = 16;

// How much nicer than the program background analyses run: the sound's
// timer and the desktop come first.
inline constexpr int kWorkerNice = 10;

// Lowers the calling thread to a background worker's priority. Threads it
// starts afterwards inherit it.
void LowerWorkerPriority();

// The cores this process may run on (taskset and cgroups narrow them),
// at least 1.
int Cores();

// Workers for a job of `tasks` pieces that may use the whole machine:
// `asked` when above 0, else one per core; never more than kMostWorkers or
// than there are tasks, never fewer than 1.
int WorkerCount(int asked, uint64_t tasks);

// Workers for the map, which runs while a sound plays and the dialog is in
// use: half the cores, at most 4, at least 1.
int SharedWorkerCount();

// Runs work(worker) for each worker in [0, workers) and returns when every
// one has returned. Each worker runs on a thread of its own at worker
// priority, except that without `beside` the calling thread is worker 0;
// with it, the calling thread runs beside() meanwhile (to stitch or report
// what the workers hand over). Nothing is stopped from outside: each work
// checks its stop token, which TaskQueue does for the common case.
void FanOut(int workers, const std::function<void(int worker)>& work,
            const std::function<void()>& beside = nullptr);

// Hands out the task numbers 0, 1, 2, ... below a count, each to one
// worker, in order, until all are taken or a stop is requested.
class TaskQueue {
 public:
  TaskQueue(uint64_t count, std::stop_token stop) : count_(count), stop_(std::move(stop)) {}

  // The next task's number, or false once there is none or a stop is asked.
  bool Take(uint64_t* task) {
    if (stop_.stop_requested()) return false;
    *task = next_++;
    return *task < count_;
  }

 private:
  const uint64_t count_;
  const std::stop_token stop_;
  std::atomic<uint64_t> next_{0};
};
