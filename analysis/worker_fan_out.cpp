#include "analysis/worker_fan_out.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

void LowerWorkerPriority() {
  // A failure leaves the worker at the program's priority: slower for the
  // desktop, not wrong.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
}

int Cores() {
  // More workers than the cores the process may use only take turns on
  // them, each holding its buffers.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(1, CPU_COUNT(&usable));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int WorkerCount(int asked, uint64_t tasks) {
  const int wanted = asked > 0 ? asked : Cores();
  const uint64_t most = std::min<uint64_t>(kMostWorkers, std::max<uint64_t>(tasks, 1));
  return static_cast<int>(
      std::clamp<uint64_t>(static_cast<uint64_t>(std::max(wanted, 1)), 1, most));
}

int SharedWorkerCount() {
  return std::clamp(Cores() / 2, 1, 4);
}

void FanOut(int workers, const std::function<void(int worker)>& work,
            const std::function<void()>& beside) {
  const int first = beside ? 0 : 1;
  {
    // Joined at the end of this block, before anything they wrote is read.
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(std::max(0, workers - first)));
    for (int w = first; w < workers; ++w) {
      threads.emplace_back([&work, w] {
        LowerWorkerPriority();
        work(w);
      });
    }
    if (beside) {
      beside();
    } else if (workers > 0) {
      work(0);
    }
  }
}
