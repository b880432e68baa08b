// keygen --signing from the command line: where the passphrase comes from (a
// file, the terminal twice without echo, or a refusal), the two files and
// their modes, the refusals, and plain keygen as it always was.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/bounded_run.h"
#include "cli/cli_fixtures.h"
#include "engine/signed/key_encoding.h"
#include "engine/signed/key_files.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

using signed_keys::SecretBytes;
using signed_keys::SigningKeyStatus;

constexpr char kNoTerminal[] =
    "lumisign-cli: no passphrase: standard input is not a terminal; give --passphrase-file "
    "FILE, or --no-passphrase for a key without one\n";

// The tool with standard input from /dev/null: never a terminal.
BoundedRun RunWithoutTerminal(const std::vector<std::string>& args) {
    Limits limits;
    limits.stdinPath = "/dev/null";
    return RunCliBounded(args, limits);
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

SecretBytes Phrase(const std::string& text) {
    SecretBytes bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// What the secret key file opens with: kOk for the passphrase (null: none).
SigningKeyStatus OpenWith(const std::string& path, const char* passphrase) {
    signed_keys::SecretKeyFile file;
    const signed_keys::SigningKeyFileResult read = signed_keys::ReadSecretKeyFile(path, &file);
    if (read.status != SigningKeyStatus::kOk) {
        return read.status;
    }
    const SecretBytes phrase = Phrase(passphrase != nullptr ? passphrase : "");
    signed_keys::SecretSigningKey key;
    return signed_keys::OpenSecretKey(file, passphrase != nullptr ? &phrase : nullptr, &key);
}

std::string PublicKeyId(const std::string& path, std::string* name) {
    signed_keys::PublicSigningKey pub;
    EXPECT_EQ(signed_keys::ReadPublicKeyFile(path, &pub).status, SigningKeyStatus::kOk) << path;
    *name = pub.name;
    return signed_keys::KeyIdText(pub.id);
}

std::string Written(const std::string& id, const std::string& key, const std::string& pub,
                    bool encrypted) {
    return "lumisign-cli: new signing key " + id + " written to '" + key +
           (encrypted ? "' (readable by its owner only, protected by a passphrase)"
                      : "' (readable by its owner only, NOT protected by a passphrase)") +
           " and its public key to '" + pub + "' (readable by anyone)\n";
}

TEST(CliSigningKeygen, RefusedWithoutATerminalOrAFile) {
    TempDir dir;
    const BoundedRun run = RunWithoutTerminal({"keygen", "--signing", dir.file("me.key")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, kNoTerminal);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(FileExists(dir.file("me.key")));
    EXPECT_FALSE(FileExists(dir.file("me.pub")));
}

TEST(CliSigningKeygen, PassphraseFileGivesItsFirstLine) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("pw"), "open sesame\nnot this\n"));
    const std::string key = dir.file("me.key");
    const std::string pub = dir.file("me.pub");
    const BoundedRun run =
        RunWithoutTerminal({"keygen", "--signing", key, "--name", "张三 <z@example.cn>",
                            "--passphrase-file", dir.file("pw")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string name;
    const std::string id = PublicKeyId(pub, &name);
    EXPECT_EQ(name, "张三 <z@example.cn>");
    EXPECT_EQ(run.err, Written(id, key, pub, true));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(pub), 0644u);
    EXPECT_EQ(OpenWith(key, "open sesame"), SigningKeyStatus::kOk);
    EXPECT_EQ(OpenWith(key, "open sesame\n"), SigningKeyStatus::kWrongPassphrase);
    EXPECT_EQ(OpenWith(key, nullptr), SigningKeyStatus::kNeedsPassphrase);

    // Without a passphrase the key opens as it is, and the tool says so.
    const std::string clear = dir.file("clear.key");
    const BoundedRun unprotected =
        RunWithoutTerminal({"keygen", "--signing", clear, "--no-passphrase"});
    ASSERT_EQ(unprotected.status, 0) << unprotected.err;
    const std::string clearId = PublicKeyId(dir.file("clear.pub"), &name);
    EXPECT_EQ(name, "");
    EXPECT_EQ(unprotected.err, Written(clearId, clear, dir.file("clear.pub"), false));
    EXPECT_EQ(OpenWith(clear, nullptr), SigningKeyStatus::kOk);
    EXPECT_NE(clearId, id);
}

TEST(CliSigningKeygen, RefusalsLeaveEveryFileAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;  // after --signing @/me.key
        const char* existing;            // a file made first, holding "old"
        std::string err;                 // with @/ for the folder
    } const cases[] = {
        {"KeyExists",
         {"--no-passphrase"},
         "me.key",
         "lumisign-cli: cannot create the secret key file '@/me.key': file exists already and "
         "is not replaced\n"},
        {"PubExists",
         {"--no-passphrase"},
         "me.pub",
         "lumisign-cli: cannot create the public key file '@/me.pub': file exists already and "
         "is not replaced\n"},
        // Checked before the passphrase is asked for, so even without a terminal.
        {"PubExistsNoTerminal",
         {},
         "me.pub",
         "lumisign-cli: cannot create the public key file '@/me.pub': file exists already and "
         "is not replaced\n"},
        {"MissingPassphraseFile",
         {"--passphrase-file", "@/none"},
         nullptr,
         "lumisign-cli: cannot read the passphrase file '@/none': no such file or directory\n"},
        {"EmptyPassphraseLine",
         {"--passphrase-file", "@/empty"},
         nullptr,
         "lumisign-cli: the passphrase file '@/empty' has an empty first line\n"},
        {"LongPassphraseLine",
         {"--passphrase-file", "@/long"},
         nullptr,
         "lumisign-cli: the passphrase file '@/long' has a first line longer than 1024 bytes\n"},
        {"NameNotUtf8",
         {"--no-passphrase", "--name", "caf\xe9"},
         nullptr,
         "lumisign-cli: the signer's name must be UTF-8 on one line, without control "
         "characters, and at most 255 bytes\n"},
        {"NameWithTab",
         {"--no-passphrase", "--name", "a\tb"},
         nullptr,
         "lumisign-cli: the signer's name must be UTF-8 on one line, without control "
         "characters, and at most 255 bytes\n"},
        {"NameTooLong",
         {"--no-passphrase", "--name", std::string(256, 'n')},
         nullptr,
         "lumisign-cli: the signer's name must be UTF-8 on one line, without control "
         "characters, and at most 255 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(WriteFileBytes(dir.file("empty"), "\nsecond line\n"));
        ASSERT_TRUE(WriteFileBytes(dir.file("long"), std::string(1025, 'p') + "\n"));
        if (c.existing != nullptr) {
            ASSERT_TRUE(WriteFileBytes(dir.file(c.existing), "old"));
        }
        std::vector<std::string> args = {"keygen", "--signing", "@/me.key"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const BoundedRun run = RunWithoutTerminal(ResolvePaths(dir, args));
        EXPECT_EQ(run.status, 2);
        std::string err = c.err;
        for (std::size_t at = err.find("@/"); at != std::string::npos; at = err.find("@/")) {
            err.replace(at, 2, dir.path() + "/");
        }
        EXPECT_EQ(run.err, err);
        for (const char* file : {"me.key", "me.pub"}) {
            if (c.existing != nullptr && std::strcmp(file, c.existing) == 0) {
                EXPECT_EQ(ReadFileBytes(dir.file(file)), "old");
            } else {
                EXPECT_FALSE(FileExists(dir.file(file))) << file;
            }
        }
    }
    // A name that ends in .pub would make both files one.
    TempDir dir;
    const BoundedRun pub =
        RunWithoutTerminal({"keygen", "--signing", dir.file("me.PUB"), "--no-passphrase"});
    EXPECT_EQ(pub.status, 2);
    EXPECT_TRUE(HasText(pub.err, "its name must not end in .pub")) << pub.err;
    EXPECT_FALSE(FileExists(dir.file("me.PUB")));
}

// The tool on a pseudo-terminal: what it prompts (on standard error), what
// the terminal shows of the typing, and how it ends.
struct TerminalRun {
    int status = -1;  // -1 when a signal ended the tool
    int signal = 0;
    bool echoAfter = false;  // whether the terminal echoes once the tool is gone
    std::string err;
    std::string shown;  // what the terminal echoed
};

bool WaitForText(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFileBytes(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Drain(int master) {
    std::string shown;
    char buffer[256];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
}

// Types each line once its prompt has been written.
TerminalRun RunOnTerminal(const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& dialogue) {
    TerminalRun result;
    TempDir capture;
    const std::string errPath = capture.file("stderr");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    const std::string slave = ::ptsname(master);
    std::vector<std::string> copies = {LUMISIGN_CLI};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = ::open("/dev/null", O_WRONLY);
        if (tty < 0 || err < 0 || out < 0 || ::dup2(tty, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            _exit(126);
        }
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (const auto& [prompt, typed] : dialogue) {
        if (!WaitForText(errPath, prompt)) {
            ADD_FAILURE() << "no prompt '" << prompt << "': " << ReadFileBytes(errPath);
            break;
        }
        result.shown += Drain(master);
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t waited = 0;
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        result.shown += Drain(master);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the tool hung";
    }
    result.shown += Drain(master);
    termios after{};
    result.echoAfter = ::tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
    ::close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.err = ReadFileBytes(errPath);
    return result;
}

constexpr char kFirstPrompt[] = "Passphrase for the new signing key: ";
constexpr char kSecondPrompt[] = "The same passphrase again: ";

TEST(CliSigningKeygen, TerminalAsksTwiceWithoutEcho) {
    TempDir dir;
    const std::string key = dir.file("me.key");
    const TerminalRun run =
        RunOnTerminal({"keygen", "--signing", key, "--name", "Zoë"},
                      {{kFirstPrompt, "tty secret\n"}, {kSecondPrompt, "tty secret\n"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.shown.find("tty secret"), std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find('\n'), std::string::npos) << "the newline is not shown";
    std::string name;
    const std::string id = PublicKeyId(dir.file("me.pub"), &name);
    EXPECT_EQ(run.err, std::string(kFirstPrompt) + kSecondPrompt +
                           Written(id, key, dir.file("me.pub"), true));
    EXPECT_EQ(OpenWith(key, "tty secret"), SigningKeyStatus::kOk);

    // Two different entries, or an empty one, write nothing.
    const struct {
        const char* name;
        const char* first;
        const char* second;
        const char* err;
    } refusals[] = {
        {"Differ", "one\n", "two\n", "lumisign-cli: the two passphrases differ\n"},
        {"Empty", "\n", "\n", "lumisign-cli: the passphrase is empty\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const std::string other = dir.file(std::string(c.name) + ".key");
        const TerminalRun refused = RunOnTerminal(
            {"keygen", "--signing", other}, {{kFirstPrompt, c.first}, {kSecondPrompt, c.second}});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, std::string(kFirstPrompt) + kSecondPrompt + c.err);
        EXPECT_FALSE(FileExists(other));
        EXPECT_FALSE(FileExists(dir.file(std::string(c.name) + ".pub")));
    }
    // Ctrl-C at the prompt ends the tool, with the echo back on.
    const TerminalRun cancelled =
        RunOnTerminal({"keygen", "--signing", dir.file("c.key")}, {{kFirstPrompt, "ab\x03"}});
    EXPECT_EQ(cancelled.signal, SIGINT);
    EXPECT_EQ(cancelled.err, std::string(kFirstPrompt) + "\n");
    EXPECT_TRUE(cancelled.echoAfter);
    EXPECT_TRUE(run.echoAfter);
    EXPECT_FALSE(FileExists(dir.file("c.key")));
}

// Plain keygen writes the keyed scheme's key file, and nothing else, as before.
TEST(CliSigningKeygen, PlainKeygenIsUnchanged) {
    TempDir dir;
    const std::string key = dir.file("k.key");
    const BoundedRun run = RunWithoutTerminal({"keygen", key});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "lumisign-cli: new key written to '" + key + "' (readable by its owner only)\n");
    EXPECT_EQ(run.out, "");
    const std::string bytes = ReadFileBytes(key);
    ASSERT_EQ(bytes.size(), 81u);
    EXPECT_EQ(bytes.substr(0, 16), "lumisign-key v1\n");
    EXPECT_EQ(bytes.substr(16, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_FALSE(FileExists(dir.file("k.pub")));
}

}  // namespace
}  // namespace lumisign::test
