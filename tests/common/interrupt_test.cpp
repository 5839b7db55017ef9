#include "common/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any test may take: a wait that ends did not sleep it out.
constexpr auto kNever = std::chrono::hours(1);
// Only keeps a broken wait from hanging the suite.
constexpr auto kGiveUp = std::chrono::seconds(60);

void OnSignal(int signal) {
  RequestInterrupt(signal);
}

class InterruptTest : public testing::Test {
 protected:
  void SetUp() override {
    PrepareInterruptWait();
    ResetInterrupt();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, &previous_);
  }
  void TearDown() override {
    sigaction(SIGHUP, &previous_, nullptr);
    ResetInterrupt();
  }

  struct sigaction previous_ {};
};

// A signal that comes while the wait sleeps, on whichever thread it lands,
// ends the wait then and there.
TEST_F(InterruptTest, SignalEndsTheWaitAtOnce) {
  std::future<bool> waited =
      std::async(std::launch::async, [] { return WaitForInterrupt(Clock::now() + kNever); });
  ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the wait ended with no request";
  ::kill(::getpid(), SIGHUP);
  ASSERT_EQ(waited.wait_for(kGiveUp), std::future_status::ready) << "the wait slept on";
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(InterruptSignal(), SIGHUP);
  // Once asked, every later wait returns at once.
  EXPECT_TRUE(WaitForInterrupt(Clock::now() + kNever));
}

// The first signal that asked is the one the program ends by: a second
// one, of another kind, does not take its place.
TEST_F(InterruptTest, TheFirstOfTwoSignalsIsKept) {
  RequestInterrupt(SIGINT);
  RequestInterrupt(SIGTERM);
  EXPECT_TRUE(InterruptRequested());
  EXPECT_EQ(InterruptSignal(), SIGINT);
  ResetInterrupt();
  EXPECT_FALSE(InterruptRequested());
  EXPECT_EQ(InterruptSignal(), 0);
  RequestInterrupt(SIGTERM);
  EXPECT_EQ(InterruptSignal(), SIGTERM);
}

TEST_F(InterruptTest, WaitWithoutARequestLastsToItsDeadline) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(WaitForInterrupt(deadline));
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_FALSE(WaitForInterrupt(Clock::now() - std::chrono::seconds(1)));
}

}  // namespace
