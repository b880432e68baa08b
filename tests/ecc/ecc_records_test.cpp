/*
 * Checks the error-correction records as plain data: what their accessors return, how products
 * wrap, that assignment copies whole objects, and how large they are. FillRS prepares an RSFilter
 * with known values, and one template runs the same assignment check over four record types. The
 * size checks at the end fail the build rather than a test run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <type_traits>

#include "lumisign.h"

namespace {

// Filled in place: the records have a user-declared assignment, so no copies are made.
void FillRS(RSFilter* rs, int polyOrder, int msgLengthDec, int codewordLengthDec,
            int errorCorrectDec) {
    // Clears the reserved bytes as well. The cast is there because compilers warn about memset on
    // a type with its own assignment.
    std::memset(static_cast<void*>(rs), 0, sizeof *rs);
    rs->polyOrder = polyOrder;
    rs->msgLengthDec = msgLengthDec;
    rs->codewordLengthDec = codewordLengthDec;
    rs->errorCorrectDec = errorCorrectDec;
    // No test gives this value to another field, so an accessor reading the wrong one shows up.
    rs->errorCode = -3;
}

// The plain getters multiply by polyOrder, as in 4 * 11 = 44 and 4 * 15 = 60; the Dec getters
// return the stored field.
TEST(RSFilter, ProductsScaleByThePolynomialOrder) {
    RSFilter rs;
    FillRS(&rs, 4, 11, 15, 2);
    EXPECT_EQ(rs.GetMsgLength(), 44);
    EXPECT_EQ(rs.GetCodewordLength(), 60);
    EXPECT_EQ(rs.GetErrorCorrect(), 8);
    EXPECT_EQ(rs.GetMsgLengthDec(), 11);
    EXPECT_EQ(rs.GetCodewordLengthDec(), 15);
    EXPECT_EQ(rs.GetErrorCorrectDec(), 2);
    EXPECT_EQ(rs.GetErrorCode(), -3);
    EXPECT_EQ(rs.GetPolyOrder(), 4);
}

// 2 * INT_MAX is 4294967294, which is -2 in 32 bits, and 2 * INT_MIN is a multiple of 2^32, hence
// 0.
TEST(RSFilter, ProductsWrapIn32Bits) {
    RSFilter filled;
    FillRS(&filled, 2, INT_MAX, INT_MIN, -5);
    const RSFilter& rs = filled;  // the products are const
    EXPECT_EQ(rs.GetMsgLength(), -2);
    EXPECT_EQ(rs.GetCodewordLength(), 0);
    EXPECT_EQ(rs.GetErrorCorrect(), -10);
}

TEST(BCHFilter, AccessorsReadTheirFields) {
    BCHFilter bch{};
    bch.codewordLengthDec = 63;
    bch.msgLengthDec = 51;
    bch.polyOrder = 6;
    bch.errorCorrectDec = 2;
    bch.errorCode = 1;
    const BCHFilter& view = bch;
    EXPECT_EQ(view.GetCodewordLengthDec(), 63);
    EXPECT_EQ(view.GetMsgLengthDec(), 51);
    EXPECT_EQ(view.GetPolyOrder(), 6);
    EXPECT_EQ(view.GetErrorCorrectDec(), 2);
    EXPECT_EQ(view.GetErrorCode(), 1);
}

// Assignment copies every byte, the fields no accessor reads included.
template <typename Record>
void ExpectAssignmentCopiesEveryByte() {
    Record from;
    Record to;
    unsigned char pattern[sizeof(Record)];
    for (size_t i = 0; i < sizeof pattern; ++i) {
        // The factor 7 is odd, so values repeat only after 256 bytes; within the largest record,
        // 112 bytes, a byte copied to the wrong place is noticed.
        pattern[i] = static_cast<unsigned char>(7 * i + 1);
    }
    std::memcpy(static_cast<void*>(&from), pattern, sizeof pattern);
    std::memset(static_cast<void*>(&to), 0, sizeof to);
    // Also checks that assignment returns its left-hand object.
    Record& result = (to = from);
    EXPECT_EQ(&result, &to);
    EXPECT_EQ(std::memcmp(&to, pattern, sizeof pattern), 0);
}

TEST(EccRecords, AssignmentCopiesAllFields) {
    {
        SCOPED_TRACE("BCHFilter");
        ExpectAssignmentCopiesEveryByte<BCHFilter>();
    }
    {
        SCOPED_TRACE("RSFilter");
        ExpectAssignmentCopiesEveryByte<RSFilter>();
    }
    {
        SCOPED_TRACE("_WMECCCore");
        ExpectAssignmentCopiesEveryByte<_WMECCCore>();
    }
    {
        SCOPED_TRACE("_WMECCRec");
        ExpectAssignmentCopiesEveryByte<_WMECCRec>();
    }
}

TEST(EccRecords, SelfAssignmentKeepsTheFields) {
    RSFilter rs;
    FillRS(&rs, 8, 223, 255, 16);
    rs.reserved[6] = 99;
    // The reference avoids the compiler warning that a plain rs = rs can give.
    RSFilter& self = rs;
    rs = self;
    EXPECT_EQ(rs.GetCodewordLength(), 2040);
    EXPECT_EQ(rs.reserved[6], 99);
}

// The layout the exported records promise.
static_assert(sizeof(BCHFilter) == 24, "five ints and 4 trailing bytes");
// With 4-byte ints, 5 * 4 + 28 = 48.
static_assert(sizeof(RSFilter) == 48, "five ints and 28 trailing bytes");
static_assert(sizeof(_WMECCCore) == 112, "112 bytes of fields");
static_assert(sizeof(_WMECCRec) == 8, "two 32-bit fields");
// A virtual function would add a hidden pointer and move the fields.
static_assert(!std::is_polymorphic_v<BCHFilter> && !std::is_polymorphic_v<RSFilter>,
              "plain records");

}  // namespace
