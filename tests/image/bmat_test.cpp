/*
 * Pins down how BMAT byte matrices are created, deleted and copied. Creation returns 0 even when
 * it yields a record without data, so the tests judge it by the data pointer and by the text
 * captured from DiagStream. Copying treats both matrices as flat runs of bytes and ignores their
 * shapes. A record that DeleteBMAT refuses still belongs to the caller, which is why those tests
 * end with FreeRefused.
 */
#include "image/bmat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/diag.h"
#include "support/capture_stdout.h"
#include "support/test_matrix.h"

namespace {

using lumisign::test::CaptureStream;
using lumisign::test::Matrix;

// Releases a record that DeleteBMAT refuses, so the test itself leaks nothing.
void FreeRefused(BMAT* mat) {
    if (mat == nullptr) {
        return;
    }
    // Null data means creation failed and only the record exists. Otherwise data[0] must be
    // readable, even for a matrix of 0 rows.
    if (mat->data != nullptr) {
        // data[0] is the single block that holds all rows, and its address is stored in the table,
        // so it has to be freed before the table.
        std::free(mat->data[0]);
        std::free(mat->data);
    }
    std::free(mat);
}

TEST(CreateBMAT, MakesContiguousZeroRows) {
    BMAT* mat = nullptr;
    EXPECT_EQ(CreateBMAT(&mat, 3, 4), 0);
    ASSERT_NE(mat, nullptr);
    ASSERT_NE(mat->data, nullptr);
    EXPECT_EQ(mat->rows, 3);
    EXPECT_EQ(mat->cols, 4);
    // Rows are packed without padding: with 4 columns, row 1 starts at byte 4 and row 2 at byte 8,
    // so all 12 bytes can be read through data[0].
    EXPECT_EQ(mat->data[1], mat->data[0] + 4);
    EXPECT_EQ(mat->data[2], mat->data[0] + 8);
    EXPECT_EQ(std::vector<unsigned char>(mat->data[0], mat->data[0] + 12),
              std::vector<unsigned char>(12, 0));
    EXPECT_EQ(DeleteBMAT(mat), 0);
}

TEST(Zeros, MakesAZeroMatrix) {
    BMAT* mat = nullptr;
    EXPECT_EQ(Zeros(&mat, 2, 3), 0);
    ASSERT_TRUE(lumisign::HasData(mat));
    EXPECT_EQ(std::vector<unsigned char>(mat->data[0], mat->data[0] + 6),
              std::vector<unsigned char>(6, 0));
    EXPECT_EQ(DeleteBMAT(mat), 0);
}

// Sizes that cannot be a matrix take the allocation-failure path: a record with
// the requested size, no rows, and the pointer message.
TEST(CreateBMAT, ImpossibleSizesLeaveARecordWithoutData) {
    struct Case {
        int rows;
        int cols;
        const char* message;
    };
    // 65536 x 65536 is 2^32, which becomes 0 in 32 bits, and INT_MAX x 2 also exceeds int, so a
    // size multiplied in int would hide both cases.
    const Case cases[] = {
        {-1, 4, "\nError making pointers in -1x4 byte matrix\n"},
        {4, -3, "\nError making pointers in 4x-3 byte matrix\n"},
        {65536, 65536, "\nError making pointers in 65536x65536 byte matrix\n"},
        {INT_MAX, 2, "\nError making pointers in 2147483647x2 byte matrix\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (auto create : {&CreateBMAT, &Zeros}) {
            BMAT* mat = nullptr;
            CaptureStream capture(lumisign::DiagStream());
            EXPECT_EQ(create(&mat, c.rows, c.cols), 0);
            EXPECT_EQ(capture.Finish(), c.message);
            ASSERT_NE(mat, nullptr);
            EXPECT_EQ(mat->rows, c.rows);
            EXPECT_EQ(mat->cols, c.cols);
            EXPECT_EQ(mat->data, nullptr);

            // A second capture keeps the refusal text apart from the creation message, which the
            // first one has already consumed.
            CaptureStream refused(lumisign::DiagStream());
            EXPECT_EQ(DeleteBMAT(mat), -1);
            EXPECT_EQ(refused.Finish(), "\nERROR: invalid structure passed to delete_Matrix");
            FreeRefused(mat);
        }
    }
}

TEST(DeleteBMAT, RefusesInvalidRecords) {
    const std::string message = "\nERROR: invalid structure passed to delete_Matrix";
    {
        // This block closes the first capture before the loop opens its own on the same stream.
        CaptureStream capture(lumisign::DiagStream());
        EXPECT_EQ(DeleteBMAT(nullptr), -1);
        EXPECT_EQ(capture.Finish(), message);
    }
    // Unlike the negative sizes above, 0x5 and 5x0 give records that pass HasData, so here it is
    // the zero dimension that gets them refused.
    for (auto [rows, cols] : {std::pair{0, 5}, std::pair{5, 0}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        BMAT* mat = nullptr;
        CreateBMAT(&mat, rows, cols);
        ASSERT_TRUE(lumisign::HasData(mat));
        CaptureStream capture(lumisign::DiagStream());
        EXPECT_EQ(DeleteBMAT(mat), -1);
        EXPECT_EQ(capture.Finish(), message);
        EXPECT_EQ(mat->rows, rows);  // still there: nothing was freed
        FreeRefused(mat);
    }
}

TEST(CopyBMAT, CopiesTheSourceBytesInRasterOrder) {
    Matrix src(2, 6);
    // Distinct values 1 to 12 make any misplaced byte visible; writing them through data[0] relies
    // on the rows being contiguous.
    for (int i = 0; i < 12; ++i) {
        src.get()->data[0][i] = static_cast<unsigned char>(i + 1);
    }
    Matrix dst(3, 4, 0xAA);
    EXPECT_EQ(CopyBMAT(src.slot(), dst.slot()), 0);
    // Destination row 1 starts with source row 0, columns 4 and 5.
    EXPECT_EQ(dst.at(1, 0), src.at(0, 4));
    EXPECT_EQ(dst.at(1, 1), src.at(0, 5));
    EXPECT_EQ(dst.bytes(), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(dst.rows(), 3);
    EXPECT_EQ(dst.cols(), 4);
}

TEST(CopyBMAT, NeverWritesPastTheDestination) {
    struct Case {
        int srcRows, srcCols, dstRows, dstCols;
    };
    // The cases cover 12 bytes cut to 6, 1 byte into 25 where 24 keep the 0xAA fill, 16 into 16
    // with another shape, and 100 cut to 1.
    const Case cases[] = {{3, 4, 2, 3}, {1, 1, 5, 5}, {4, 4, 1, 16}, {10, 10, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcRows) + "x" + std::to_string(c.srcCols) + " into " +
                     std::to_string(c.dstRows) + "x" + std::to_string(c.dstCols));
        Matrix src = Matrix::Random(c.srcRows, c.srcCols, 3);
        Matrix dst(c.dstRows, c.dstCols, 0xAA);
        CopyBMAT(src.slot(), dst.slot());
        const std::vector<unsigned char> from = src.bytes();
        const std::vector<unsigned char> to = dst.bytes();
        const size_t copied = std::min(from.size(), to.size());
        for (size_t i = 0; i < to.size(); ++i) {
            EXPECT_EQ(to[i], i < copied ? from[i] : 0xAA) << "byte " << i;
        }
    }
}

TEST(CopyBMAT, CopiesNothingFromOrIntoARecordWithoutData) {
    BMAT* empty = nullptr;
    CaptureStream quiet(lumisign::DiagStream());
    // A row count of -1 makes creation fail, leaving a record with null data; its message goes
    // into the capture.
    CreateBMAT(&empty, -1, 3);
    quiet.Finish();
    ASSERT_NE(empty, nullptr);
    Matrix m = Matrix::Random(2, 2, 1);
    const std::vector<unsigned char> before = m.bytes();
    // A missing side is not an error for CopyBMAT: both directions return 0, and the real matrix
    // keeps its bytes.
    EXPECT_EQ(CopyBMAT(&empty, m.slot()), 0);
    EXPECT_EQ(CopyBMAT(m.slot(), &empty), 0);
    EXPECT_EQ(m.bytes(), before);
    FreeRefused(empty);
}

}  // namespace
