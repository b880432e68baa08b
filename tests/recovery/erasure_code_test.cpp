#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/recovery/erasure_code.h"

namespace lumisign::recovery {
namespace {

// Codewords laid out as Encode takes them: one buffer a symbol, holding that
// symbol of every codeword one after another.
struct Batch {
    // Makes k + m zeroed buffers of len * codewords bytes; k = 10, m = 4, len = 16 and 2 codewords
    // give 14 buffers of 32 bytes. m is not stored, as Parity takes every buffer from k on.
    Batch(int k, int m, std::size_t len, int codewords)
        : k(k),
          len(len),
          buffers(static_cast<std::size_t>(k + m), std::vector<std::uint8_t>(len * codewords)) {}

    // The pointers lead into buffers and hold only while those vectors are neither resized nor
    // destroyed.
    std::vector<const std::uint8_t*> Data() const {
        std::vector<const std::uint8_t*> data;
        for (int i = 0; i < k; ++i) {
            data.push_back(buffers[i].data());
        }
        return data;
    }
    std::vector<std::uint8_t*> Parity() {
        std::vector<std::uint8_t*> parity;
        // With m = 0 the loop never runs and the list is empty, so its data() may be null when it
        // reaches Encode.
        for (std::size_t i = k; i < buffers.size(); ++i) {
            parity.push_back(buffers[i].data());
        }
        return parity;
    }
    // Symbol i of codeword c.
    std::vector<std::uint8_t> Symbol(int c, std::size_t i) const {
        // With len 3, codeword 1 is bytes 3 to 5 of the buffer.
        const auto begin = buffers[i].begin() + static_cast<std::ptrdiff_t>(c * len);
        return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(len));
    }

    int k;
    std::size_t len;
    std::vector<std::vector<std::uint8_t>> buffers;
};

Batch EncodedBatch(const ErasureCode& code, std::size_t len, int codewords, std::mt19937& rng) {
    Batch batch(code.k(), code.m(), len, codewords);
    for (int i = 0; i < code.k(); ++i) {
        for (std::uint8_t& byte : batch.buffers[i]) {
            byte = static_cast<std::uint8_t>(rng());
        }
    }
    // The length passed is that of a whole buffer, so one call codes all the codewords. EXPECT
    // rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns a Batch.
    EXPECT_TRUE(code.Encode(len * codewords, batch.Data().data(), batch.Parity().data()));
    return batch;
}

// One codeword to decode: its symbols copied out, the erased ones overwritten
// so that a decoder that leaves them alone is caught.
struct Received {
    Received(const Batch& batch, int c, const std::vector<bool>& erased) {
        for (std::size_t i = 0; i < erased.size(); ++i) {
            symbols.push_back(batch.Symbol(c, i));
            if (erased[i]) {
                // The filler depends on the index, 0xA5 for symbol 0 and 0xA4 for symbol 1, so two
                // erased symbols of one codeword never hold the same bytes.
                std::fill(symbols.back().begin(), symbols.back().end(),
                          static_cast<std::uint8_t>(0xA5 ^ i));
            }
        }
    }
    // Decode writes through these pointers straight into symbols, which is where the tests look
    // for the result.
    std::vector<std::uint8_t*> Pointers() {
        std::vector<std::uint8_t*> pointers;
        for (auto& symbol : symbols) {
            pointers.push_back(symbol.data());
        }
        return pointers;
    }

    std::vector<std::vector<std::uint8_t>> symbols;
};

// Every index must lie in 0 to n - 1, as nothing checks it here; a repeated index does no harm.
std::vector<bool> Mask(int n, const std::vector<int>& indices) {
    std::vector<bool> erased(static_cast<std::size_t>(n), false);
    for (int i : indices) {
        erased[i] = true;
    }
    return erased;
}

// Shuffles all n indices and keeps the first count, so the erased symbols are distinct and exactly
// count of them are marked. count must not exceed n. std::shuffle may order differently in another
// standard library, so the masks are repeatable only within one.
std::vector<bool> RandomMask(int n, int count, std::mt19937& rng) {
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(static_cast<std::size_t>(count));
    return Mask(n, order);
}

// Half-open: from is included and to is not. An empty range gives an empty list, which the masks
// for m = 0 rely on.
std::vector<int> Range(int from, int to) {
    std::vector<int> indices;
    for (int i = from; i < to; ++i) {
        indices.push_back(i);
    }
    return indices;
}

std::string Describe(const std::vector<bool>& erased) {
    std::string text;
    for (bool bit : erased) {
        text += bit ? '1' : '0';
    }
    return text;
}

// Decodes codeword c under the mask and checks the data came back, the known
// parity is unchanged and the erased parity was not written.
void ExpectRebuilt(const ErasureCode& code, const Batch& batch, int c,
                   const std::vector<bool>& erased) {
    Received received(batch, c, erased);
    // Copied after the erased symbols were overwritten, so for erased parity it holds the filler,
    // and comparing with it shows that Decode left that symbol alone.
    const std::vector<std::vector<std::uint8_t>> before = received.symbols;
    // A refusal ends only this function; the calling test goes on with its next mask.
    ASSERT_TRUE(code.Decode(batch.len, received.Pointers().data(), erased)) << Describe(erased);
    for (std::size_t i = 0; i < erased.size(); ++i) {
        const bool data = static_cast<int>(i) < code.k();
        EXPECT_EQ(received.symbols[i], data ? batch.Symbol(c, i) : before[i])
            << "symbol " << i << " of codeword " << c << ", erased " << Describe(erased);
    }
}

struct CodeCase {
    int k;
    int m;
    std::size_t len;
};

class ErasureCodeRoundTrip : public ::testing::TestWithParam<CodeCase> {};

// For k = 10 and m = 4 this makes five random masks, of 0 to 4 erasures, and five fixed ones, each
// decoded for two codewords. No mask erases more than m symbols, so every decode must succeed.
TEST_P(ErasureCodeRoundTrip, RebuildsTheDataFromAnyKSymbols) {
    const auto [k, m, len] = GetParam();
    const int n = k + m;
    const ErasureCode code(k, m);
    ASSERT_TRUE(code.valid());
    std::mt19937 rng(1234u + static_cast<unsigned>(n));
    const Batch batch = EncodedBatch(code, len, 2, rng);

    std::vector<std::vector<bool>> masks;
    for (int count = 0; count <= m; ++count) {
        masks.push_back(RandomMask(n, count, rng));
    }
    masks.push_back(Mask(n, Range(k, n)));                   // all the parity
    // When m exceeds k this runs on into the parity: k = 110 and m = 120 lose all the data and the
    // first 10 parity symbols. The next two masks stop at min(k, m) to stay within the data.
    masks.push_back(Mask(n, Range(0, m)));                   // as much data as may be lost
    masks.push_back(Mask(n, Range(0, std::min(k, m))));      // only data, from the front
    masks.push_back(Mask(n, Range(k - std::min(k, m), k)));  // only data, from the back
    masks.push_back(Mask(n, Range(k, k + m / 2)));           // only some parity
    for (const auto& erased : masks) {
        // The second codeword under the same mask reuses the first one's solution.
        for (int c = 0; c < 2; ++c) {
            ExpectRebuilt(code, batch, c, erased);
        }
    }
}

TEST_P(ErasureCodeRoundTrip, RefusesMoreThanMErasuresAndWritesNothing) {
    const auto [k, m, len] = GetParam();
    const int n = k + m;
    const ErasureCode code(k, m);
    std::mt19937 rng(99u + static_cast<unsigned>(n));
    const Batch batch = EncodedBatch(code, len, 1, rng);
    // The smallest refused count, one about midway and everything: 5, 9 and 14 for k = 10 and m =
    // 4. As k is at least 1, m + 1 never exceeds n.
    for (int count : {m + 1, (m + 1 + n) / 2, n}) {
        const std::vector<bool> erased = RandomMask(n, count, rng);
        Received received(batch, 0, erased);
        const std::vector<std::vector<std::uint8_t>> before = received.symbols;
        EXPECT_FALSE(code.Decode(len, received.Pointers().data(), erased)) << Describe(erased);
        EXPECT_EQ(received.symbols, before) << Describe(erased);
    }
}

// Codes the same data twice, as one batch and codeword by codeword, and compares the parity. The
// number of codewords takes each buffer past 4100 bytes: len 16 gives 257 codewords and 4112
// bytes, while len 8200 falls back to the minimum of 3.
TEST_P(ErasureCodeRoundTrip, BatchedEncodeEqualsOneCodewordAtATime) {
    const auto [k, m, len] = GetParam();
    const ErasureCode code(k, m);
    // Enough codewords that the batch is encoded in pieces, the last of a few bytes.
    const int codewords = static_cast<int>(std::max<std::size_t>(3, 4100 / len + 1));
    std::mt19937 rng(7u);
    const Batch batch = EncodedBatch(code, len, codewords, rng);
    for (int c = 0; c < codewords; ++c) {
        std::vector<const std::uint8_t*> data;
        for (int i = 0; i < k; ++i) {
            data.push_back(batch.buffers[i].data() + c * len);
        }
        // Made afresh for each codeword, so parity left from the one before cannot pass for a new
        // result.
        std::vector<std::vector<std::uint8_t>> parity(static_cast<std::size_t>(m),
                                                      std::vector<std::uint8_t>(len, 0x5A));
        std::vector<std::uint8_t*> parityPointers;
        for (auto& symbol : parity) {
            parityPointers.push_back(symbol.data());
        }
        ASSERT_TRUE(code.Encode(len, data.data(), parityPointers.data()));
        for (int j = 0; j < m; ++j) {
            ASSERT_EQ(parity[j], batch.Symbol(c, k + j)) << "codeword " << c << " parity " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ErasureCodeRoundTrip,
                         ::testing::Values(CodeCase{1, 0, 1}, CodeCase{1, 1, 1},
                                           CodeCase{10, 4, 16}, CodeCase{110, 120, 8},
                                           CodeCase{128, 127, 1}, CodeCase{200, 55, 3},
                                           // Symbols decoded in pieces, the last one short.
                                           CodeCase{6, 5, 8200}),
                         [](const auto& info) {
                             // gtest wants unique names of letters and digits, hence K10M4Len16
                             // with no separators.
                             return "K" + std::to_string(info.param.k) + "M" +
                                    std::to_string(info.param.m) + "Len" +
                                    std::to_string(info.param.len);
                         });

// The parity of a fixed input, worked out by hand from the Cauchy rows
// 1 / (i + j) over GF(2^8) with the polynomial 0x11d: a change of the matrix
// would make every image signed before it unrecoverable.
TEST(ErasureCode, ParityOfAFixedInputIsPinned) {
    const ErasureCode code(3, 2);
    // Each row is one data symbol. The third column is the xor of the first two, and the code is
    // linear, so the expected parity follows suit: 0x03 ^ 0x65 = 0x66 and 0x41 ^ 0x1c = 0x5d.
    const std::uint8_t data[3][4] = {
        {0x01, 0x02, 0x03, 0x04}, {0x10, 0x20, 0x30, 0x40}, {0xff, 0x80, 0x7f, 0x00}};
    const std::uint8_t* dataPointers[3] = {data[0], data[1], data[2]};
    std::uint8_t parity[2][4] = {};
    std::uint8_t* parityPointers[2] = {parity[0], parity[1]};
    ASSERT_TRUE(code.Encode(4, dataPointers, parityPointers));
    // Addition in the field is xor, so row 3 has the factors 1/3, 1/2 and 1/1, which are 0xf4,
    // 0x8e and 1. The first byte is 0xf4 * 0x01 ^ 0x8e * 0x10 ^ 0xff = 0xf4 ^ 0x08 ^ 0xff = 0x03.
    const std::vector<std::uint8_t> expected3 = {0x03, 0x65, 0x66, 0xd7};
    const std::vector<std::uint8_t> expected4 = {0x41, 0x1c, 0x5d, 0xb3};
    EXPECT_EQ(std::vector<std::uint8_t>(parity[0], parity[0] + 4), expected3);
    EXPECT_EQ(std::vector<std::uint8_t>(parity[1], parity[1] + 4), expected4);
}

struct LimitCase {
    int k;
    int m;
    bool valid;
};

class ErasureCodeLimits : public ::testing::TestWithParam<LimitCase> {};

// Sizes out of range make a code that refuses every call and touches nothing.
TEST_P(ErasureCodeLimits, OutOfRangeSizesMakeACodeThatRefusesEverything) {
    const auto [k, m, valid] = GetParam();
    const ErasureCode code(k, m);
    EXPECT_EQ(code.valid(), valid);
    // The sizes are reported as given even when the code is not valid, so callers must ask valid()
    // and not judge by k() and m().
    EXPECT_EQ(code.k(), k);
    EXPECT_EQ(code.m(), m);
    if (valid) {
        return;
    }
    std::vector<std::uint8_t> buffer(4, 0x33);
    // All 256 pointers share one small buffer, so a write through any of them shows in the last
    // check.
    std::vector<std::uint8_t*> pointers(256, buffer.data());
    std::vector<const std::uint8_t*> constPointers(256, buffer.data());
    EXPECT_FALSE(code.Encode(buffer.size(), constPointers.data(), pointers.data()));
    // A mask as long as the sizes say, where that is a length at all.
    const long long sum = static_cast<long long>(k) + m;
    // The sum is taken in long long because 1 + 2147483647 overflows an int. The sizes 128 and 128
    // get a mask of 256, so its length is no reason for the refusal; negative or huge sizes get 4.
    const std::size_t n = k >= 0 && m >= 0 && sum <= 256 ? static_cast<std::size_t>(sum) : 4;
    EXPECT_FALSE(code.Decode(buffer.size(), pointers.data(), std::vector<bool>(n, false)));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4, 0x33));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ErasureCodeLimits,
    ::testing::Values(LimitCase{1, 0, true}, LimitCase{255, 0, true}, LimitCase{1, 254, true},
                      LimitCase{128, 127, true}, LimitCase{0, 4, false}, LimitCase{-3, 4, false},
                      LimitCase{4, -1, false}, LimitCase{128, 128, false}, LimitCase{256, 0, false},
                      LimitCase{1, 2147483647, false}, LimitCase{2147483647, 1, false}),
    [](const auto& info) {
        // A minus sign is not allowed in a test name, so -3 and 4 become KMinus3M4.
        auto name = [](int v) { return v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v); };
        return "K" + name(info.param.k) + "M" + name(info.param.m);
    });

// The highest Cauchy row, 254, and a single survivor that is parity.
TEST(ErasureCode, RebuildsOneDataSymbolFromTheLastParitySymbol) {
    const ErasureCode code(1, 254);
    std::mt19937 rng(5u);
    const Batch batch = EncodedBatch(code, 2, 1, rng);
    ExpectRebuilt(code, batch, 0, Mask(255, Range(0, 254)));
}

TEST(ErasureCode, MaskOfTheWrongLengthIsRefused) {
    const ErasureCode code(4, 2);
    std::mt19937 rng(11u);
    const Batch batch = EncodedBatch(code, 3, 1, rng);
    for (int n : {0, 5, 7}) {
        // Mask(0, {0}) would write past an empty vector, so the empty mask is built apart. The
        // others erase only symbol 0, well within m = 2, which leaves the length as the sole
        // ground for refusal.
        const std::vector<bool> erased = n == 0 ? std::vector<bool>() : Mask(n, {0});
        Received received(batch, 0, Mask(6, {0}));
        const auto before = received.symbols;
        EXPECT_FALSE(code.Decode(3, received.Pointers().data(), erased)) << n;
        EXPECT_EQ(received.symbols, before) << n;
    }
}

TEST(ErasureCode, MovedCodeWorksAndTheSourceRefuses) {
    ErasureCode source(5, 3);
    ErasureCode code(std::move(source));
    EXPECT_FALSE(source.valid());
    ASSERT_TRUE(code.valid());
    std::mt19937 rng(3u);
    const Batch batch = EncodedBatch(code, 4, 1, rng);
    ExpectRebuilt(code, batch, 0, Mask(8, {0, 2, 7}));
    // One erasure is within m = 3, so only the move can make the source refuse.
    Received received(batch, 0, Mask(8, {1}));
    EXPECT_FALSE(source.Decode(4, received.Pointers().data(), Mask(8, {1})));

    ErasureCode assigned(2, 1);
    assigned = std::move(code);
    EXPECT_FALSE(code.valid());
    EXPECT_EQ(assigned.k(), 5);
    // The batch was encoded before the assignment; the assigned code must still hold the same
    // equations to rebuild it.
    ExpectRebuilt(assigned, batch, 0, Mask(8, {1, 3, 4}));
}

// A decoder that remembers the last erasure pattern must tell codes of the
// same length apart: the same mask means other equations under other k and m.
TEST(ErasureCode, CodesOfOneLengthUnderOneMaskAlternate) {
    const ErasureCode wide(10, 4);
    const ErasureCode narrow(7, 7);
    std::mt19937 rng(21u);
    const Batch wideBatch = EncodedBatch(wide, 5, 1, rng);
    const Batch narrowBatch = EncodedBatch(narrow, 5, 1, rng);
    // Four lost data symbols are all that wide can bear, while narrow could lose three more. The
    // second round has each code decode right after the other has used the same mask.
    const std::vector<bool> erased = Mask(14, {0, 1, 2, 3});
    for (int round = 0; round < 2; ++round) {
        ExpectRebuilt(wide, wideBatch, 0, erased);
        ExpectRebuilt(narrow, narrowBatch, 0, erased);
    }
}

TEST(ErasureCode, ThreadsDecodeAtOnce) {
    const ErasureCode code(40, 30);
    std::mt19937 rng(17u);
    const Batch batch = EncodedBatch(code, 8, 1, rng);
    std::vector<std::vector<bool>> masks;
    for (int count = 1; count <= 30; ++count) {
        masks.push_back(RandomMask(70, count, rng));
    }
    // One counter a thread, so neither writes the other's; they are compared only after the join.
    std::vector<int> failures(2, 0);
    auto decodeAll = [&](int thread) {
        for (int round = 0; round < 20; ++round) {
            for (std::size_t p = 0; p < masks.size(); ++p) {
                // The threads walk the masks in opposite orders, so that they differ.
                const auto& erased = masks[thread == 0 ? p : masks.size() - 1 - p];
                Received received(batch, 0, erased);
                const bool ok = code.Decode(8, received.Pointers().data(), erased);
                for (int i = 0; i < 40; ++i) {
                    // A refused decode counts as 40 failures, one for each data symbol.
                    failures[thread] += !ok || received.symbols[i] != batch.Symbol(0, i);
                }
            }
        }
    };
    std::thread other(decodeAll, 1);
    decodeAll(0);
    other.join();
    EXPECT_EQ(failures, std::vector<int>(2, 0));
}

// Parity bytes read from an image, checked against data of which some
// symbols are unknown: the parity Encode made agrees, in any order of rows
// and with any unknowns up to the bytes given, and one changed byte (a
// parity byte or a known data symbol) or a wrong row does not.
TEST(ParityAgreement, AgreesExactlyWithTheCodesOwnParity) {
    std::mt19937 random(5);
    for (const int k : {1, 7, 121, 250}) {
        const int m = std::min(255 - k, 40);
        SCOPED_TRACE("k " + std::to_string(k));
        const ErasureCode code(k, m);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(k));
        for (auto& byte : data) {
            byte = static_cast<std::uint8_t>(random());
        }
        std::vector<std::uint8_t> parity(static_cast<std::size_t>(m));
        std::vector<const std::uint8_t*> in;
        for (int i = 0; i < k; ++i) {
            in.push_back(&data[static_cast<std::size_t>(i)]);
        }
        std::vector<std::uint8_t*> out;
        for (int j = 0; j < m; ++j) {
            out.push_back(&parity[static_cast<std::size_t>(j)]);
        }
        ASSERT_TRUE(code.Encode(1, in.data(), out.data()));
        for (const int unknownCount : {0, 1, std::min(k, 12)}) {
            std::vector<int> order(static_cast<std::size_t>(k));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            std::vector<int> unknown(order.begin(), order.begin() + unknownCount);
            std::vector<std::uint8_t> seen = data;
            for (const int i : unknown) {
                seen[static_cast<std::size_t>(i)] = 0xA5;  // whatever a failing block held
            }
            std::vector<int> rows;
            std::vector<std::uint8_t> bytes;
            for (int j = m - 1; j >= 0 && static_cast<int>(rows.size()) < unknownCount + 8;
                 j -= 2) {
                rows.push_back(k + j);
                bytes.push_back(parity[static_cast<std::size_t>(j)]);
            }
            const int count = static_cast<int>(rows.size());
            if (count < unknownCount) {
                // Fewer bytes than unknowns tell nothing.
                EXPECT_EQ(
                    ParityAgreement(k, seen.data(), unknown, rows.data(), bytes.data(), count), -2);
                continue;
            }
            ASSERT_EQ(ParityAgreement(k, seen.data(), unknown, rows.data(), bytes.data(), count),
                      count - unknownCount);
            std::vector<std::uint8_t> changed = bytes;
            changed.back() ^= 0x10;
            EXPECT_EQ(ParityAgreement(k, seen.data(), unknown, rows.data(), changed.data(), count),
                      -1);
            if (unknownCount < k) {
                std::vector<std::uint8_t> wrongData = seen;
                wrongData[static_cast<std::size_t>(order[static_cast<std::size_t>(k - 1)])] ^= 1;
                EXPECT_EQ(
                    ParityAgreement(k, wrongData.data(), unknown, rows.data(), bytes.data(), count),
                    -1);
            }
            std::vector<int> wrongRows = rows;
            std::swap(wrongRows.front(), wrongRows.back());
            if (count - unknownCount > 0 && wrongRows != rows) {
                EXPECT_EQ(
                    ParityAgreement(k, seen.data(), unknown, wrongRows.data(), bytes.data(), count),
                    -1);
            }
        }
    }
}

}  // namespace
}  // namespace lumisign::recovery
