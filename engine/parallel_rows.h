// Work on independent row ranges spread over two threads. Which thread does
// which range never changes a result: callers give disjoint ranges and merge
// per-range results in range order.
#pragma once

#include <functional>
#include <vector>

#include "engine/block_code.h"

namespace lumisign {

// Calls work(begin, end) over [0, count) split into at most two ranges; small
// jobs (fewer than about a million pixels) stay on the calling thread.
void SplitRows(int count, long long pixels, const std::function<void(int, int)>& work);

// EmbedBlockCodesFast and MarkAlteredBlocksFast over two threads: the same bytes
// and the same painted blocks in the same raster order.
void EmbedBlockCodesParallel(BMAT* mat);
void MarkAlteredBlocksParallel(BMAT* mat, std::vector<BlockPos>* painted);

}  // namespace lumisign
