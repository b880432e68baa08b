// The word-parallel block code and message plane must give exactly the bytes
// and results of the character-by-character baseline functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/baseline/bit_plane.h"
#include "engine/baseline/block_code.h"
#include "engine/block_code.h"
#include "engine/end_marker.h"
#include "engine/message_plane.h"
#include "support/test_matrix.h"

namespace {

using lumisign::BlockPos;
using lumisign::test::Matrix;

struct Shape {
    int rows;
    int cols;
};

const Shape kShapes[] = {{1, 1},   {1, 40},  {3, 5},  {7, 7},   {7, 20},  {20, 7},
                         {8, 8},   {8, 9},   {9, 17}, {16, 16}, {20, 20}, {31, 45},
                         {64, 63}, {100, 3}, {33, 1}, {24, 64}, {13, 71}};

std::string ShapeName(const Shape& s) {
    return std::to_string(s.rows) + "x" + std::to_string(s.cols);
}

// Reference: the whole matrix as one run, marker appended, plane 2 written.
void EmbedMessagePlaneReference(BMAT* m, const std::string& bits) {
    const int n = m->rows * m->cols;
    std::vector<unsigned char> run(m->data[0], m->data[0] + n);
    std::vector<unsigned char> out(n);
    char* marked = AppendEndMarker(bits.c_str());
    ASSERT_NE(marked, nullptr);
    EmbedBitPlane(run.data(), marked, out.data(), n, 2);
    std::free(marked);
    std::memcpy(m->data[0], out.data(), n);
}

int ExtractMessagePlaneReference(const BMAT* m, std::string* message) {
    const int n = m->rows * m->cols;
    std::vector<char> text(n + 1);
    ExtractBitPlane(m->data[0], text.data(), n, 2);
    char* stripped = StripEndMarker(text.data());
    if (IsMarkerNotFound(stripped)) {
        return -1;
    }
    *message = stripped;
    ReleaseStripped(stripped);
    return 0;
}

std::string RandomBits(std::mt19937* engine, int count) {
    std::string bits(count > 0 ? count : 0, '0');
    for (char& c : bits) {
        c = ((*engine)() & 1) != 0 ? '1' : '0';
    }
    return bits;
}

TEST(BlockCodeKernel, EmbedsTheSameBytes) {
    unsigned seed = 1;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(ShapeName(shape));
        Matrix reference = Matrix::Random(shape.rows, shape.cols, seed++);
        Matrix fast = reference.Clone();
        EmbedBlockCodes(reference.get());
        lumisign::EmbedBlockCodes(fast.get());
        EXPECT_EQ(fast.bytes(), reference.bytes());
    }
}

TEST(BlockCodeKernel, PaintsTheSameBlocksAfterRandomTampering) {
    std::mt19937 engine(2024);
    unsigned seed = 100;
    for (const Shape& shape : kShapes) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(ShapeName(shape) + " round " + std::to_string(round));
            Matrix m = Matrix::Random(shape.rows, shape.cols, seed++);
            EmbedBlockCodes(m.get());
            // Flip a few random bits anywhere, more with every round.
            const int flips = 1 + round * static_cast<int>(m.size() / 16);
            for (int i = 0; i < flips; ++i) {
                const int y = static_cast<int>(engine() % m.rows());
                const int x = static_cast<int>(engine() % m.cols());
                m.at(y, x) ^= static_cast<unsigned char>(1u << (engine() % 8));
            }
            std::vector<BlockPos> expected;
            for (int by = 0; by < m.rows() / 8; ++by) {
                for (int bx = 0; bx < m.cols() / 8; ++bx) {
                    if (BlockParityErrors(m.get(), by, bx) >= 3) {
                        expected.push_back(BlockPos{by, bx});
                    }
                }
            }
            Matrix fast = m.Clone();
            Matrix found = m.Clone();
            MarkAlteredBlocks(m.get());
            std::vector<BlockPos> painted;
            lumisign::MarkAlteredBlocks(fast.get(), &painted);
            EXPECT_EQ(fast.bytes(), m.bytes());
            EXPECT_EQ(painted, expected);

            // Finding changes nothing; painting what was found gives the same bytes.
            const Matrix untouched = found.Clone();
            std::vector<BlockPos> altered;
            FindAlteredBlockRows(found.get(), 0, found.rows() / 8, &altered);
            EXPECT_EQ(found.bytes(), untouched.bytes());
            EXPECT_EQ(altered, expected);
            for (const BlockPos& block : altered) {
                PaintBlock(found.get(), block);
            }
            EXPECT_EQ(found.bytes(), m.bytes());
        }
    }
}

TEST(BlockCodeKernel, PaintedListMayBeNull) {
    Matrix m = Matrix::Random(16, 16, 7);
    Matrix fast = m.Clone();
    MarkAlteredBlocks(m.get());
    lumisign::MarkAlteredBlocks(fast.get(), nullptr);
    EXPECT_EQ(fast.bytes(), m.bytes());
}

TEST(MessagePlaneKernel, EmbedsTheSameBytesAtEveryLength) {
    std::mt19937 engine(77);
    unsigned seed = 200;
    for (const Shape& shape : kShapes) {
        const int n = shape.rows * shape.cols;
        for (int length : {0, 1, 7, 8, 9, n / 2, n - 40, n - 33, n - 32, n - 1, n, n + 5}) {
            if (length < 0) {
                continue;
            }
            SCOPED_TRACE(ShapeName(shape) + " length " + std::to_string(length));
            const std::string bits = RandomBits(&engine, length);
            Matrix reference = Matrix::Random(shape.rows, shape.cols, seed++);
            Matrix fast = reference.Clone();
            EmbedMessagePlaneReference(reference.get(), bits);
            lumisign::EmbedMessagePlane(fast.get(), bits.c_str(), length);
            EXPECT_EQ(fast.bytes(), reference.bytes());
        }
    }
}

TEST(MessagePlaneKernel, TreatsEveryCharacterButOneAsAClearBit) {
    // 0xB1 differs from '1' only in its top bit: a sloppy byte compare would take it for '1'.
    const std::string bits =
        "1x0\xB1"
        "1\x01\x31\xF1"
        "0101\xB1\xB1\xB1\xB1"
        "1";
    Matrix reference = Matrix::Random(9, 9, 11);
    Matrix fast = reference.Clone();
    EmbedMessagePlaneReference(reference.get(), bits);
    lumisign::EmbedMessagePlane(fast.get(), bits.c_str(), static_cast<int>(bits.size()));
    EXPECT_EQ(fast.bytes(), reference.bytes());
}

TEST(MessagePlaneKernel, ExtractsTheSameMessage) {
    std::mt19937 engine(5);
    unsigned seed = 300;
    for (const Shape& shape : kShapes) {
        const int n = shape.rows * shape.cols;
        for (int length : {0, 1, 13, n / 3, n - 33}) {
            if (length < 0) {
                continue;
            }
            SCOPED_TRACE(ShapeName(shape) + " length " + std::to_string(length));
            Matrix m = Matrix::Random(shape.rows, shape.cols, seed++);
            const std::string bits = RandomBits(&engine, length);
            lumisign::EmbedMessagePlane(m.get(), bits.c_str(), length);
            std::string expected = "untouched";
            std::string actual = "untouched";
            const int expectedResult = ExtractMessagePlaneReference(m.get(), &expected);
            EXPECT_EQ(lumisign::ExtractMessagePlane(m.get(), &actual), expectedResult);
            EXPECT_EQ(actual, expected);
            if (length > 0 && length <= n - 33) {
                EXPECT_EQ(actual, bits);  // an untouched plane gives back its message
            }
        }
    }
}

TEST(MessagePlaneKernel, ExtractsTheSameFromDamagedPlanes) {
    std::mt19937 engine(9);
    const std::string marker = EndMarker;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const Shape shape = kShapes[round % (sizeof kShapes / sizeof kShapes[0])];
        Matrix m = Matrix::Random(shape.rows, shape.cols, 400 + round);
        const int n = static_cast<int>(m.size());
        // Plant a few markers with 0, 1 or 2 flipped characters at random places.
        std::string plane = RandomBits(&engine, n);
        for (int k = 0; k < 3 && n > 32; ++k) {
            const int at = static_cast<int>(engine() % (n - 31));
            std::string planted = marker;
            for (unsigned f = engine() % 3; f > 0; --f) {
                const int i = static_cast<int>(engine() % 32);
                planted[i] = planted[i] == '1' ? '0' : '1';
            }
            plane.replace(at, 32, planted);
        }
        std::vector<unsigned char> run(m.get()->data[0], m.get()->data[0] + n);
        EmbedBitPlane(run.data(), plane.c_str(), m.get()->data[0], n, 2);
        // Tamper and paint, the way detection reads the plane.
        EmbedBlockCodes(m.get());
        if (round % 2 == 1) {
            m.at(0, 0) ^= 0xE0;
            MarkAlteredBlocks(m.get());
        }
        std::string expected = "untouched";
        std::string actual = "untouched";
        const int expectedResult = ExtractMessagePlaneReference(m.get(), &expected);
        EXPECT_EQ(lumisign::ExtractMessagePlane(m.get(), &actual), expectedResult);
        EXPECT_EQ(actual, expected);
    }
}

TEST(MessagePlaneKernel, NoMarkerInAZeroPlaneOrAtPositionZero) {
    struct Case {
        const char* name;
        Shape shape;
        std::string plane;
    };
    const Case cases[] = {
        {"all zeros", {10, 10}, std::string(100, '0')},
        {"marker only at position 0", {8, 8}, EndMarker},
        {"exactly 32 pixels", {4, 8}, EndMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m(c.shape.rows, c.shape.cols, 0);
        EmbedBitPlane(m.get()->data[0], c.plane.c_str(), m.get()->data[0],
                      static_cast<int>(m.size()), 2);
        std::string message = "untouched";
        EXPECT_EQ(lumisign::ExtractMessagePlane(m.get(), &message), -1);
        EXPECT_EQ(message, "untouched");
    }
}

}  // namespace
