/*
 * Checks the writing and reading of key files. Tests create files in a temporary folder with
 * chosen contents and modes, call GenerateKeyFile or ReadKeyFile and compare the status, the
 * detail text and the state of the disk. Generation must make a private file and never replace one
 * that exists; reading must give each kind of bad file its own status and leave the caller's key
 * untouched. A table of contents drives one parameterised test, and a header line starts every
 * file that is meant to be accepted.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/keyed/key_file.h"
#include "support/temp_dir.h"

namespace lumisign::keyed {
namespace {

using test::TempDir;

// 64 hex digits, two for each byte. The byte pattern repeats after 16, which lets a test compute
// the expected bytes instead of listing them.
constexpr char kDigits[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(KeyFile, GeneratedKeyReadsBackWithMode0600) {
    TempDir dir;
    const std::string path = dir.file("a.key");
    ASSERT_EQ(GenerateKeyFile(path).status, KeyFileStatus::kOk);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well as the permissions, so none of those
    // may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    SecretKey key;
    const KeyFileResult read = ReadKeyFile(path, &key);
    ASSERT_EQ(read.status, KeyFileStatus::kOk) << read.detail;
    EXPECT_FALSE(read.readable_by_others);

    // A second key is a different random key, not a constant.
    ASSERT_EQ(GenerateKeyFile(dir.file("b.key")).status, KeyFileStatus::kOk);
    SecretKey other;
    ASSERT_EQ(ReadKeyFile(dir.file("b.key"), &other).status, KeyFileStatus::kOk);
    // The strings are built with an explicit length, because a random key may contain a zero byte
    // that would end a C string early.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(key.data()), kKeyBytes),
              std::string(reinterpret_cast<const char*>(other.data()), kKeyBytes));
}

TEST(KeyFile, GenerationNeverReplacesAnExistingFileOrLink) {
    TempDir dir;
    const std::string existing = dir.file("taken.key");
    ASSERT_TRUE(test::WriteFileBytes(existing, "precious"));
    const KeyFileResult result = GenerateKeyFile(existing);
    EXPECT_EQ(result.status, KeyFileStatus::kExists);
    EXPECT_EQ(result.detail, "key file exists already and is not replaced");
    EXPECT_EQ(test::ReadFileBytes(existing), "precious");

    // A dangling link must not lead the key somewhere else.
    const std::string link = dir.file("link.key");
    // The target does not exist, so a plain check that follows the link would find nothing and let
    // the key be created there. The link itself has to count as an existing file.
    ASSERT_EQ(::symlink(dir.file("target.key").c_str(), link.c_str()), 0);
    EXPECT_EQ(GenerateKeyFile(link).status, KeyFileStatus::kExists);
    EXPECT_FALSE(test::FileExists(dir.file("target.key")));
}

// A key file that cannot be created says why, in the system's words or, when
// those are about the folder, naming the folder.
TEST(KeyFile, GenerationFailureGivesTheReason) {
    TempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(dir.file("plain.txt"), "not a folder"));
    // The rows differ in who is to blame. For a missing folder the text names the file's immediate
    // parent, no/such, though no is missing too. The name of 300 characters exceeds the 255 that
    // common file systems allow.
    struct Case {
        const char* name;
        std::string path;
        std::string detail;
    } const cases[] = {
        {"MissingFolder", dir.file("no/such/folder.key"),
         "the folder '" + dir.file("no/such") + "' does not exist"},
        {"FolderIsAFile", dir.file("plain.txt/k.key"),
         "'" + dir.file("plain.txt") + "' is not a folder"},
        {"NameTooLong", dir.file(std::string(300, 'k')), "file name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyFileResult result = GenerateKeyFile(c.path);
        EXPECT_EQ(result.status, KeyFileStatus::kWriteFailed);
        EXPECT_EQ(result.detail, c.detail);
    }
    EXPECT_EQ(test::ReadFileBytes(dir.file("plain.txt")), "not a folder");
}

// The name also becomes the test's suffix in the report, so it may hold only letters, digits and
// underscores and must be unique.
struct BadKeyCase {
    const char* name;
    std::string contents;
    KeyFileStatus expected;
};

class BadKeyFile : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(BadKeyFile, IsRefusedWithItsOwnErrorAndNoKeyMaterial) {
    TempDir dir;
    const std::string path = dir.file("k.key");
    ASSERT_TRUE(test::WriteFileBytes(path, GetParam().contents));
    ::chmod(path.c_str(), 0600);
    SecretKey key;
    // A marker that must survive the failed read. It shows that the digits are not written into
    // the caller's key while the file is still being judged.
    key.data()[0] = 0x5a;
    const KeyFileResult result = ReadKeyFile(path, &key);
    EXPECT_EQ(result.status, GetParam().expected) << result.detail;
    // The detail is the fixed text for the status, with nothing from the file added. The two
    // searches below look for runs of the key's digits, since the text may end up in logs.
    EXPECT_EQ(result.detail, KeyFileStatusText(GetParam().expected));
    EXPECT_EQ(key.data()[0], 0x5a) << "the key was written on failure";
    EXPECT_EQ(result.detail.find("0011223344"), std::string::npos);
    EXPECT_EQ(result.detail.find("aabbccdd"), std::string::npos);
}

const std::string kHeader = "lumisign-key v1\n";

// The rows fix the accepted form. 62 digits are too short; 65, 68 or 5000 are too long, even
// though all are hex. NotHex keeps the length at 30 + 2 + 32 = 64, so only the two letters can
// cause the refusal. A second newline, carriage returns and a leading space are garbled, not
// tolerated.
INSTANTIATE_TEST_SUITE_P(
    Table, BadKeyFile,
    ::testing::Values(
        BadKeyCase{"Empty", "", KeyFileStatus::kGarbled},
        BadKeyCase{"HeaderOnly", kHeader, KeyFileStatus::kTooShort},
        BadKeyCase{"Short", kHeader + std::string(kDigits, 62) + "\n", KeyFileStatus::kTooShort},
        BadKeyCase{"OddLong", kHeader + kDigits + "0\n", KeyFileStatus::kTooLong},
        BadKeyCase{"Long", kHeader + kDigits + "aabb\n", KeyFileStatus::kTooLong},
        BadKeyCase{"Huge", kHeader + std::string(5000, 'a'), KeyFileStatus::kTooLong},
        BadKeyCase{"WrongHeader", "lumisign-key v2\n" + std::string(kDigits) + "\n",
                   KeyFileStatus::kGarbled},
        BadKeyCase{"NoHeader", std::string(kDigits) + "\n", KeyFileStatus::kGarbled},
        BadKeyCase{"NotHex", kHeader + std::string(kDigits, 30) + "zz" + (kDigits + 32) + "\n",
                   KeyFileStatus::kGarbled},
        BadKeyCase{"ExtraLine", kHeader + kDigits + "\n\n", KeyFileStatus::kGarbled},
        BadKeyCase{"CrLf", "lumisign-key v1\r\n" + std::string(kDigits) + "\r\n",
                   KeyFileStatus::kGarbled},
        BadKeyCase{"Spaces", kHeader + " " + kDigits + "\n", KeyFileStatus::kGarbled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyFile, MissingAndUnreadableAreDistinct) {
    TempDir dir;
    SecretKey key;
    EXPECT_EQ(ReadKeyFile(dir.file("absent.key"), &key).status, KeyFileStatus::kMissing);
    // A folder exists but cannot be read as a file. Unlike a file without read permission, it also
    // fails for root.
    EXPECT_EQ(ReadKeyFile(dir.path(), &key).status, KeyFileStatus::kUnreadable);
    EXPECT_STRNE(KeyFileStatusText(KeyFileStatus::kMissing),
                 KeyFileStatusText(KeyFileStatus::kUnreadable));
}

TEST(KeyFile, ValidFileReadsItsBytesAndWarnsWhenOthersMayReadIt) {
    TempDir dir;
    const std::string path = dir.file("k.key");
    // Upper-case digits and a missing final newline are still the same key.
    std::string digits = kDigits;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : digits) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ASSERT_TRUE(test::WriteFileBytes(path, kHeader + digits));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    SecretKey key;
    const KeyFileResult result = ReadKeyFile(path, &key);
    ASSERT_EQ(result.status, KeyFileStatus::kOk);
    // The loose mode is only reported: the status is still kOk and the key is filled in.
    EXPECT_TRUE(result.readable_by_others);
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
        // Byte 17 is 1 * 0x11 = 0x11 and byte 31 is 15 * 0x11 = 0xFF, as in the digits.
        EXPECT_EQ(key.data()[i], (i % 16) * 0x11) << i;
    }
    // Read permission for the group alone is enough for the warning. With 0400 just the owner can
    // read, and it goes away.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(ReadKeyFile(path, &key).readable_by_others);
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    EXPECT_FALSE(ReadKeyFile(path, &key).readable_by_others);
}

}  // namespace
}  // namespace lumisign::keyed
