#include "engine/block_code.h"

#include <array>
#include <cstdint>

#include "engine/word_bits.h"

namespace lumisign {

namespace {

// Six bits reversed: bit s of the input becomes bit 5 - s.
constexpr std::array<std::uint8_t, 64> MakeReverse6() {
    std::array<std::uint8_t, 64> table{};
    for (unsigned v = 0; v < 64; ++v) {
        unsigned r = 0;
        for (unsigned s = 0; s < 6; ++s) {
            r |= ((v >> s) & 1u) << (5 - s);
        }
        table[v] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 64> kReverse6 = MakeReverse6();

struct Block {
    unsigned char* rows[kBlockSize];
    std::uint64_t words[kBlockSize];
};

void LoadBlock(const BMAT* mat, int by, int bx, Block* block) {
    for (int r = 0; r < kBlockSize; ++r) {
        block->rows[r] = mat->data[by * kBlockSize + r] + bx * kBlockSize;
        block->words[r] = words::Load(block->rows[r]);
    }
}

// Bit k (0..47) is parity character k: bit (7 - k % 6) of the XOR of block column k / 6.
std::uint64_t Parity(const Block& block) {
    std::uint64_t columns = 0;
    for (std::uint64_t w : block.words) {
        columns ^= w;
    }
    std::uint64_t parity = 0;
    for (int j = 0; j < kBlockSize; ++j) {
        const unsigned high6 = static_cast<unsigned>(columns >> (8 * j + 2)) & 63u;
        parity |= static_cast<std::uint64_t>(kReverse6[high6]) << (6 * j);
    }
    return parity;
}

// Bit k is bit 0 of block pixel k, block rows 0..5.
std::uint64_t StoredCode(const Block& block) {
    std::uint64_t code = 0;
    for (int r = 0; r < kCodeLength / kBlockSize; ++r) {
        code |= static_cast<std::uint64_t>(words::GatherBit0(block.words[r])) << (8 * r);
    }
    return code;
}

// Calls found(block, its place) for every altered block of block rows
// [byBegin, byEnd), in raster order. A template, so that each caller's loop
// is compiled whole: a call per block costs a tenth of a detection.
template <typename Found>
void ForEachAlteredBlock(const BMAT* mat, int byBegin, int byEnd, Found&& found) {
    if (mat == nullptr || mat->data == nullptr) {
        return;
    }
    const int blockCols = mat->cols / kBlockSize;
    for (int by = byBegin; by < byEnd; ++by) {
        for (int bx = 0; bx < blockCols; ++bx) {
            Block block;
            LoadBlock(mat, by, bx, &block);
            const int differences = words::PopCount(Parity(block) ^ StoredCode(block));
            if (differences >= kAlteredThreshold) {
                found(block, BlockPos{by, bx});
            }
        }
    }
}

}  // namespace

void EmbedBlockCodeRows(BMAT* mat, int byBegin, int byEnd) {
    if (mat == nullptr || mat->data == nullptr) {
        return;
    }
    const int blockCols = mat->cols / kBlockSize;
    for (int by = byBegin; by < byEnd; ++by) {
        for (int bx = 0; bx < blockCols; ++bx) {
            Block block;
            LoadBlock(mat, by, bx, &block);
            const std::uint64_t parity = Parity(block);
            for (int r = 0; r < kCodeLength / kBlockSize; ++r) {
                const unsigned code = static_cast<unsigned>(parity >> (8 * r)) & 0xFFu;
                const std::uint64_t w =
                    (block.words[r] & ~words::kLaneBit0) | words::kSpreadBit0[code];
                words::Store(block.rows[r], w);
            }
        }
    }
}

void MarkAlteredBlockRows(BMAT* mat, int byBegin, int byEnd, std::vector<BlockPos>* painted) {
    ForEachAlteredBlock(mat, byBegin, byEnd, [&](const Block& block, BlockPos pos) {
        for (unsigned char* row : block.rows) {
            words::Store(row, words::kAllOnes);
        }
        if (painted != nullptr) {
            painted->push_back(pos);
        }
    });
}

void FindAlteredBlockRows(const BMAT* mat, int byBegin, int byEnd, std::vector<BlockPos>* altered) {
    ForEachAlteredBlock(mat, byBegin, byEnd,
                        [&](const Block&, BlockPos pos) { altered->push_back(pos); });
}

void PaintBlock(BMAT* mat, BlockPos block) {
    for (int r = 0; r < kBlockSize; ++r) {
        words::Store(mat->data[block.row * kBlockSize + r] + block.col * kBlockSize,
                     words::kAllOnes);
    }
}

void EmbedBlockCodes(BMAT* mat) {
    if (mat != nullptr) {
        EmbedBlockCodeRows(mat, 0, mat->rows / kBlockSize);
    }
}

void MarkAlteredBlocks(BMAT* mat, std::vector<BlockPos>* painted) {
    if (mat != nullptr) {
        MarkAlteredBlockRows(mat, 0, mat->rows / kBlockSize, painted);
    }
}

}  // namespace lumisign
