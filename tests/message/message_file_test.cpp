// Message files are replaced whole: a save that fails for any reason leaves
// the old notes byte for byte and nothing new in their folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/fault.h"
#include "message/message_bits.h"
#include "support/child_process.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

namespace fs = std::filesystem;

const std::string kOldNotes = "old notes\r\nkept as they are\n";

// 1000 bytes, every value, as a bit string: more than one write's worth for the limits below.
std::string NewBits() {
    std::string bytes(kMaxMessageFileBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return BytesToBits(bytes);
}

// Every entry below folder, hidden ones included: a name (folders end in
// '/') and the file's bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_directory()) {
            entries[name + "/"] = "";
        } else {
            entries[name] = ReadFileBytes(entry.path().string());
        }
    }
    return entries;
}

// Where a case writes: the folder to compare before and after, the path.
struct Place {
    std::string folder;
    std::string target;
    std::unique_ptr<ScratchMount> mount;
    std::string skip;  // why the case cannot run here
};

struct FailedSave {
    const char* name;
    void (*prepare)(const TempDir& dir, Place* place);
    bool (*limit)();     // in the writing child only
    const char* reason;  // the system's words, which the fault must carry
};

void OldNotesIn(const std::string& folder, Place* place) {
    place->folder = folder;
    place->target = folder + "/notes.txt";
    ASSERT_TRUE(WriteFileBytes(place->target, kOldNotes));
    ASSERT_EQ(chmod(place->target.c_str(), 0666), 0);
}

void PlainFolder(const TempDir& dir, Place* place) {
    // Open to the unprivileged writer of the read-only case.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("notes").c_str(), 0755), 0);
    OldNotesIn(dir.file("notes"), place);
}

void ReadOnlyFolder(const TempDir& dir, Place* place) {
    PlainFolder(dir, place);
    ASSERT_EQ(chmod(place->folder.c_str(), 0555), 0);
}

void FullFileSystem(const TempDir&, Place* place) {
    place->mount = std::make_unique<ScratchMount>(64 * 1024);
    if (!place->mount->available()) {
        place->skip = place->mount->reason();
        return;
    }
    std::string folder = place->mount->file("");
    folder.pop_back();  // the trailing '/'
    OldNotesIn(folder, place);
    place->mount->Fill();
}

void FolderAsTarget(const TempDir& dir, Place* place) {
    PlainFolder(dir, place);
    place->target = place->folder + "/taken";
    ASSERT_EQ(mkdir(place->target.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(place->target + "/inside.txt", kOldNotes));
}

void MissingFolder(const TempDir& dir, Place* place) {
    PlainFolder(dir, place);
    place->target = place->folder + "/no/such/notes.txt";
}

bool NoLimit() {
    return true;
}

bool AsOrdinaryUser() {
    return DropRoot();
}

bool SmallFileSizeLimit() {
    // Past the limit a write fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

class FailedSaveTest : public testing::TestWithParam<FailedSave> {};

TEST_P(FailedSaveTest, KeepsTheOldFileAndLeavesNothingNew) {
    const FailedSave& c = GetParam();
    TempDir dir;
    Place place;
    c.prepare(dir, &place);
    if (!place.skip.empty()) {
        GTEST_SKIP() << place.skip;
    }
    const auto before = Snapshot(place.folder);
    const std::string bits = NewBits();
    const ChildReport child = RunInChild([&] {
        if (!c.limit()) {
            return std::string("the limit could not be set");
        }
        Fault fault;
        const int result = SaveMessageBits(place.target.c_str(), bits.c_str(),
                                           static_cast<int>(bits.size()), &fault);
        return std::to_string(result) + " " + fault.detail();
    });
    chmod(place.folder.c_str(), 0755);
    ASSERT_TRUE(child.exited) << child.text;
    EXPECT_EQ(child.text.substr(0, child.text.find(' ')), std::to_string(kMessageFileCannotCreate))
        << child.text;
    EXPECT_NE(child.text.find(c.reason), std::string::npos) << child.text;
    EXPECT_NE(child.text.find(place.target), std::string::npos) << child.text;
    EXPECT_EQ(Snapshot(place.folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    MessageFile, FailedSaveTest,
    testing::Values(
        FailedSave{"ReadOnlyFolder", ReadOnlyFolder, AsOrdinaryUser, "permission denied"},
        FailedSave{"FileSizeLimit", PlainFolder, SmallFileSizeLimit, "file too large"},
        FailedSave{"FullFileSystem", FullFileSystem, NoLimit, "no space left on device"},
        FailedSave{"TargetIsAFolder", FolderAsTarget, NoLimit, "is a directory"},
        FailedSave{"MissingFolder", MissingFolder, NoLimit, "no such file or directory"}),
    [](const testing::TestParamInfo<FailedSave>& info) { return std::string(info.param.name); });

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

int Save(const std::string& path, const std::string& bits) {
    return SaveMessageBits(path.c_str(), bits.c_str(), static_cast<int>(bits.size()));
}

TEST(MessageFile, ReplacedFileKeepsItsPermissionBits) {
    TempDir dir;
    const std::string path = dir.file("notes.txt");
    ASSERT_TRUE(WriteFileBytes(path, kOldNotes));
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(Save(path, "0100000101000010"), kMessageFileOk);
    EXPECT_EQ(ReadFileBytes(path), "AB");
    EXPECT_EQ(ModeOf(path), 0604u);
    EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
}

TEST(MessageFile, NewFileGetsTheUsualModeUnderTheUmask) {
    TempDir dir;
    const std::string path = dir.file("notes.txt");
    const mode_t earlier = umask(027);
    const int result = Save(path, "01000001");
    umask(earlier);
    ASSERT_EQ(result, kMessageFileOk);
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(MessageFile, ALinkKeepsPointingAtTheReplacedFile) {
    TempDir dir;
    const std::string real = dir.file("real.txt");
    const std::string link = dir.file("notes.txt");
    ASSERT_TRUE(WriteFileBytes(real, kOldNotes));
    ASSERT_EQ(symlink("real.txt", link.c_str()), 0);
    ASSERT_EQ(Save(link, "01000001"), kMessageFileOk);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real), "A");
    EXPECT_EQ(Snapshot(dir.path()).size(), 2u);
}

// A pipe has no old content to keep: its reader gets the bytes, and the pipe
// stays a pipe instead of being replaced by a plain file.
TEST(MessageFile, PipeIsWrittenInPlace) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Save(fifo, "0100000101000010"), kMessageFileOk);
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 2);
    close(reader);
    EXPECT_EQ(std::string(got, 2), "AB");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace lumisign::test
