#include "analysis/worker_fan_out.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

struct CountCase {
  const char* name;
  int asked;
  uint64_t tasks;
  int expected;  // -1: one per core, within the cap
};

class WorkerCountCase : public testing::TestWithParam<CountCase> {};

TEST_P(WorkerCountCase, FollowsTheRule) {
  const CountCase& c = GetParam();
  const int expected = c.expected >= 0 ? c.expected : std::min(Cores(), kMostWorkers);
  EXPECT_EQ(WorkerCount(c.asked, c.tasks), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WorkerCountCase,
    testing::Values(CountCase{"AskedIsGiven", 3, 100, 3}, CountCase{"NeverMoreThanTasks", 8, 2, 2},
                    CountCase{"NoTasksStillOne", 4, 0, 1},
                    CountCase{"CappedWhenAsked", kMostWorkers + 5, 1000, kMostWorkers},
                    CountCase{"ZeroIsOnePerCore", 0, 1000, -1},
                    CountCase{"NegativeIsOnePerCore", -2, 1000, -1}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// A process held to some cores (taskset -c 0) has one worker for each of
// those, not for each core of the machine.
TEST(Cores, AreThoseTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(Cores(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int held = Cores();
  const int workers = WorkerCount(0, 1000);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(workers, 1);
}

TEST(SharedWorkerCount, IsHalfTheCoresUpToFour) {
  EXPECT_EQ(SharedWorkerCount(), std::clamp(Cores() / 2, 1, 4));
}

TEST(FanOut, RunsEachWorkerOnceAndTheCallerAsWorkerZero) {
  std::mutex lock;
  std::multiset<int> seen;
  std::thread::id zero;
  FanOut(5, [&](int worker) {
    const std::lock_guard<std::mutex> guard(lock);
    seen.insert(worker);
    if (worker == 0) zero = std::this_thread::get_id();
  });
  EXPECT_EQ(seen, (std::multiset<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(zero, std::this_thread::get_id());
}

TEST(FanOut, BesideRunsOnTheCallerAndEveryWorkerOnAThreadOfItsOwn) {
  std::mutex lock;
  std::set<std::thread::id> workerThreads;
  std::vector<int> workers;
  bool besideOnCaller = false;
  FanOut(
      3,
      [&](int worker) {
        const std::lock_guard<std::mutex> guard(lock);
        workerThreads.insert(std::this_thread::get_id());
        workers.push_back(worker);
      },
      [&] { besideOnCaller = true; });
  std::sort(workers.begin(), workers.end());
  EXPECT_EQ(workers, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(workerThreads.size(), 3u);
  EXPECT_FALSE(workerThreads.contains(std::this_thread::get_id()));
  EXPECT_TRUE(besideOnCaller);
}

TEST(FanOut, WorkersRunNicerThanTheCaller) {
  const int callerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  int workerNice = callerNice;
  FanOut(
      1, [&](int) { workerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); },
      [] {});
  // Nice values top out at 19; a caller already there stays there.
  EXPECT_EQ(workerNice, std::min(19, std::max(callerNice, kWorkerNice)));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), callerNice);
}

TEST(TaskQueue, HandsOutEveryTaskOnceAcrossWorkers) {
  std::stop_source stop;
  TaskQueue tasks(1000, stop.get_token());
  std::vector<int> taken(1000, 0);
  FanOut(4, [&](int) {
    for (uint64_t i = 0; tasks.Take(&i);) ++taken[i];
  });
  EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](int n) { return n == 1; }));
}

TEST(TaskQueue, StopsHandingOutOnceAStopIsRequested) {
  std::stop_source stop;
  TaskQueue tasks(10, stop.get_token());
  uint64_t task = 99;
  ASSERT_TRUE(tasks.Take(&task));
  EXPECT_EQ(task, 0u);
  ASSERT_TRUE(tasks.Take(&task));
  EXPECT_EQ(task, 1u);
  stop.request_stop();
  EXPECT_FALSE(tasks.Take(&task));
}

TEST(TaskQueue, EndsAfterTheLastTask) {
  TaskQueue tasks(2, std::stop_token());
  uint64_t task = 0;
  EXPECT_TRUE(tasks.Take(&task));
  EXPECT_TRUE(tasks.Take(&task));
  EXPECT_EQ(task, 1u);
  EXPECT_FALSE(tasks.Take(&task));
}

}  // namespace
