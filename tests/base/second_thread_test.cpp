// The kept second thread: both halves of every job run, each job finishes
// before the next starts, and failures reach the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/second_thread.h"

namespace lumisign {
namespace {

TEST(SecondThread, RunsBothHalvesOfEveryJobBeforeTheNext) {
    SecondThread second;
    std::vector<int> sums(2, 0);
    std::thread::id other;
    for (int job = 0; job < 500; ++job) {
        // Each half reads what the other half wrote in the job before.
        const int before = sums[0] + sums[1];
        second.Both([&](int half) {
            sums[half] += 1 + before % 2;
            if (half == 1) {
                other = std::this_thread::get_id();
            }
        });
        ASSERT_EQ(sums[0], sums[1]) << "job " << job;
    }
    if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_NE(other, std::this_thread::get_id());
    }
}

TEST(SecondThread, AFailureInEitherHalfReachesTheCallerAfterBothHaveRun) {
    SecondThread second;
    for (int failing = 0; failing < 2; ++failing) {
        std::atomic<int> ran{0};
        EXPECT_THROW(second.Both([&](int half) {
            ++ran;
            if (half == failing) {
                throw std::runtime_error("half failed");
            }
        }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 2);
    }
    // Still usable afterwards.
    std::atomic<int> ran{0};
    second.Both([&](int) { ++ran; });
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace lumisign
