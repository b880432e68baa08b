// The word-parallel helpers against the plain definitions they stand for.
#include "engine/word_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace lumisign {
namespace {

TEST(WordBits, PopCountCountsEverySetBit) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 10000; ++i) {
        // Sparse, dense and edge words as well as uniform ones.
        std::uint64_t w = random();
        if (i % 4 == 1) {
            w &= random() & random();
        } else if (i % 4 == 2) {
            w |= random() | random();
        } else if (i % 4 == 3) {
            w = i % 8 == 3 ? 0 : ~std::uint64_t{0} << (i % 64);
        }
        int expected = 0;
        for (int bit = 0; bit < 64; ++bit) {
            expected += static_cast<int>((w >> bit) & 1u);
        }
        ASSERT_EQ(words::PopCount(w), expected) << std::hex << w;
    }
}

}  // namespace
}  // namespace lumisign
