/*
 * Checks that SaveImageChecked either replaces its target completely or leaves the folder as it
 * was. Tests save into a temporary folder, then compare the target's contents and count the
 * folder's entries, so that a leftover temporary file shows up as one entry too many. Refusals are
 * provoked through permissions, a folder in the target's place, bad paths and bad images;
 * successes cover overwriting the loaded file and keeping its mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/result_codes.h"
#include "image/holders.h"
#include "image/image_fixtures.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "support/capture_stdout.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Counts files and folders directly inside the folder, without descending; the iterator itself
// leaves out the dot entries.
std::size_t EntryCount(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// Saves in a child process without root's right to write anywhere, so the
// folder's permissions hold for root as well.
int SaveAsOrdinaryUser(const std::string& path, const IplImage* image) {
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because a process that has given up user 0 may no longer
        // change it. Exit code 100 keeps a failed change apart from a wrong save result.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(100);
        }
        std::fclose(stderr);  // the reason line is not this test's concern
        // _exit ends the child without returning into the test runner or running exit handlers.
        // Code 0 means the save failed with kCannotWrite as wanted, 1 means any other result.
        _exit(SaveImageChecked(path.c_str(), image) == kCannotWrite ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code; -1 matches none of the codes above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SafeSave, UnwritableFolderLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    ASSERT_TRUE(WriteFileBytes(path, "old contents"));
    // The file itself is writable by everyone, so only the folder can stop the save. A save that
    // wrote straight into the old file would succeed here and be caught.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    ImageHolder image(MakeImage(4, 4, 3, [](int, int, int) { return 1; }));
    EXPECT_EQ(SaveAsOrdinaryUser(path, image.get()), 0) << "the save must fail with kCannotWrite";
    // Write permission comes back so that the folder's entries can be removed again.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(ReadFileBytes(path), "old contents");
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(SafeSave, FolderInTheTargetsPlaceIsRefusedAndKept) {
    // Renaming over it would fail only after every byte was written; the save
    // refuses it first and leaves neither a temporary file nor a changed folder.
    TempDir dir;
    const std::string path = dir.file("taken.bmp");
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // The folder has contents, so the test can tell whether it was kept, emptied or replaced.
    ASSERT_TRUE(WriteFileBytes(path + "/inside", "kept"));
    ImageHolder image(MakeImage(4, 4, 1, [](int, int, int) { return 1; }));
    CaptureStream err(stderr);
    EXPECT_EQ(SaveImageChecked(path.c_str(), image.get()), kCannotWrite);
    err.Finish();
    EXPECT_EQ(ReadFileBytes(path + "/inside"), "kept");
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(SafeSave, MissingFolderAndBadImagesAreRefused) {
    TempDir dir;
    ImageHolder grey(MakeImage(4, 4, 1, [](int, int, int) { return 1; }));
    ImageHolder four(MakeImage(4, 4, 4, [](int, int, int) { return 1; }));
    CaptureStream err(stderr);
    // The four refusals have different causes: a missing folder, an unknown extension, four
    // channels and an empty matrix. None may leave an entry behind.
    EXPECT_EQ(SaveImageChecked(dir.file("no/such/folder/x.bmp").c_str(), grey.get()), kCannotWrite);
    EXPECT_EQ(SaveImageChecked(dir.file("x.unknown").c_str(), grey.get()), kCannotWrite);
    EXPECT_EQ(SaveImageChecked(dir.file("x.bmp").c_str(), four.get()), kCannotWrite);
    EXPECT_EQ(SaveImageChecked(dir.file("x.bmp").c_str(), cv::Mat()), kCannotWrite);
    err.Finish();
    EXPECT_EQ(EntryCount(dir.path()), 0u);
}

TEST(SafeSave, OutputOverTheInputWorks) {
    TempDir dir;
    const std::string path = dir.file("same.bmp");
    ImageHolder first(MakeImage(6, 2, 3, [](int, int j, int k) { return 10 * j + k; }));
    ASSERT_EQ(SaveImageChecked(path.c_str(), first.get()), 0);
    ImageHolder loaded(Imread1(path.c_str(), -1));
    ASSERT_NE(loaded.get(), nullptr);
    // Only row 1 changes. Row 0 keeps 10 * 5 + 2 = 52 at the same column and channel, which shows
    // that the rest of the image came through the second save.
    Pixel(loaded.get(), 1, 5)[2] = 222;
    ASSERT_EQ(SaveImageChecked(path.c_str(), loaded.get()), 0);
    ImageHolder again(Imread1(path.c_str(), -1));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(Pixel(again.get(), 1, 5)[2], 222);
    EXPECT_EQ(Pixel(again.get(), 0, 5)[2], 52);
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(SafeSave, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir.file("mode.png");
    ASSERT_TRUE(WriteFileBytes(path, "old"));
    // A mode that a newly created file would hardly get by itself, so finding it again means it
    // was carried over from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ImageHolder image(MakeImage(3, 3, 1, [](int i, int, int) { return i; }));
    ASSERT_EQ(SaveImageChecked(path.c_str(), image.get()), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ImageHolder reloaded(Imread1(path.c_str(), -1));
    ASSERT_NE(reloaded.get(), nullptr) << "PNG by the extension";
    EXPECT_EQ(*Pixel(reloaded.get(), 2, 0), 2);
}

}  // namespace
}  // namespace lumisign::test
