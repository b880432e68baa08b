// No output may be another path of the same command: the one rule every
// front end asks, here at its home, with names that reach the same file by
// another way (a link, a ./ prefix).
#include "request/output_conflicts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "request/detect_request.h"
#include "request/embed_request.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

class OutputConflicts : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"in.bmp", "message.txt", "k.key", "map.png"}) {
            ASSERT_TRUE(test::WriteFileBytes(dir_.file(name), "x"));
        }
        ASSERT_EQ(symlink(dir_.file("k.key").c_str(), dir_.file("link.key").c_str()), 0);
    }
    TempDir dir_;
};

TEST_F(OutputConflicts, EmbedMayReplaceItsInputButNotWhatItIsMadeFrom) {
    struct Case {
        const char* output;
        const char* message;
        const char* key;
        const char* expected;  // the role named, or null for no conflict
    } const cases[] = {
        {"in.bmp", "message.txt", "k.key", nullptr},
        {"message.txt", "message.txt", "", "the message file"},
        {"k.key", "", "k.key", "the key file"},
        {"link.key", "", "k.key", "the key file"},
        {"out.bmp", "message.txt", "k.key", nullptr},
        {"k.key", "", "", nullptr},  // no key named: nothing of it to keep
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string line = OverwriteConflict(
            EmbedRoles(dir_.file(c.output), *c.message ? dir_.file(c.message) : "",
                       *c.key ? dir_.file(c.key) : ""));
        if (c.expected == nullptr) {
            EXPECT_EQ(line, "");
        } else {
            EXPECT_EQ(line, "refusing to write the watermarked image to '" + dir_.file(c.output) +
                                "': it is " + c.expected + "; nothing was written");
        }
    }
}

TEST_F(OutputConflicts, DetectWritesNoneOfItsOwnPaths) {
    const std::string image = dir_.file("in.bmp");
    const std::string key = dir_.file("k.key");
    struct Case {
        std::string map;
        std::string restore;
        std::string message;
        std::string expected;  // "" for no conflict
    } const cases[] = {
        {dir_.file("map.png"), dir_.file("r.bmp"), dir_.file("m.txt"), ""},
        {image, "", "", "the tamper map to '" + image + "': it is the image being checked"},
        {"", key, "", "the restored image to '" + key + "': it is the key file"},
        {dir_.file("map.png"), dir_.file("map.png"), "",
         "the restored image to '" + dir_.file("map.png") + "': it is the tamper map"},
        {"", "", dir_.path() + "/./in.bmp",
         "the message file to '" + dir_.path() + "/./in.bmp': it is the image being checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string line =
            OverwriteConflict(DetectRoles(image, key, c.map, c.restore, c.message));
        EXPECT_EQ(line, c.expected.empty()
                            ? ""
                            : "refusing to write " + c.expected + "; nothing was written");
    }
}

// The requests ask the rule themselves, for the front ends that do not ask
// it first (the C API, Python): nothing is read or written. A key file with
// an image's extension is one the extension rules let through.
TEST_F(OutputConflicts, RequestsRefuseAnOutputThatIsTheKeyFile) {
    const std::string key = dir_.file("key.bmp");
    ASSERT_EQ(keyed::GenerateKeyFile(key).status, keyed::KeyFileStatus::kOk);
    const std::string keyBytes = test::ReadFileBytes(key);
    test::WriteBmp(dir_.file("photo.bmp"), test::TexturedImage(64, 64, 3, 3));

    EmbedRequest embed;
    embed.input = dir_.file("photo.bmp");
    embed.output = key;
    embed.text = "hi";
    embed.keyFile = key;
    embed.previews = false;
    AsProgram(&embed);
    const EmbedOutcome embedded = Embed(embed);
    EXPECT_FALSE(embedded.ok);
    EXPECT_EQ(embedded.error, ErrorCode::Refused);
    EXPECT_NE(embedded.fault.detail().find("it is the key file"), std::string::npos)
        << embedded.fault.detail();
    EXPECT_EQ(test::ReadFileBytes(key), keyBytes);

    embed.output = dir_.file("signed.bmp");
    ASSERT_TRUE(Embed(embed).ok);
    DetectRequest detect;
    detect.image = embed.output;
    detect.keyFile = key;
    detect.restoreFile = key;
    detect.previews = false;
    AsProgram(&detect);
    const DetectOutcome checked = Detect(detect);
    EXPECT_EQ(checked.error, ErrorCode::Refused);
    EXPECT_EQ(checked.exit, ExitClass::Error);
    EXPECT_EQ(test::ReadFileBytes(key), keyBytes);
}

}  // namespace
}  // namespace lumisign
