// The signing key files: what is written reads back as the same key pair,
// every damaged or mistaken file is refused with its own status, and the
// files are written with their modes and never over an existing path.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "engine/signed/key_encoding.h"
#include "engine/signed/key_files.h"
#include "engine/signed/signing_keys.h"
#include "support/temp_dir.h"

namespace lumisign::signed_keys {
namespace {

using test::TempDir;

SecretBytes Phrase(const std::string& text) {
    SecretBytes bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

std::string Bytes(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string Text(const SecretBytes& bytes) {
    return Bytes(bytes.data(), bytes.size());
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The bytes of a key file's base64 line (its last), and the file with them replaced.
std::string Payload(const std::string& file) {
    const std::size_t start = file.rfind('\n', file.size() - 2) + 1;
    const std::string line = file.substr(start, file.size() - 1 - start);
    std::string bytes(line.size(), '\0');
    std::size_t length = 0;
    EXPECT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(),
                          line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    bytes.resize(length);
    return bytes;
}

std::string WithPayload(const std::string& file, const std::string& payload) {
    const std::size_t start = file.rfind('\n', file.size() - 2) + 1;
    std::string line(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(line.data(), line.size(),
                      reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    line.pop_back();
    return file.substr(0, start) + line + "\n";
}

// The file with one character of its base64 line (counted from its end) replaced.
std::string Base64Char(std::string file, std::size_t fromEnd, char c) {
    file[file.size() - 1 - fromEnd] = c;
    return file;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct Pair {
    PublicSigningKey pub;
    SecretSigningKey secret;
};

Pair MakePair(const std::string& name) {
    Pair pair;
    EXPECT_EQ(GenerateSigningKeyPair(name, &pair.pub, &pair.secret), SigningKeyStatus::kOk);
    return pair;
}

struct RoundTrip {
    const char* label;
    std::string name;
    std::optional<std::string> passphrase;
};

TEST(SigningKeyFiles, WrittenPairsReadBackWhole) {
    const RoundTrip cases[] = {
        {"AsciiName", "Alice Example <alice@example.org>", "correct horse battery staple"},
        {"Utf8NameAndPassphrase", "张三 · Zoë Ærø", "pässwörd 密码"},
        {"EmptyName", "", "x"},
        {"Utf8NameNoPassphrase", "Łukasz Żółć", std::nullopt},
        {"EmptyNameNoPassphrase", "", std::nullopt},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string keyPath = dir.file("me.key");
        const std::string pubPath = dir.file("me.pub");
        const Pair made = MakePair(c.name);
        const std::optional<SecretBytes> phrase =
            c.passphrase ? std::optional<SecretBytes>(Phrase(*c.passphrase)) : std::nullopt;
        SecretKeyFile sealed;
        ASSERT_EQ(SealSecretKey(made.secret, phrase ? &*phrase : nullptr, &sealed),
                  SigningKeyStatus::kOk);
        ASSERT_EQ(WriteSigningKeyFiles(keyPath, pubPath, sealed, made.pub).status,
                  SigningKeyStatus::kOk);
        EXPECT_EQ(ModeOf(keyPath), 0600u);
        EXPECT_EQ(ModeOf(pubPath), 0644u);

        PublicSigningKey pub;
        const SigningKeyFileResult readPub = ReadPublicKeyFile(pubPath, &pub);
        ASSERT_EQ(readPub.status, SigningKeyStatus::kOk) << readPub.detail;
        EXPECT_EQ(pub.id, made.pub.id);
        EXPECT_EQ(pub.key, made.pub.key);
        EXPECT_EQ(pub.name, c.name);
        EXPECT_EQ(EncodePublicKeyFile(pub), test::ReadFileBytes(pubPath));

        SecretKeyFile file;
        const SigningKeyFileResult readKey = ReadSecretKeyFile(keyPath, &file);
        ASSERT_EQ(readKey.status, SigningKeyStatus::kOk) << readKey.detail;
        EXPECT_FALSE(readKey.readable_by_others);
        EXPECT_EQ(file.encrypted, c.passphrase.has_value());
        EXPECT_EQ(file.id, made.pub.id);
        EXPECT_EQ(Text(EncodeSecretKeyFile(file)), test::ReadFileBytes(keyPath));
        SecretSigningKey opened;
        ASSERT_EQ(OpenSecretKey(file, phrase ? &*phrase : nullptr, &opened), SigningKeyStatus::kOk);
        EXPECT_EQ(opened.id, made.pub.id);
        EXPECT_EQ(Text(opened.key), Text(made.secret.key));

        // The opened key signs what the public key verifies.
        const std::string message = "a block of pixels";
        std::uint8_t signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             opened.key.data());
        EXPECT_EQ(crypto_sign_verify_detached(
                      signature, reinterpret_cast<const unsigned char*>(message.data()),
                      message.size(), pub.key.data()),
                  0);

        // Under a passphrase neither the seed nor the whole secret key is in
        // the file's bytes; without one it is (so the search can find it).
        const std::string payload = Payload(test::ReadFileBytes(keyPath));
        const std::string seed = Text(made.secret.key).substr(0, 32);
        EXPECT_EQ(payload.find(seed) == std::string::npos, c.passphrase.has_value());
        if (c.passphrase) {
            EXPECT_EQ(payload.find(seed.substr(0, 8)), std::string::npos);
            EXPECT_EQ(test::ReadFileBytes(keyPath).find(seed), std::string::npos);
        }
    }
}

TEST(SigningKeyFiles, KeysAndIdsAreFreshEveryTime) {
    const Pair a = MakePair("a");
    const Pair b = MakePair("a");
    EXPECT_NE(a.pub.id, b.pub.id);
    EXPECT_NE(a.pub.key, b.pub.key);
    EXPECT_EQ(KeyIdText(a.pub.id).size(), 16u);
    EXPECT_EQ(KeyIdText(KeyId{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}), "0123456789ABCDEF");
    PublicSigningKey pub;
    SecretSigningKey secret;
    EXPECT_EQ(GenerateSigningKeyPair("two\nlines", &pub, &secret), SigningKeyStatus::kBadName);
    EXPECT_EQ(GenerateSigningKeyPair(std::string(256, 'n'), &pub, &secret),
              SigningKeyStatus::kBadName);
    EXPECT_EQ(GenerateSigningKeyPair(std::string(255, 'n'), &pub, &secret), SigningKeyStatus::kOk);
}

// One encrypted pair and one in the clear, made once: sealing costs half a second.
class SigningKeyRefusals : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        Pair pair = MakePair("Alice");
        pub_ = new std::string(EncodePublicKeyFile(pair.pub));
        SecretKeyFile sealed;
        const SecretBytes phrase = Phrase("right");
        ASSERT_EQ(SealSecretKey(pair.secret, &phrase, &sealed), SigningKeyStatus::kOk);
        encrypted_ = new std::string(Text(EncodeSecretKeyFile(sealed)));
        ASSERT_EQ(SealSecretKey(pair.secret, nullptr, &sealed), SigningKeyStatus::kOk);
        clear_ = new std::string(Text(EncodeSecretKeyFile(sealed)));
    }
    static void TearDownTestSuite() {
        delete pub_;
        delete encrypted_;
        delete clear_;
    }
    static std::string* pub_;
    static std::string* encrypted_;
    static std::string* clear_;
};
std::string* SigningKeyRefusals::pub_ = nullptr;
std::string* SigningKeyRefusals::encrypted_ = nullptr;
std::string* SigningKeyRefusals::clear_ = nullptr;

enum class Reader { kPublic, kSecret, kOpen };

TEST_F(SigningKeyRefusals, EachFaultHasItsOwnStatus) {
    const std::string pub = *pub_;
    const std::string enc = *encrypted_;
    const std::string clear = *clear_;
    std::string flipped = Payload(clear);
    flipped[50] ^= 1;  // a byte of the secret key
    std::string wrongAlgorithm = Payload(pub);
    wrongAlgorithm[1] = 'X';
    std::string wrongScheme = Payload(enc);
    wrongScheme[2] = 'B';
    std::string hugeCost = Payload(enc);
    hugeCost[36 + 7] = 1;  // memlimit's top byte
    std::string lowCost = Payload(enc);
    lowCost[28] = 1;  // opslimit 1
    std::string clearWithSalt = Payload(clear);
    clearWithSalt[12] = 1;
    // The same payload with the last base64 digit's unused bits set.
    std::string uncanonical = pub;
    const std::size_t last = uncanonical.size() - 4;  // digit before "==\n"
    ASSERT_EQ(uncanonical.substr(last + 1), "==\n");
    uncanonical[last] = static_cast<char>(uncanonical[last] + 1);
    const std::string keyed =
        "lumisign-key v1\n00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    struct Case {
        const char* name;
        std::string bytes;
        Reader reader;
        const char* passphrase;  // for kOpen
        SigningKeyStatus expected;
    } const cases[] = {
        {"EmptyPublic", "", Reader::kPublic, nullptr, SigningKeyStatus::kWrongKind},
        {"TextFile", "hello\n", Reader::kPublic, nullptr, SigningKeyStatus::kWrongKind},
        {"KeyedKeyFile", keyed, Reader::kSecret, nullptr, SigningKeyStatus::kWrongKind},
        {"PublicVersion2", Replaced(pub, "v1\n", "v2\n"), Reader::kPublic, nullptr,
         SigningKeyStatus::kWrongVersion},
        {"SecretVersion10", Replaced(enc, "v1\n", "v10\n"), Reader::kSecret, nullptr,
         SigningKeyStatus::kWrongVersion},
        {"PublicForSecret", pub, Reader::kSecret, nullptr, SigningKeyStatus::kPublicForSecret},
        {"SecretForPublic", enc, Reader::kPublic, nullptr, SigningKeyStatus::kSecretForPublic},
        {"OtherVersionSecretForPublic", Replaced(clear, "v1", "v7"), Reader::kPublic, nullptr,
         SigningKeyStatus::kSecretForPublic},
        {"BadBase64", Base64Char(pub, 20, '*'), Reader::kPublic, nullptr,
         SigningKeyStatus::kCorrupt},
        {"BadBase64Secret", Base64Char(enc, 100, '!'), Reader::kSecret, nullptr,
         SigningKeyStatus::kCorrupt},
        {"ShortPayload", WithPayload(pub, Payload(pub).substr(0, 105)), Reader::kPublic, nullptr,
         SigningKeyStatus::kCorrupt},
        {"LongPayload", WithPayload(enc, Payload(enc) + "x"), Reader::kSecret, nullptr,
         SigningKeyStatus::kCorrupt},
        {"UncanonicalBase64", uncanonical, Reader::kPublic, nullptr, SigningKeyStatus::kCorrupt},
        {"NoFinalNewline", enc.substr(0, enc.size() - 1), Reader::kSecret, nullptr,
         SigningKeyStatus::kCorrupt},
        {"ExtraLine", pub + "\n", Reader::kPublic, nullptr, SigningKeyStatus::kCorrupt},
        {"CrLf", Replaced(enc, "v1\n", "v1\r\n"), Reader::kSecret, nullptr,
         SigningKeyStatus::kWrongVersion},
        {"NoNameLine", Replaced(pub, "name: Alice\n", ""), Reader::kPublic, nullptr,
         SigningKeyStatus::kCorrupt},
        {"HeaderOnly", "lumisign-public-key v1\n", Reader::kPublic, nullptr,
         SigningKeyStatus::kCorrupt},
        {"NameChanged", Replaced(pub, "Alice", "Mallory"), Reader::kPublic, nullptr,
         SigningKeyStatus::kBadSignature},
        {"UnknownAlgorithm", WithPayload(pub, wrongAlgorithm), Reader::kPublic, nullptr,
         SigningKeyStatus::kUnsupported},
        {"UnknownPassphraseScheme", WithPayload(enc, wrongScheme), Reader::kSecret, nullptr,
         SigningKeyStatus::kUnsupported},
        {"HugeMemoryCost", WithPayload(enc, hugeCost), Reader::kSecret, nullptr,
         SigningKeyStatus::kBadCost},
        {"LowOpsCost", WithPayload(enc, lowCost), Reader::kSecret, nullptr,
         SigningKeyStatus::kBadCost},
        {"ClearKeyWithSalt", WithPayload(clear, clearWithSalt), Reader::kSecret, nullptr,
         SigningKeyStatus::kCorrupt},
        {"ClearKeyChanged", WithPayload(clear, flipped), Reader::kOpen, nullptr,
         SigningKeyStatus::kCorrupt},
        {"WrongPassphrase", enc, Reader::kOpen, "wrong", SigningKeyStatus::kWrongPassphrase},
        {"NoPassphrase", enc, Reader::kOpen, nullptr, SigningKeyStatus::kNeedsPassphrase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("k");
        ASSERT_TRUE(test::WriteFileBytes(path, c.bytes));
        SigningKeyFileResult result;
        if (c.reader == Reader::kPublic) {
            PublicSigningKey key;
            key.name = "untouched";
            result = ReadPublicKeyFile(path, &key);
            EXPECT_EQ(key.name, "untouched");
        } else {
            SecretKeyFile file;
            result = ReadSecretKeyFile(path, &file);
            if (c.reader == Reader::kOpen) {
                ASSERT_EQ(result.status, SigningKeyStatus::kOk) << result.detail;
                const SecretBytes phrase = Phrase(c.passphrase != nullptr ? c.passphrase : "");
                SecretSigningKey key;
                result.status =
                    OpenSecretKey(file, c.passphrase != nullptr ? &phrase : nullptr, &key);
                EXPECT_TRUE(sodium_is_zero(key.key.data(), key.key.size()));
            }
        }
        EXPECT_EQ(result.status, c.expected) << SigningKeyStatusText(result.status);
        if (c.reader != Reader::kOpen) {
            EXPECT_EQ(result.detail, SigningKeyStatusText(c.expected));
            EXPECT_EQ(result.path, path);
        }
    }
    // The right passphrase still opens the same file.
    TempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(dir.file("k"), enc));
    SecretKeyFile file;
    ASSERT_EQ(ReadSecretKeyFile(dir.file("k"), &file).status, SigningKeyStatus::kOk);
    const SecretBytes right = Phrase("right");
    SecretSigningKey key;
    EXPECT_EQ(OpenSecretKey(file, &right, &key), SigningKeyStatus::kOk);
}

TEST_F(SigningKeyRefusals, MissingUnreadableAndHugeFiles) {
    TempDir dir;
    PublicSigningKey pub;
    SecretKeyFile file;
    EXPECT_EQ(ReadPublicKeyFile(dir.file("absent.pub"), &pub).status, SigningKeyStatus::kMissing);
    EXPECT_EQ(ReadSecretKeyFile(dir.path(), &file).status, SigningKeyStatus::kUnreadable);
    ASSERT_TRUE(test::WriteFileBytes(dir.file("big"), *pub_ + std::string(5000, 'A')));
    EXPECT_EQ(ReadPublicKeyFile(dir.file("big"), &pub).status, SigningKeyStatus::kCorrupt);
    // A secret key that others may read is read, and said to be.
    ASSERT_TRUE(test::WriteFileBytes(dir.file("shared.key"), *clear_));
    ASSERT_EQ(::chmod(dir.file("shared.key").c_str(), 0644), 0);
    const SigningKeyFileResult shared = ReadSecretKeyFile(dir.file("shared.key"), &file);
    EXPECT_EQ(shared.status, SigningKeyStatus::kOk);
    EXPECT_TRUE(shared.readable_by_others);
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SigningKeyFiles, WritingNeverReplacesAndLeavesNothingHalfDone) {
    const Pair pair = MakePair("n");
    SecretKeyFile sealed;
    ASSERT_EQ(SealSecretKey(pair.secret, nullptr, &sealed), SigningKeyStatus::kOk);
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        const char* failing;  // the file the result names
        SigningKeyStatus expected;
        std::vector<std::string> after;  // the folder's names afterwards
    } const cases[] = {
        {"KeyExists",
         [](const TempDir& d) { ASSERT_TRUE(test::WriteFileBytes(d.file("a.key"), "old")); },
         "a.key",
         SigningKeyStatus::kExists,
         {"a.key"}},
        {"PubExists",
         [](const TempDir& d) { ASSERT_TRUE(test::WriteFileBytes(d.file("a.pub"), "old")); },
         "a.pub",
         SigningKeyStatus::kExists,
         {"a.pub"}},
        {"DanglingLink",
         [](const TempDir& d) {
             ASSERT_EQ(::symlink(d.file("elsewhere").c_str(), d.file("a.pub").c_str()), 0);
         },
         "a.pub",
         SigningKeyStatus::kExists,
         {"a.pub"}},
        {"PubIsAFolder",
         [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("a.pub").c_str(), 0700), 0); },
         "a.pub",
         SigningKeyStatus::kExists,
         {"a.pub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const SigningKeyFileResult result =
            WriteSigningKeyFiles(dir.file("a.key"), dir.file("a.pub"), sealed, pair.pub);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(result.path, dir.file(c.failing));
        EXPECT_EQ(Names(dir.path()), c.after);
    }
    TempDir dir;
    const SigningKeyFileResult nowhere =
        WriteSigningKeyFiles(dir.file("no/a.key"), dir.file("no/a.pub"), sealed, pair.pub);
    EXPECT_EQ(nowhere.status, SigningKeyStatus::kWriteFailed);
    EXPECT_EQ(nowhere.detail, "the folder '" + dir.file("no") + "' does not exist");
    // The public key file cannot be made: the secret key is taken back.
    const SigningKeyFileResult half =
        WriteSigningKeyFiles(dir.file("a.key"), dir.file("no/a.pub"), sealed, pair.pub);
    EXPECT_EQ(half.status, SigningKeyStatus::kWriteFailed);
    EXPECT_EQ(half.path, dir.file("no/a.pub"));
    EXPECT_TRUE(Names(dir.path()).empty());
    // The modes are exact whatever the umask.
    const mode_t old = ::umask(077);
    const SigningKeyFileResult made =
        WriteSigningKeyFiles(dir.file("b.key"), dir.file("b.pub"), sealed, pair.pub);
    ::umask(old);
    ASSERT_EQ(made.status, SigningKeyStatus::kOk) << made.detail;
    EXPECT_EQ(ModeOf(dir.file("b.key")), 0600u);
    EXPECT_EQ(ModeOf(dir.file("b.pub")), 0644u);
}

}  // namespace
}  // namespace lumisign::signed_keys
