// The threads that share a band's tiles: every job runs exactly once in
// each round, rounds follow each other without losing or repeating a job,
// and a round of none or one job is the caller's alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/signed/tile_pool.h"

namespace lumisign::signed_scheme {
namespace {

TEST(TilePool, EveryJobOnceInEveryRound) {
    TilePool pool;
    for (int round = 0; round < 300; ++round) {
        const int count = round % 37;
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        pool.Run(count, [&](int k) { runs[static_cast<std::size_t>(k)].fetch_add(1); });
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << round << " " << k;
        }
    }
}

TEST(TilePool, AJobsExceptionReachesTheCallerAfterTheRound) {
    TilePool pool;
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(40,
                          [&](int k) {
                              ++ran;
                              if (k == 17) {
                                  throw std::runtime_error("job 17");
                              }
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 40);
    // The pool goes on with the next round.
    std::atomic<int> next{0};
    pool.Run(10, [&](int) { ++next; });
    EXPECT_EQ(next.load(), 10);
}

TEST(TilePool, OneJobRunsOnTheCallersThread) {
    TilePool pool;
    std::thread::id ran;
    pool.Run(1, [&](int) { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
    int calls = 0;
    pool.Run(0, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(TilePool, SharesARoundAmongThreadsWhenThereAreCores) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one core";
    }
    TilePool pool;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    pool.Run(64, [&](int) {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
    });
    EXPECT_GT(most.load(), 1);
}

}  // namespace
}  // namespace lumisign::signed_scheme
