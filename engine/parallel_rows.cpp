/*
 * Splits a range of rows between the calling thread and one extra thread, and returns only when
 * both are done. An exception from either half reaches the caller, the calling thread's own taking
 * precedence.
 */
#include "engine/parallel_rows.h"

#include <exception>
#include <system_error>
#include <thread>

#include "engine/fast_block_code.h"

namespace lumisign {

namespace {

constexpr long long kMinParallelPixels = 1LL << 20;

}  // namespace

void SplitRows(int count, long long pixels, const std::function<void(int, int)>& work) {
    // hardware_concurrency may return 0 when the number is unknown; that too keeps the work on
    // this thread.
    if (count < 2 || pixels < kMinParallelPixels || std::thread::hardware_concurrency() < 2) {
        work(0, count);
        return;
    }
    // An odd count gives the second thread the extra row: 5 splits into [0, 2) and [2, 5).
    const int middle = count / 2;
    std::exception_ptr failure;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                work(middle, count);
            } catch (...) {
                // An exception leaving the thread's function would end the process, so it is
                // carried over to the caller.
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
        // Destroying a joinable thread terminates the process, and the other half still uses this
        // frame's locals.
        second.join();
        throw;
    }
    second.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void EmbedBlockCodesParallel(BMAT* mat) {
    const long long pixels = 1LL * mat->rows * mat->cols;
    SplitRows(mat->rows / kBlockSize, pixels,
              [mat](int begin, int end) { EmbedBlockCodeRows(mat, begin, end); });
}

void MarkAlteredBlocksParallel(BMAT* mat, std::vector<BlockPos>* painted) {
    const long long pixels = 1LL * mat->rows * mat->cols;
    const int blockRows = mat->rows / kBlockSize;
    // Each half lists its own blocks; the top half's come first, as in one pass.
    std::vector<BlockPos> lower;
    SplitRows(blockRows, pixels, [&](int begin, int end) {
        // Only the range starting at 0 writes to painted, so the threads never share a list.
        MarkAlteredBlockRows(mat, begin, end, begin == 0 ? painted : &lower);
    });
    if (painted != nullptr) {
        painted->insert(painted->end(), lower.begin(), lower.end());
    }
}

}  // namespace lumisign
