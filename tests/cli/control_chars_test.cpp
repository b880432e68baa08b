// A message or a file name is anyone's bytes: printed on a terminal its
// control characters come out as \xNN escapes, so that they cannot clear the
// screen, ring the bell or overwrite a line; in JSON they are escaped, and a
// name that is not UTF-8 still gives a line of valid UTF-8.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Whether text is well-formed UTF-8 (no overlong form, surrogate or code
// point past U+10FFFF).
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned min = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            min = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            min = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        unsigned code = lead & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3f);
        }
        if (code < min || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            return false;
        }
        i += length;
    }
    return true;
}

// Bytes that act on a terminal: C0 controls but newline and tab, and DEL.
bool HasRawControl(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

struct ControlCase {
    const char* name;
    std::string message;  // typed with --text
    std::string printed;  // on the terminal, before "\naltered blocks: 0\n"
    std::string json;     // the "message" member as written
};

TEST(CliControlCharsTest, MessagesAreEscapedOnTheTerminalAndInJson) {
    const ControlCase cases[] = {
        {"ClearScreen", "a\x1b[2Jb", "a\\x1b[2Jb", "\"a\\u001b[2Jb\""},
        {"Bell", "ring\a", "ring\\x07", "\"ring\\u0007\""},
        {"CarriageReturn", "ok\rforged", "ok\\x0dforged", "\"ok\\rforged\""},
        {"Delete", "x\x7fy", "x\\x7fy", "\"x\\u007fy\""},
        // U+009B, the one-byte form of ESC [ on some terminals.
        {"C1Introducer", "p\xc2\x9bq", "p\\xc2\\x9bq", "\"p\\u009bq\""},
        {"NewlineAndTabPass", "one\ntwo\tthree", "one\ntwo\tthree", "\"one\\ntwo\\tthree\""},
        {"Chinese", "水印", "水印", "\"水印\""},
    };
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 3);
    const std::string out = dir.file("out.bmp");
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun embed = RunCli({"embed", in, out, "--text", c.message});
        ASSERT_EQ(embed.status, 0) << embed.err;

        const CliRun words = RunCli({"detect", out});
        EXPECT_EQ(words.status, 0) << words.err;
        EXPECT_EQ(words.out, c.printed + "\naltered blocks: 0\n");
        EXPECT_FALSE(HasRawControl(words.out + words.err));

        const CliRun json = RunCli({"detect", out, "--json"});
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(HasText(json.out, "\"message\": " + c.json + ","));
        EXPECT_FALSE(HasRawControl(json.out)) << json.out;
        EXPECT_TRUE(IsUtf8(json.out));
        EXPECT_EQ(ParseReport(json.out)["message"].text, c.message);
    }
}

// A file name is printed escaped in the line that names it.
TEST(CliControlCharsTest, FileNamesAreEscapedInFaultLines) {
    TempDir dir;
    const std::string name = dir.file("x\x1b[31m\a.bmp");
    const CliRun run = RunCli({"detect", name});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(HasRawControl(run.err)) << run.err;
    EXPECT_TRUE(HasText(run.err, "lumisign-cli: cannot open '" + dir.file("x\\x1b[31m\\x07.bmp") +
                                     "': no such file or directory\n"));
}

// A folder may hold names in another encoding (Latin-1 "café" here) or with
// control characters: each line is still strict UTF-8 JSON, the name's stray
// byte as \udcXX, which gives the byte back (Python's os.fsencode).
TEST(CliControlCharsTest, BatchLinesAreUtf8WhateverTheNames) {
    TempDir dir;
    const std::string folder = dir.file("in");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string in = MakeTexturedImage(dir.file("source.bmp"), 1);
    const std::string latin = folder + "/caf\xe9.bmp";
    ASSERT_EQ(RunCli({"embed", in, latin, "--text", "ok"}).status, 0);
    const std::string bell = folder + "/bad\a.bmp";
    ASSERT_TRUE(WriteFileBytes(bell, "BM no image"));

    const CliRun run = RunCli({"detect", folder});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(IsUtf8(run.out));
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2U) << run.out;
    // Sorted by their bytes: "bad\a" before "caf\xe9".
    EXPECT_TRUE(HasText(lines[0], "\"path\": \"" + folder + "/bad\\u0007.bmp\""));
    EXPECT_TRUE(HasText(lines[1], "\"path\": \"" + folder + "/caf\\udce9.bmp\""));
    std::map<std::string, Json> reports;
    for (const std::string& line : lines) {
        const Json report = ParseReport(line);
        reports[report["path"].text] = report;
    }
    ASSERT_EQ(reports.count(latin), 1U) << "the name's bytes come back";
    EXPECT_EQ(reports[latin]["verdict"].text, "authentic");
    ASSERT_EQ(reports.count(bell), 1U);
    EXPECT_EQ(reports[bell]["error_code"].text, "not_an_image");
    // The failure's line on standard error names the file without its bell.
    EXPECT_FALSE(HasRawControl(run.err)) << run.err;
    EXPECT_TRUE(HasText(run.err, "'" + folder + "/bad\\x07.bmp'"));
}

}  // namespace
}  // namespace lumisign::test
