// Each failure says itself in the dialog's words and then in exactly one line
// under the tool's name that names the file and the reason, with counts in
// the right number; the JSON carries its stable code, and nothing is written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "message/message_bits.h"
#include "request/result_texts.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

struct FaultCase {
    const char* name;
    std::function<void(const TempDir&)> setup;  // beyond in.bmp, a 64 x 48 colour image
    std::vector<std::string> args;              // "@/" stands for the test's folder
    std::string words;                          // the dialog's lines
    std::string line;                           // the one line after them; "@/" as above
    const char* errorCode;
};

std::string Resolved(const TempDir& dir, std::string text) {
    for (std::size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at)) {
        text.replace(at, 2, dir.file(""));
    }
    return text;
}

void NoSetup(const TempDir&) {}

void Folder(const TempDir& d, const char* name) {
    ASSERT_EQ(mkdir(d.file(name).c_str(), 0755), 0) << name;
}

// A folder with no extension, and a key file for the commands that restore.
void FolderAndKey(const TempDir& d) {
    Folder(d, "adir");
    ASSERT_TRUE(WriteFileBytes(d.file("k.key"), "lumisign-key v1\n" + std::string(64, 'a') + "\n"));
    ASSERT_EQ(chmod(d.file("k.key").c_str(), 0600), 0);
}

const std::string kIncomplete = std::string(kEmbedIncompleteText) + "\n";
const std::string kCannotSave = std::string(EmbedResultText(kCannotWrite)) + "\n";
const std::string kTooLong = std::string(EmbedResultText(kMessageTooLong)) + "\n";

const FaultCase kCases[] = {
    {"EmptyText",
     NoSetup,
     {"embed", "@/in.bmp", "@/out.bmp", "--text", ""},
     kIncomplete,
     "lumisign-cli: the message is empty",
     "empty_message"},
    {"EmptyMessageFile",
     [](const TempDir& d) { ASSERT_TRUE(WriteFileBytes(d.file("empty.txt"), "")); },
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/empty.txt"},
     kIncomplete,
     "lumisign-cli: the message file '@/empty.txt' is empty",
     "empty_message"},
    // Found before the image is read: a folder that takes an image's name.
    {"OutputIsAFolder",
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("out.bmp").c_str(), 0755), 0); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     kCannotSave,
     "lumisign-cli: cannot write '@/out.bmp': it is a folder",
     "cannot_write"},
    // A folder is a folder whatever its name: not an extension that names no format.
    {"OutputIsAFolderWithoutAnExtension",
     FolderAndKey,
     {"embed", "@/in.bmp", "@/adir", "--text", "A"},
     kCannotSave,
     "lumisign-cli: cannot write '@/adir': it is a folder",
     "cannot_write"},
    {"MapIsAFolder",
     FolderAndKey,
     {"detect", "@/in.bmp", "--map", "@/adir"},
     std::string(kMapSaveErrorText) + "\n",
     "lumisign-cli: cannot write the tamper map '@/adir': it is a folder",
     "map_save"},
    {"MapIsAFolderWithAnImageName",
     [](const TempDir& d) { Folder(d, "map.png"); },
     {"detect", "@/in.bmp", "--map", "@/map.png"},
     std::string(kMapSaveErrorText) + "\n",
     "lumisign-cli: cannot write the tamper map '@/map.png': it is a folder",
     "map_save"},
    {"RestoreIsAFolder",
     FolderAndKey,
     {"detect", "@/in.bmp", "--key", "@/k.key", "--restore", "@/adir"},
     "",
     "lumisign-cli: cannot write the restored image '@/adir': it is a folder",
     "restore_save"},
    {"RestoreIsAFolderWithAnImageName",
     [](const TempDir& d) {
         FolderAndKey(d);
         Folder(d, "restored.bmp");
     },
     {"detect", "@/in.bmp", "--key", "@/k.key", "--restore", "@/restored.bmp"},
     "",
     "lumisign-cli: cannot write the restored image '@/restored.bmp': it is a folder",
     "restore_save"},
    {"MessageFileIsAFolder",
     FolderAndKey,
     {"detect", "@/in.bmp", "--message-file", "@/adir"},
     std::string(MessageFileSaveText(kMessageFileCannotCreate)) + "\n",
     "lumisign-cli: cannot write the message file '@/adir': it is a folder",
     "message_file_create"},
    {"OutputInAMissingFolder",
     NoSetup,
     {"embed", "@/in.bmp", "@/none/out.bmp", "--text", "A"},
     kCannotSave,
     "lumisign-cli: cannot write '@/none/out.bmp': the folder '@/none' does not exist",
     "cannot_write"},
    // 5 x 8 pixels carry 7 message bits, 6 x 7 pixels 9: one byte, and one too few.
    {"OneByteIntoNone",
     [](const TempDir& d) { MakeTexturedImage(d.file("five.bmp"), 1, 5, 8); },
     {"embed", "@/five.bmp", "@/out.bmp", "--text", "A"},
     kTooLong,
     "lumisign-cli: the message is 1 byte, but '@/five.bmp' (40 pixels) holds at most 0 bytes",
     "message_too_long"},
    {"TwoBytesIntoOne",
     [](const TempDir& d) { MakeTexturedImage(d.file("six.bmp"), 1, 6, 7); },
     {"embed", "@/six.bmp", "@/out.bmp", "--text", "AB"},
     kTooLong,
     "lumisign-cli: the message is 2 bytes, but '@/six.bmp' (42 pixels) holds at most 1 byte",
     "message_too_long"},
    {"MissingInput",
     NoSetup,
     {"embed", "@/none.bmp", "@/out.bmp", "--text", "A"},
     std::string(EmbedResultText(kCannotOpen)) + "\n",
     "lumisign-cli: cannot open '@/none.bmp': no such file or directory",
     "cannot_open"},
    {"MissingKeyFile",
     NoSetup,
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A", "--key", "@/none.key"},
     std::string(kKeyFileErrorText) + "\n",
     "lumisign-cli: cannot use the key file '@/none.key': key file is missing",
     "key_file"},
    {"MapOfNoFormat",
     NoSetup,
     {"detect", "@/in.bmp", "--map", "@/out.xyz"},
     std::string(kMapSaveErrorText) + "\n",
     "lumisign-cli: cannot write the tamper map '@/out.xyz': its extension names no image format "
     "that can be written",
     "map_save"},
};

class CliFaultLineTest : public testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override { MakeTexturedImage(dir_.file("in.bmp"), 3); }
    TempDir dir_;
};

TEST_P(CliFaultLineTest, DialogWordsThenOneLineNamingTheFile) {
    const FaultCase& c = GetParam();
    c.setup(dir_);
    std::vector<std::string> args = ResolvePaths(dir_, c.args);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.words + Resolved(dir_, c.line) + "\n");

    args.push_back("--json");
    const CliRun json = RunCli(args);
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.err, run.err);
    const Json report = ParseReport(json.out);
    EXPECT_EQ(report["error_code"].text, c.errorCode) << json.out;
    EXPECT_EQ(report["error"].kind, Json::Kind::String) << json.out;
    EXPECT_EQ(
        report["result"].kind == Json::Kind::Null,
        std::string(c.errorCode) != "message_too_long" && std::string(c.errorCode) != "cannot_open")
        << "the engine ran only for an image it opened: " << json.out;
    // Nothing written: no output, no map (out.bmp may be the folder under test).
    EXPECT_FALSE(FileExists(dir_.file("out.xyz")));
    struct stat info;
    if (stat(dir_.file("out.bmp").c_str(), &info) == 0) {
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << "a failed embed wrote its output";
    }
    for (const char* folder : {"adir", "map.png", "restored.bmp"}) {
        if (std::filesystem::is_directory(dir_.file(folder))) {
            EXPECT_TRUE(std::filesystem::is_empty(dir_.file(folder))) << folder;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CliFaultLineTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign::test
