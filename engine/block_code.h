// The per-block authentication code: for every full 8x8 block, the column
// parities of bits 7..2 (48 bits), stored in bit 0 of block rows 0..5. This is
// the code that runs, a whole block row of pixels per 64-bit word; the same
// code character by character is in engine/baseline/block_code.h.
#pragma once

#include <vector>

#include "lumisign.h"

namespace lumisign {

constexpr int kBlockSize = 8;
constexpr int kCodeLength = 48;
// A block with this many differing code bits or more counts as altered.
constexpr int kAlteredThreshold = 3;

// A block by its block row and block column (top-left pixel 8*row, 8*col).
struct BlockPos {
    int row;
    int col;
    bool operator==(const BlockPos& other) const { return row == other.row && col == other.col; }
};

// Over block rows [byBegin, byEnd) only; disjoint ranges may run in parallel.
void EmbedBlockCodeRows(BMAT* mat, int byBegin, int byEnd);
// painted (may be null) receives the painted blocks in raster order.
void MarkAlteredBlockRows(BMAT* mat, int byBegin, int byEnd, std::vector<BlockPos>* painted);
// The blocks MarkAlteredBlockRows would paint, found without changing a pixel;
// PaintBlock on each of them then gives its bytes.
void FindAlteredBlockRows(const BMAT* mat, int byBegin, int byEnd, std::vector<BlockPos>* altered);
void PaintBlock(BMAT* mat, BlockPos block);

// The same over the whole matrix.
void EmbedBlockCodes(BMAT* mat);
void MarkAlteredBlocks(BMAT* mat, std::vector<BlockPos>* painted);

}  // namespace lumisign
