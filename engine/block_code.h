// The per-block authentication code: for every full 8x8 block, the column
// parities of bits 7..2 (48 bits), stored in bit 0 of block rows 0..5.
#pragma once

#include <string>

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
    bool operator==(const BlockPos& other) const;
};

}  // namespace lumisign

// Character 6*j + t is the parity of bit (7 - t) over the eight pixels of block column j.
std::string BlockParity(const BMAT* mat, int by, int bx);
// Number of positions 0..47 where BlockParity and the stored code differ.
int BlockParityErrors(const BMAT* mat, int by, int bx);
// Writes every full block's parity into bit 0 of its pixels 0..47.
void EmbedBlockCodes(BMAT* mat);
// Paints every full block with kAlteredThreshold or more differences white (255).
void MarkAlteredBlocks(BMAT* mat);
