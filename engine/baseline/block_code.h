// The block code character by character, as first written: the baseline that
// the word-parallel code of engine/block_code.h must match byte for byte.
#pragma once

#include <string>

#include "engine/block_code.h"
#include "lumisign.h"

// Character 6*j + t is the parity of bit (7 - t) over the eight pixels of block column j.
std::string BlockParity(const BMAT* mat, int by, int bx);
// Number of positions 0..47 where BlockParity and the stored code differ.
int BlockParityErrors(const BMAT* mat, int by, int bx);
// Writes every full block's parity into bit 0 of its pixels 0..47.
void EmbedBlockCodes(BMAT* mat);
// Paints every full block with kAlteredThreshold or more differences white (255).
void MarkAlteredBlocks(BMAT* mat);
