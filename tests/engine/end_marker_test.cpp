/*
 * Pins down how a text of '0' and '1' characters gets a 32-character end marker appended and how
 * that marker is found and cut off again. Stripping runs over a table of intact, damaged and
 * missing markers, with Flip making the damage. A failed strip is told apart through
 * IsMarkerNotFound, which goes by the pointer and not by the text. The appended string is released
 * with free, a stripped one through ReleaseStripped.
 */
#include "engine/end_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes the text by value, so the caller's marker stays intact and calls can be nested to flip two
// positions. A position past the end makes at() throw.
std::string Flip(std::string text, size_t position) {
    // replace() rather than operator[]: GCC 12 at -O2 misreads the inlined
    // temporaries below as a write past a 32-byte object.
    text.replace(position, 1, 1, text.at(position) == '1' ? '0' : '1');
    return text;
}

TEST(EndMarker, HasTwentyOnesAndTwelveZeros) {
    const std::string marker = EndMarker;
    ASSERT_EQ(marker.size(), 32u);
    EXPECT_EQ(std::count(marker.begin(), marker.end(), '1'), 20);
}

TEST(AppendEndMarker, PutsTheMarkerAfterTheBits) {
    for (const char* bits : {"", "0", "0110"}) {
        SCOPED_TRACE(bits);
        char* marked = AppendEndMarker(bits);
        ASSERT_NE(marked, nullptr);
        EXPECT_EQ(std::string(marked), std::string(bits) + EndMarker);
        std::free(marked);
    }
}

TEST(StripEndMarker, CutsTheMessageOrReportsNotFound) {
    const std::string marker = EndMarker;
    const std::string zeros(20, '0');
    struct Case {
        const char* name;
        std::string text;
        bool found;
        std::string message;
    };
    // The rows fix the search rule: the highest position above 0 where at most one of the 32
    // characters differs wins. In "two flipped: the earlier marker wins" the later copy starts at
    // 2 + 32 + 1 = 35 but has two differences, so the match at 2 gives "01".
    const Case cases[] = {
        {"one character before the marker", "1" + marker, true, "1"},
        {"marker alone at position 0", marker, false, ""},
        {"marker at 0 followed by zeros", marker + zeros, false, ""},
        {"shorter than the marker", marker.substr(0, 20), false, ""},
        {"empty text", "", false, ""},
        {"message, marker, zeros", "0110" + marker + zeros, true, "0110"},
        {"one character flipped", "0110" + Flip(marker, 5) + zeros, true, "0110"},
        {"two flipped: the earlier marker wins", "01" + marker + "1" + Flip(Flip(marker, 0), 9),
         true, "01"},
        {"two flipped and nothing earlier", "0110" + Flip(Flip(marker, 3), 30) + zeros, false, ""},
        {"the highest position wins", "0" + marker + "11" + marker + zeros, true,
         "0" + marker + "11"},
        {"all zeros", std::string(200, '0'), false, ""},
        // A character that is neither '0' nor '1' differs from both marker bits.
        {"one other character in the marker", "01" + marker.substr(0, 7) + "x" + marker.substr(8),
         true, "01"},
        {"other character where the marker has a zero, and one flip",
         "01" + Flip(marker, 0).substr(0, 2) + "x" + marker.substr(3) + zeros, false, ""},
        {"marker across a 64-bit word boundary", std::string(61, '1') + marker + zeros, true,
         std::string(61, '1')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* stripped = StripEndMarker(c.text.c_str());
        ASSERT_NE(stripped, nullptr);
        EXPECT_EQ(!IsMarkerNotFound(stripped), c.found);
        if (c.found) {
            EXPECT_EQ(std::string(stripped), c.message);
        } else {
            EXPECT_STREQ(stripped, "wrong");
        }
        ReleaseStripped(stripped);
    }
}

TEST(StripEndMarker, NotFoundIsRecognisedByIdentityNotContent) {
    // A message that happens to read "wrong" is still a found message.
    char copy[] = "wrong";
    EXPECT_FALSE(IsMarkerNotFound(copy));
    char* first = StripEndMarker("");
    char* second = StripEndMarker("0");
    // Both failures must return the same pointer, since that identity is what marks "not found".
    EXPECT_EQ(first, second);
    EXPECT_TRUE(IsMarkerNotFound(first));
}

}  // namespace
