// An output that is an existing folder is refused as a folder, before
// anything is read and whatever its name's extension says: embed's output,
// the restored image and the message file, under the programs' path rule.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/result_codes.h"
#include "engine/keyed/key_file.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/image_paths.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

struct FolderCase {
    const char* name;
    const char* folder;  // made in the test's folder; the output's path
};

const FolderCase kFolders[] = {{"NoExtension", "adir"}, {"ImageName", "adir.bmp"}};

class OutputFolderTest : public testing::TestWithParam<FolderCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
        test::WriteBmp(input_, test::TexturedImage(48, 64, 3, 5));
    }
    std::string folder() const { return dir_.file(GetParam().folder); }
    void ExpectFolderFault(const Fault& fault, const std::string& role) const {
        const std::string what = role.empty() ? "" : role + " ";
        EXPECT_EQ(fault.detail(), "cannot write " + what + "'" + folder() + "': it is a folder\n");
        EXPECT_TRUE(std::filesystem::is_empty(folder()));
    }

    TempDir dir_;
    const std::string input_ = dir_.file("in.bmp");
    // Never read: each refusal comes first.
    const std::string absentKey_ = dir_.file("none.key");
};

TEST_P(OutputFolderTest, EmbedOutputIsRefusedAsAFolder) {
    EmbedRequest request;
    request.input = input_;
    request.output = folder();
    request.text = "hi";
    request.paths = ImagePathRule::Lossless;
    request.keyFile = absentKey_;
    const EmbedOutcome outcome = Embed(request);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.stage, Stage::Extension);
    EXPECT_EQ(outcome.result, kCannotWrite);
    EXPECT_EQ(outcome.error, ErrorCode::CannotWrite);
    ExpectFolderFault(outcome.fault, "");
}

TEST_P(OutputFolderTest, DetectOutputsAreRefusedAsFolders) {
    const struct {
        const char* role;
        bool restore;  // the folder is the restored image; else the message file
        ErrorCode error;
    } outputs[] = {{"the restored image", true, ErrorCode::RestoreSave},
                   {"the message file", false, ErrorCode::MessageFileCreate}};
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.role);
        DetectRequest request;
        request.image = input_;
        request.paths = ImagePathRule::Lossless;
        request.previews = false;
        request.keyFile = absentKey_;
        if (output.restore) {
            request.restoreFile = folder();
        } else {
            request.destination = MessageChannel::File;
            request.messageFile = folder();
        }
        const DetectOutcome outcome = Detect(request);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.stage, Stage::Extension);
        EXPECT_EQ(outcome.result, kCannotWrite);
        EXPECT_EQ(outcome.error, output.error);
        EXPECT_EQ(outcome.verdict, Verdict::NotChecked);
        EXPECT_EQ(outcome.exit, ExitClass::Error);
        EXPECT_EQ(outcome.imageWidth, 0) << "the image was read";
        ExpectFolderFault(outcome.fault, output.role);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, OutputFolderTest, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign
