// The rules of a new signing key pair: the public key file's name, where the
// passphrase comes from, what a passphrase file gives, and the refusals.
#include "request/signing_keygen.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace lumisign {
namespace {

using signed_keys::SecretBytes;
using test::TempDir;

std::string Text(const SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

SecretBytes Phrase(const std::string& text) {
    SecretBytes bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

TEST(SigningKeygenRules, PublicKeyFileSitsBesideTheSecretOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"me.key", "me.pub"},         {"dir/me.key", "dir/me.pub"},
        {"a.b/me", "a.b/me.pub"},     {"me", "me.pub"},
        {"me.tar.key", "me.tar.pub"}, {".hidden", ".hidden.pub"},
        {"/abs/x.KEY", "/abs/x.pub"}, {"me.pub", ""},
        {"dir/ME.Pub", ""},           {"dir/", ""},
    };
    for (const auto& [key, pub] : cases) {
        EXPECT_EQ(SigningPublicKeyPath(key), pub) << key;
    }
}

TEST(SigningKeygenRules, PassphraseSource) {
    struct Case {
        bool noPassphrase;
        bool hasFile;
        bool terminal;
        PassphraseSource expected;
    } const cases[] = {
        {true, false, true, PassphraseSource::kNone},
        {true, false, false, PassphraseSource::kNone},
        {false, true, true, PassphraseSource::kFile},
        {false, true, false, PassphraseSource::kFile},
        {false, false, true, PassphraseSource::kTerminal},
        {false, false, false, PassphraseSource::kUnavailable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChoosePassphraseSource(c.noPassphrase, c.hasFile, c.terminal), c.expected)
            << c.noPassphrase << c.hasFile << c.terminal;
    }
}

TEST(SigningKeygenRules, PassphraseFileGivesItsFirstLineOnly) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string contents;
        const char* passphrase;  // null: refused
        const char* faultPart;
    } const cases[] = {
        {"TwoLines", "first line\nsecond\n", "first line", ""},
        {"NoNewline", "whole", "whole", ""},
        {"KeepsSpacesAndCr", " sp \r\n", " sp \r", ""},
        {"Utf8", "密码 ü\n", "密码 ü", ""},
        {"Longest", std::string(1024, 'x') + "\n", "", ""},
        {"TooLong", std::string(1025, 'x'), nullptr, "has a first line longer than 1024 bytes"},
        {"EmptyLine", "\nsecret\n", nullptr, "has an empty first line"},
        {"EmptyFile", "", nullptr, "has an empty first line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(test::WriteFileBytes(path, c.contents));
        SecretBytes passphrase = Phrase("untouched");
        Fault fault;
        const bool ok = ReadPassphraseFile(path, &passphrase, &fault);
        EXPECT_EQ(ok, c.passphrase != nullptr) << fault.detail();
        if (!ok) {
            EXPECT_EQ(fault.detail(), "the passphrase file '" + path + "' " + c.faultPart + "\n");
            EXPECT_EQ(Text(passphrase), "untouched");
        } else if (std::strcmp(c.name, "Longest") == 0) {
            EXPECT_EQ(Text(passphrase), std::string(1024, 'x'));
        } else {
            EXPECT_EQ(Text(passphrase), c.passphrase);
        }
    }
    Fault fault;
    SecretBytes passphrase;
    EXPECT_FALSE(ReadPassphraseFile(dir.file("absent"), &passphrase, &fault));
    EXPECT_EQ(fault.detail(), "cannot read the passphrase file '" + dir.file("absent") +
                                  "': no such file or directory\n");
    // A pipe reads too, up to its first newline.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "piped\nmore", 10), 10);
    ::close(fds[1]);
    Fault piped;
    EXPECT_TRUE(ReadPassphraseFile("/proc/self/fd/" + std::to_string(fds[0]), &passphrase, &piped))
        << piped.detail();
    EXPECT_EQ(Text(passphrase), "piped");
    ::close(fds[0]);
}

TEST(SigningKeygenRules, TypedPassphraseMustMatchAndNotBeEmpty) {
    const struct {
        const char* first;
        const char* second;
        const char* fault;  // "" when accepted
    } cases[] = {
        {"same", "same", ""},
        {"same", "Same", "the two passphrases differ\n"},
        {"same", "same ", "the two passphrases differ\n"},
        {"", "", "the passphrase is empty\n"},
    };
    for (const auto& c : cases) {
        Fault fault;
        EXPECT_EQ(AcceptTypedPassphrase(Phrase(c.first), Phrase(c.second), &fault), !*c.fault);
        EXPECT_EQ(fault.detail(), c.fault);
    }
}

TEST(SigningKeygenRules, NamesAndExistingFiles) {
    const std::pair<std::string, bool> names[] = {
        {"", true},
        {"Zoë 张三", true},
        {std::string(255, 'n'), true},
        {"tab\there", false},
        {"two\nlines", false},
        {"del\x7f", false},
        {"caf\xe9", false},
        {std::string(256, 'n'), false},
        {"\xed\xa0\x80", false},
    };
    for (const auto& [name, ok] : names) {
        Fault fault;
        EXPECT_EQ(CheckSignerName(name, &fault), ok) << name;
        EXPECT_EQ(fault.empty(), ok);
    }
    TempDir dir;
    std::string pub;
    Fault free;
    EXPECT_TRUE(CheckSigningKeyFiles(dir.file("a.key"), &pub, &free)) << free.detail();
    EXPECT_EQ(pub, dir.file("a.pub"));
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("a.pub").c_str()), 0);
    Fault folder;
    EXPECT_FALSE(CheckSigningKeyFiles(dir.path() + "/", &pub, &folder));
    EXPECT_EQ(folder.detail(), "cannot create the secret key file '" + dir.path() +
                                   "/': it names a folder, not a file\n");
    Fault pubName;
    EXPECT_FALSE(CheckSigningKeyFiles(dir.file("x.pub"), &pub, &pubName));
    EXPECT_EQ(pubName.detail(), "cannot create the secret key file '" + dir.file("x.pub") +
                                    "': its name must not end in .pub, which names the public "
                                    "key file (use NAME.key)\n");
    Fault taken;
    EXPECT_FALSE(CheckSigningKeyFiles(dir.file("a.key"), &pub, &taken));
    EXPECT_EQ(taken.detail(), "cannot create the public key file '" + dir.file("a.pub") +
                                  "': file exists already and is not replaced\n");
}

TEST(SigningKeygenRules, MakeSigningKeysWritesThePairOnce) {
    TempDir dir;
    SigningKeygenRequest request;
    request.keyFile = dir.file("me.key");
    request.name = "Zoë";
    const SigningKeygenOutcome made = MakeSigningKeys(request);
    ASSERT_TRUE(made.ok) << made.fault.detail();
    EXPECT_EQ(made.publicFile, dir.file("me.pub"));
    EXPECT_EQ(made.keyId.size(), 16u);
    EXPECT_FALSE(made.encrypted);
    EXPECT_TRUE(made.fault.empty());
    const std::string key = test::ReadFileBytes(dir.file("me.key"));
    const SigningKeygenOutcome again = MakeSigningKeys(request);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.fault.detail(), "cannot create the secret key file '" + dir.file("me.key") +
                                        "': file exists already and is not replaced\n");
    EXPECT_EQ(test::ReadFileBytes(dir.file("me.key")), key);
}

}  // namespace
}  // namespace lumisign
