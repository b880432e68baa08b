/*
 * Pins the exact text the JSON helpers produce: quoted and escaped strings, bytes as hex digits,
 * and objects whose members keep the order of the chained calls.
 */
#include "cli/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisign::cli {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequires) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The nul case passes its length, 5, because a bare literal would end at the nul.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"水印", "\"水印\""},  // UTF-8 passes unescaped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(JsonString(c.in), c.out);
    }
}

TEST(HexBytesTest, TwoLowerCaseDigitsPerByte) {
    // 0xff is negative where char is signed, so it would show a sign extension; the nul would show
    // a lost leading zero.
    EXPECT_EQ(HexBytes(std::string("A\0\xff\x10", 4)), "4100ff10");
    EXPECT_EQ(HexBytes(""), "");
}

TEST(JsonObjectTest, MembersInOrderWithEveryKind) {
    JsonObject object;
    object.Add("result", -8)
        .AddNull("message_hex")
        .AddString("text", "a\"b")
        .AddRaw("list", "[[1, 2]]");
    EXPECT_EQ(object.str(),
              "{\"result\": -8, \"message_hex\": null, \"text\": \"a\\\"b\", \"list\": [[1, 2]]}");
    EXPECT_EQ(JsonObject().str(), "{}");
}

}  // namespace
}  // namespace lumisign::cli
