// Work on independent row ranges spread over two threads. Which thread does
// which range never changes a result: callers give disjoint ranges and merge
// per-range results in range order.
#pragma once

#include <functional>

namespace lumisign {

// Calls work(begin, end) over [0, count) split into at most two ranges; small
// jobs (fewer than about a million pixels) stay on the calling thread. An
// exception from either range reaches the caller after both have finished.
void SplitRows(int count, long long pixels, const std::function<void(int, int)>& work);

}  // namespace lumisign
