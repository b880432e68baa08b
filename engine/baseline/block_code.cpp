#include "engine/baseline/block_code.h"

#include "engine/baseline/bit_plane.h"
#include "engine/baseline/bits.h"

namespace {

using lumisign::kBlockSize;
using lumisign::kCodeLength;

// Bits 7..2 of the eight pixels of block row r, six characters per pixel.
std::string RowText(const BMAT* mat, int by, int bx, int r) {
    std::string text;
    text.reserve(kCodeLength);
    const unsigned char* row = mat->data[by * kBlockSize + r] + bx * kBlockSize;
    for (int j = 0; j < kBlockSize; ++j) {
        int bits[8];
        ByteToBits(row[j], bits);
        for (int t = 0; t < 6; ++t) {
            text.push_back(bits[t] == 1 ? '1' : '0');
        }
    }
    return text;
}

void CopyBlockOut(const BMAT* mat, int by, int bx, unsigned char run[64]) {
    for (int k = 0; k < 64; ++k) {
        run[k] = mat->data[by * kBlockSize + k / kBlockSize][bx * kBlockSize + k % kBlockSize];
    }
}

void CopyBlockIn(BMAT* mat, int by, int bx, const unsigned char run[64]) {
    for (int k = 0; k < 64; ++k) {
        mat->data[by * kBlockSize + k / kBlockSize][bx * kBlockSize + k % kBlockSize] = run[k];
    }
}

}  // namespace

std::string BlockParity(const BMAT* mat, int by, int bx) {
    std::string parity = RowText(mat, by, bx, 0);
    for (int r = 1; r < kBlockSize; ++r) {
        const std::string next = RowText(mat, by, bx, r);
        for (int k = 0; k < kCodeLength; ++k) {
            parity[k] = parity[k] != next[k] ? '1' : '0';
        }
    }
    return parity;
}

int BlockParityErrors(const BMAT* mat, int by, int bx) {
    const std::string parity = BlockParity(mat, by, bx);
    unsigned char run[64];
    CopyBlockOut(mat, by, bx, run);
    char stored[kCodeLength + 1];
    ExtractBitPlane(run, stored, kCodeLength, 1);
    int differences = 0;
    for (int k = 0; k < kCodeLength; ++k) {
        if (parity[k] != stored[k]) {
            ++differences;
        }
    }
    return differences;
}

void EmbedBlockCodes(BMAT* mat) {
    const int blockRows = mat->rows / kBlockSize;
    const int blockCols = mat->cols / kBlockSize;
    for (int by = 0; by < blockRows; ++by) {
        for (int bx = 0; bx < blockCols; ++bx) {
            unsigned char run[64];
            CopyBlockOut(mat, by, bx, run);
            const std::string parity = BlockParity(mat, by, bx);
            EmbedBitPlane(run, parity.c_str(), run, kCodeLength, 1);
            CopyBlockIn(mat, by, bx, run);
        }
    }
}

void MarkAlteredBlocks(BMAT* mat) {
    const int blockRows = mat->rows / kBlockSize;
    const int blockCols = mat->cols / kBlockSize;
    for (int by = 0; by < blockRows; ++by) {
        for (int bx = 0; bx < blockCols; ++bx) {
            if (BlockParityErrors(mat, by, bx) >= lumisign::kAlteredThreshold) {
                unsigned char white[64];
                for (unsigned char& pixel : white) {
                    pixel = 255;
                }
                CopyBlockIn(mat, by, bx, white);
            }
        }
    }
}
