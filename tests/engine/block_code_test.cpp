#include "engine/baseline/block_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_matrix.h"

namespace {

using lumisign::test::Matrix;

// Eight equal pixels in a column cancel out, so the parity is zero. The values are even, so
// writing zeros into bit 0 leaves them as they were.
TEST(BlockParity, UniformBlocksHaveZeroParityAndCodingChangesNothing) {
    for (unsigned char value : {0, 128, 252}) {
        SCOPED_TRACE(static_cast<int>(value));
        Matrix m(8, 8, value);
        EXPECT_EQ(BlockParity(m.get(), 0, 0), std::string(48, '0'));
        const std::vector<unsigned char> before = m.bytes();
        EmbedBlockCodes(m.get());
        EXPECT_EQ(m.bytes(), before);
    }
}

TEST(BlockParity, OnePixelSetsItsColumnsSixBits) {
    Matrix m(8, 8, 0);
    m.at(0, 0) = 255;
    EXPECT_EQ(BlockParity(m.get(), 0, 0), std::string(6, '1') + std::string(42, '0'));

    EmbedBlockCodes(m.get());
    // The six ones land in columns 0 to 5 of row 0; the first pixel is already odd and stays 255.
    const std::vector<unsigned char> row0 = {255, 1, 1, 1, 1, 1, 0, 0};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(m.at(0, x), row0[x]) << "column " << x;
    }
    for (int y = 1; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(m.at(y, x), 0) << "pixel " << y << "," << x;
        }
    }
    EXPECT_EQ(BlockParityErrors(m.get(), 0, 0), 0);
}

TEST(BlockParity, CharacterPositionFollowsColumnAndBit) {
    Matrix m(8, 8, 0);
    m.at(5, 3) = 0x04;  // bit 2 of column 3: character 6*3 + 5
    const std::string parity = BlockParity(m.get(), 0, 0);
    // Finding the same position from both ends shows that it is the only '1'.
    EXPECT_EQ(parity.find('1'), 23u);
    EXPECT_EQ(parity.rfind('1'), 23u);
}

// A coded block with a change applied; how many code bits disagree, and is it painted.
TEST(MarkAlteredBlocks, PaintsBlocksWithThreeOrMoreDifferences) {
    struct Change {
        int y, x;
        unsigned char mask;
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        int errors;
    };
    // A flipped pixel bit changes its column's parity, and a second flip of the same bit in that
    // column cancels it. 0xC4 flips bits 7, 6 and 2 and so counts three. Flipping bit 0 in rows 0
    // to 5 damages the stored code itself, one difference for each pixel.
    const Case cases[] = {
        {"bit 7 of one pixel", {{2, 2, 0x80}}, 1},
        {"bit 7 in two pixels of one column", {{2, 2, 0x80}, {4, 2, 0x80}}, 0},
        {"bit 7 in three columns", {{1, 0, 0x80}, {3, 4, 0x80}, {7, 7, 0x80}}, 3},
        {"bits 7 and 6 and 2 of one pixel", {{6, 1, 0xC4}}, 3},
        {"bit 0 of one pixel in rows 0..5", {{5, 7, 0x01}}, 1},
        {"bit 0 of three pixels in rows 0..5", {{0, 0, 0x01}, {2, 3, 0x01}, {5, 6, 0x01}}, 3},
        {"bit 0 in rows 6 and 7", {{6, 0, 0x01}, {6, 5, 0x01}, {7, 1, 0x01}, {7, 7, 0x01}}, 0},
        {"bit 1 of many pixels", {{0, 0, 0x02}, {1, 1, 0x02}, {3, 5, 0x02}, {7, 7, 0x02}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = Matrix::Random(8, 8, 99);
        EmbedBlockCodes(m.get());
        // Starting from zero differences ties the later count to the changes alone.
        ASSERT_EQ(BlockParityErrors(m.get(), 0, 0), 0);
        for (const Change& change : c.changes) {
            m.at(change.y, change.x) ^= change.mask;
        }
        EXPECT_EQ(BlockParityErrors(m.get(), 0, 0), c.errors);
        const std::vector<unsigned char> before = m.bytes();
        MarkAlteredBlocks(m.get());
        if (c.errors >= 3) {
            EXPECT_EQ(m.bytes(), std::vector<unsigned char>(64, 255));
        } else {
            EXPECT_EQ(m.bytes(), before);
        }
    }
}

TEST(EmbedBlockCodes, CodesFullBlocksOnly) {
    Matrix m = Matrix::Random(20, 20, 5);
    const Matrix original = m.Clone();
    EmbedBlockCodes(m.get());
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // 20 = 2 * 8 + 4, so the last four rows and columns are outside the grid. Only pixels
            // that carry code may differ from the original, and only in bit 0.
            const bool coded = y < 16 && x < 16 && y % 8 < 6;
            const unsigned mask = coded ? 0xFEu : 0xFFu;
            ASSERT_EQ(m.at(y, x) & mask, original.at(y, x) & mask) << y << "," << x;
        }
    }
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
            EXPECT_EQ(BlockParityErrors(m.get(), by, bx), 0) << by << "," << bx;
        }
    }
}

TEST(MarkAlteredBlocks, NeverTouchesTheStripsOutsideTheGrid) {
    Matrix m = Matrix::Random(20, 20, 6);
    EmbedBlockCodes(m.get());
    // Damage everything: every block is altered, the strips must stay as they are.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Flips one of bits 7 to 2. Down the eight rows of a block column the shift passes
            // through all six and repeats two, which cancel; four differences remain in each
            // column, 32 in each block.
            m.at(y, x) ^= static_cast<unsigned char>(0x80 >> ((x + y) % 6));
        }
    }
    const Matrix damaged = m.Clone();
    MarkAlteredBlocks(m.get());
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inGrid = y < 16 && x < 16;
            if (!inGrid) {
                ASSERT_EQ(m.at(y, x), damaged.at(y, x)) << y << "," << x;
            }
        }
    }
    // One corner of the first block and the opposite corner of the last, to show that painting did
    // happen.
    EXPECT_EQ(m.at(0, 0), 255);
    EXPECT_EQ(m.at(15, 15), 255);
}

TEST(BlockWalks, MatricesNarrowerOrLowerThanABlockHaveNoBlocks) {
    for (auto [rows, cols] : {std::pair{7, 20}, std::pair{20, 7}, std::pair{7, 7}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        Matrix m = Matrix::Random(rows, cols, 3);
        const std::vector<unsigned char> before = m.bytes();
        EmbedBlockCodes(m.get());
        EXPECT_EQ(m.bytes(), before);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                // Flips all six covered bits, yet without a full block there is no code to compare
                // and nothing is painted.
                m.at(y, x) ^= 0xFC;
            }
        }
        const std::vector<unsigned char> damaged = m.bytes();
        MarkAlteredBlocks(m.get());
        EXPECT_EQ(m.bytes(), damaged);
    }
}

TEST(BlockPos, ComparesRowAndColumn) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((lumisign::BlockPos{1, 2} == lumisign::BlockPos{1, 2}));
    EXPECT_FALSE((lumisign::BlockPos{1, 2} == lumisign::BlockPos{2, 1}));
}

}  // namespace
