/*
 * Checks the conversion between bytes and strings of '0' and '1' characters, and the functions
 * that load and save such strings as message files. The in-memory conversions are tested first,
 * because BitsOf, built on TextToBits, then supplies the expected bits for the loading tests. The
 * file tests cover size limits, partial bytes, return codes and what happens to the caller's
 * output on failure. The last ones exercise readwmfile and writewmfile, which use return codes of
 * their own and print a line on the diagnostic stream when they fail.
 */
#include "message/message_bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diag.h"
#include "lumisign.h"
#include "support/capture_stdout.h"
#include "support/temp_dir.h"

namespace {

using lumisign::test::CaptureStream;
using lumisign::test::FileExists;
using lumisign::test::ReadFileBytes;
using lumisign::test::TempDir;
using lumisign::test::WriteFileBytes;

std::string BitsOf(const std::string& bytes) {
    // The '?' filler makes a position that TextToBits leaves unwritten show up as neither '0' nor
    // '1' in a comparison.
    std::string bits(bytes.size() * 8, '?');
    TextToBits(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
               bits.data());
    return bits;
}

// count bytes covering every value, so order and content are both checked.
std::string PatternBytes(size_t count) {
    // 131 is odd and so shares no factor with 256, which means any 256 consecutive indices give
    // 256 different bytes: 7, 138, 13 and so on. A shorter count yields distinct bytes but not
    // every value.
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    return bytes;
}

TEST(TextToBits, EightCharactersPerByteMostSignificantFirst) {
    EXPECT_EQ(BitsOf("AB"), "0100000101000010");
    // The explicit length 3 is needed because the literal starts with a zero byte, where
    // construction from the bare pointer would stop and give an empty string.
    EXPECT_EQ(BitsOf(std::string("\x00\xFF\x80", 3)),
              std::string(8, '0') + "11111111" + "10000000");
    // A length of 0 must write nothing at all, not even a terminator.
    char untouched[3] = {'x', 'y', 'z'};
    TextToBits(reinterpret_cast<const unsigned char*>("A"), 0, untouched);
    EXPECT_EQ(std::string(untouched, 3), "xyz");
}

TEST(BitsToText, AssemblesWholeBytesOnly) {
    struct Case {
        const char* bits;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"0100000101000010", {'A', 'B'}},
        {"010000010100", {'A'}},  // the 4 trailing characters are ignored
        {"1111111", {}},          // fewer than 8: nothing
        {"x1xxxxx1", {0x41}},     // anything but '1' is a clear bit
        {"11111111"
         "00000000",
         {0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // The extra 0xEE element is a guard behind the expected bytes. It also keeps the vector
        // non-empty, so data() points at real storage for the case that expects no output.
        std::vector<unsigned char> out(c.bytes.size() + 1, 0xEE);
        BitsToText(c.bits, static_cast<int>(std::string(c.bits).size()), out.data());
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end() - 1), c.bytes);
        EXPECT_EQ(out.back(), 0xEE) << "wrote past length / 8 bytes";
    }
}

TEST(LoadMessageBits, ReadsFilesUpToTheLimit) {
    // The sizes sit on both sides of 256 and 512 and end at 1000, the largest accepted size; the
    // next test shows 1001 being refused.
    for (size_t size : {0u, 1u, 255u, 256u, 257u, 300u, 512u, 999u, 1000u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string path = dir.file("message.txt");
        const std::string bytes = PatternBytes(size);
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        // The earlier content must be replaced, not appended to; for the empty file the result has
        // to be an empty string.
        std::string bits = "old";
        EXPECT_EQ(LoadMessageBits(path.c_str(), &bits), 0);
        EXPECT_EQ(bits, BitsOf(bytes));
    }
}

TEST(LoadMessageBits, RefusesLargeFilesAndMissingOnesWithoutTouchingTheOutput) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("1001.txt"), PatternBytes(1001)));
    ASSERT_TRUE(WriteFileBytes(dir.file("5000.txt"), PatternBytes(5000)));
    struct Case {
        std::string path;
        int expected;
    };
    // The codes separate two kinds of refusal: -2 for a file that is too large, -4 for a path that
    // cannot be read as a file.
    const Case cases[] = {
        {dir.file("1001.txt"), -2},
        {dir.file("5000.txt"), -2},
        {dir.file("missing.txt"), -4},
        {dir.file("no/such/dir/message.txt"), -4},
        {dir.path(), -4},  // a folder opens for reading on Linux, but is no message file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bits = "old";
        EXPECT_EQ(LoadMessageBits(c.path.c_str(), &bits), c.expected);
        EXPECT_EQ(bits, "old");
    }
}

TEST(SaveMessageBits, WritesWholeBytes) {
    struct Case {
        std::string bits;
        std::string bytes;
    };
    // Only complete groups of eight are saved: 7 characters give an empty file, 12 give one byte,
    // and 16 give two.
    const Case cases[] = {
        {"0100000", ""},
        {"010000010100", "A"},
        {"0100000101000010", "AB"},
        {std::string(16, '0'), std::string(2, '\0')},  // zero bytes are written too
        {"00001010", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        TempDir dir;
        const std::string path = dir.file("out.txt");
        // The 16 bytes already there are longer than any expected result, so a save that did not
        // discard the old content would leave a visible tail.
        ASSERT_TRUE(WriteFileBytes(path, "previous content"));
        EXPECT_EQ(SaveMessageBits(path.c_str(), c.bits.c_str(), static_cast<int>(c.bits.size())),
                  0);
        EXPECT_EQ(ReadFileBytes(path), c.bytes);
    }
}

TEST(SaveMessageBits, CannotCreateInAMissingFolder) {
    TempDir dir;
    const std::string path = dir.file("no/such/dir/out.txt");
    EXPECT_EQ(SaveMessageBits(path.c_str(), "01000001", 8), -5);
    EXPECT_FALSE(FileExists(path));
}

TEST(MessageFiles, RoundTripEveryByteValue) {
    TempDir dir;
    const std::string path = dir.file("all.bin");
    std::string bytes;
    // The range includes zero, carriage return and line feed, so stopping at a zero byte or
    // translating line ends would break the round trip.
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    const std::string bits = BitsOf(bytes);
    ASSERT_EQ(SaveMessageBits(path.c_str(), bits.c_str(), static_cast<int>(bits.size())), 0);
    std::string loaded;
    ASSERT_EQ(LoadMessageBits(path.c_str(), &loaded), 0);
    EXPECT_EQ(loaded, bits);
}

TEST(Readwmfile, WritesAtMost8000CharactersAndNoTerminator) {
    TempDir dir;
    const std::string path = dir.file("full.txt");
    const std::string bytes = PatternBytes(1000);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    // 1000 bytes become 8000 characters at indices 0 to 7999. The two further elements let the
    // test look at index 8000 and at the canary behind it.
    std::vector<char> buffer(8002, '\0');
    buffer[8001] = 'C';  // canary beyond the documented 8001 characters
    CaptureStream capture(lumisign::DiagStream());
    EXPECT_EQ(readwmfile(path.c_str(), buffer.data()), 0);
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(std::string(buffer.data(), 8000), BitsOf(bytes));
    EXPECT_EQ(buffer[8000], '\0');
    EXPECT_EQ(buffer[8001], 'C');
}

TEST(WmFiles, FailuresPrintTheirLineAndResult) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("big.txt"), PatternBytes(1001)));
    const std::string missing = dir.file("missing.txt");
    const std::string big = dir.file("big.txt");
    const std::string uncreatable = dir.file("no/such/dir/out.txt");
    struct Case {
        const char* name;
        // One signature lets both functions share the table; the lambdas capture nothing, so they
        // convert to this pointer type. The writer ignores the buffer argument.
        int (*call)(const std::string&, char*);
        std::string path;
        int expected;
        std::string printed;
    };
    auto read = [](const std::string& p, char* out) { return readwmfile(p.c_str(), out); };
    auto write = [](const std::string& p, char*) { return writewmfile(p.c_str(), "01000001", 8); };
    // These codes differ from those of the functions tested above: a missing file is -9 here but
    // -4 from LoadMessageBits, and -5 means too much content here but a file that cannot be
    // created from SaveMessageBits.
    const Case cases[] = {
        {"readwmfile, missing", read, missing, -9, "打开水印信息文件失败!\n"},
        {"readwmfile, 1001 bytes", read, big, -5, "水印信息文件内容过多!\n"},
        {"readwmfile, a folder", read, dir.path(), -9, "打开水印信息文件失败!\n"},
        {"writewmfile, missing folder", write, uncreatable, -8, "创建文件失败!\n"},
        // Opens, but the byte is refused when the stream is flushed on close.
        {"writewmfile, full device", write, "/dev/full", -8, "创建文件失败!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(8001, '\0');
        // The capture has to begin before the call and be finished after it, so that the text
        // compared is exactly what this one case printed.
        CaptureStream capture(lumisign::DiagStream());
        EXPECT_EQ(c.call(c.path, buffer.data()), c.expected);
        EXPECT_EQ(capture.Finish(), c.printed);
        EXPECT_EQ(buffer[0], '\0') << "the output buffer must keep its zeros";
    }
}

TEST(Writewmfile, WritesLikeSaveMessageBits) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    CaptureStream capture(lumisign::DiagStream());
    // 19 characters hold two whole bytes, and the last three, "111", are dropped.
    EXPECT_EQ(writewmfile(path.c_str(), "0100000101000010111", 19), 0);
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(ReadFileBytes(path), "AB");
}

}  // namespace
