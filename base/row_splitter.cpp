/*
 * Runs a job over rows [0, count) as two halves, the upper on a temporary thread and the lower on
 * the caller's, or as one call when it is not split.
 */
#include "base/row_splitter.h"

#include <exception>
#include <system_error>
#include <thread>

namespace lumisign {

namespace {

constexpr long long kMinParallelPixels = 1LL << 20;

}  // namespace

void SplitRows(int count, long long pixels, const std::function<void(int, int)>& work) {
    if (count < 2 || pixels < kMinParallelPixels || std::thread::hardware_concurrency() < 2) {
        work(0, count);
        return;
    }
    const int middle = count / 2;
    std::exception_ptr failure;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                work(middle, count);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the same work on this one, not a failed pipeline.
        work(0, count);
        return;
    }
    try {
        work(0, middle);
    } catch (...) {
        // Leaving with the thread unjoined would terminate the program, and its lambda still uses
        // this frame's locals.
        second.join();
        throw;
    }
    second.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace lumisign
