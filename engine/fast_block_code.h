// Word-parallel block code: the same bytes as EmbedBlockCodes and
// MarkAlteredBlocks, a whole block row of pixels per 64-bit word.
#pragma once

#include <vector>

#include "engine/block_code.h"

namespace lumisign {

void EmbedBlockCodesFast(BMAT* mat);
// painted (may be null) receives the painted blocks in raster order.
void MarkAlteredBlocksFast(BMAT* mat, std::vector<BlockPos>* painted);

// The same over block rows [byBegin, byEnd) only; disjoint ranges may run in parallel.
void EmbedBlockCodeRows(BMAT* mat, int byBegin, int byEnd);
void MarkAlteredBlockRows(BMAT* mat, int byBegin, int byEnd, std::vector<BlockPos>* painted);

}  // namespace lumisign
