/*
 * Checks that Count puts the number before the singular phrase for exactly 1 and before the plural
 * for 0, -1, 11, 101 and a value beyond 32 bits.
 */
#include "request/plural.h"

#include <gtest/gtest.h>

namespace lumisign {
namespace {

TEST(CountTest, OnlyExactlyOneTakesTheSingular) {
    struct Case {
        long long n;
        const char* expected;
    } const cases[] = {
        {0, "0 blocks"},
        {1, "1 block"},
        {2, "2 blocks"},
        {-1, "-1 blocks"},
        {11, "11 blocks"},
        {101, "101 blocks"},
        {1LL << 40, "1099511627776 blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Count(c.n, "block", "blocks"), c.expected);
    }
    // The forms may be whole phrases, so that the verb agrees as well.
    EXPECT_EQ(Count(1, "block fails its tag", "blocks fail their tags"), "1 block fails its tag");
    EXPECT_EQ(Count(3, "block fails its tag", "blocks fail their tags"),
              "3 blocks fail their tags");
}

}  // namespace
}  // namespace lumisign
