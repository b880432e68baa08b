#include "request/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisign {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequires) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f", "\"\\u001f\\u007f\""},
        {"水印", "\"水印\""},  // UTF-8 passes unescaped
        // A C1 control (CSI) is escaped like a C0 one; U+00A0 is text.
        {"\xc2\x9b"
         "2J\xc2\xa0",
         "\"\\u009b2J\xc2\xa0\""},
        // Bytes that are not UTF-8 (a Latin-1 name, a lone continuation byte, an
        // overlong slash, a UTF-16 surrogate, a cut sequence) as \udcXX.
        {"caf\xe9.bmp", "\"caf\\udce9.bmp\""},
        {"\x80", "\"\\udc80\""},
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        {"\xe6\xb0", "\"\\udce6\\udcb0\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // four bytes pass whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(JsonString(c.in), c.out);
    }
}

TEST(HexBytesTest, TwoLowerCaseDigitsPerByte) {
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
}  // namespace lumisign
