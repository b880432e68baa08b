#include "request/signing_keygen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "engine/signed/key_encoding.h"
#include "engine/signed/key_files.h"
#include "message/text_encoding.h"

namespace lumisign {
namespace {

using signed_keys::SecretBytes;
using signed_keys::SigningKeyFileResult;
using signed_keys::SigningKeyStatus;

// Which of the two files a path is, in a failure's words.
const char* FileWord(const std::string& path, const std::string& keyFile) {
    return path == keyFile ? "secret key file" : "public key file";
}

bool EndsWithPub(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return tail == ".pub";
}

// A dangling symbolic link is taken too: nothing is written where one points.
bool Taken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string SigningPublicKeyPath(const std::string& keyFile) {
    const std::size_t slash = keyFile.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = keyFile.substr(start);
    if (name.empty() || EndsWithPub(name)) {
        return "";
    }
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return keyFile.substr(0, start) + stem + ".pub";
}

bool CheckSigningKeyFiles(const std::string& keyFile, std::string* publicFile, Fault* fault) {
    *publicFile = SigningPublicKeyPath(keyFile);
    if (publicFile->empty() && (keyFile.empty() || keyFile.back() == '/')) {
        fault->Record("cannot create the secret key file '%s': it names a folder, not a file",
                      keyFile.c_str());
        return false;
    }
    if (publicFile->empty()) {
        fault->Record(
            "cannot create the secret key file '%s': its name must not end in .pub, "
            "which names the public key file (use NAME.key)",
            keyFile.c_str());
        return false;
    }
    for (const std::string* path : {&keyFile, static_cast<const std::string*>(publicFile)}) {
        if (Taken(*path)) {
            fault->Record("cannot create the %s '%s': %s", FileWord(*path, keyFile), path->c_str(),
                          signed_keys::SigningKeyStatusText(SigningKeyStatus::kExists));
            return false;
        }
    }
    return true;
}

bool CheckSignerName(const std::string& name, Fault* fault) {
    if (signed_keys::IsStorableName(name) && IsUtf8(name)) {
        return true;
    }
    fault->Record(
        "the signer's name must be UTF-8 on one line, without control characters, "
        "and at most %zu bytes",
        signed_keys::kMaxNameBytes);
    return false;
}

PassphraseSource ChoosePassphraseSource(bool noPassphrase, bool hasFile, bool stdinIsTerminal) {
    if (noPassphrase) {
        return PassphraseSource::kNone;
    }
    if (hasFile) {
        return PassphraseSource::kFile;
    }
    return stdinIsTerminal ? PassphraseSource::kTerminal : PassphraseSource::kUnavailable;
}

bool ReadPassphraseFile(const std::string& path, SecretBytes* passphrase, Fault* fault) {
    // Any file that reads (a pipe too: --passphrase-file <(...)); only its
    // first line is read, so a long stream costs nothing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        fault->Record("cannot read the passphrase file '%s': %s", path.c_str(),
                      SystemReason(errno).c_str());
        return false;
    }
    SecretBytes line(kMaxPassphraseBytes + 1);
    std::size_t length = 0;
    bool ended = false;
    while (length < line.size()) {
        const ssize_t n = ::read(fd.get(), line.data() + length, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fault->Record("cannot read the passphrase file '%s': %s", path.c_str(),
                          SystemReason(errno).c_str());
            return false;
        }
        if (n == 0 || line.data()[length] == '\n') {
            ended = true;
            break;
        }
        ++length;
    }
    if (!ended) {
        fault->Record("the passphrase file '%s' has a first line longer than %zu bytes",
                      path.c_str(), kMaxPassphraseBytes);
        return false;
    }
    if (length == 0) {
        fault->Record("the passphrase file '%s' has an empty first line", path.c_str());
        return false;
    }
    SecretBytes read(length);
    std::memcpy(read.data(), line.data(), length);
    *passphrase = read;
    return true;
}

bool AcceptTypedPassphrase(const SecretBytes& first, const SecretBytes& second, Fault* fault) {
    if (first.size() == 0) {
        fault->Record("the passphrase is empty");
        return false;
    }
    if (first.size() != second.size() ||
        std::memcmp(first.data(), second.data(), first.size()) != 0) {
        fault->Record("the two passphrases differ");
        return false;
    }
    return true;
}

SigningKeygenOutcome MakeSigningKeys(const SigningKeygenRequest& request) {
    SigningKeygenOutcome outcome;
    outcome.keyFile = request.keyFile;
    if (!CheckSigningKeyFiles(request.keyFile, &outcome.publicFile, &outcome.fault)) {
        return outcome;
    }
    if (!CheckSignerName(request.name, &outcome.fault)) {
        return outcome;
    }
    signed_keys::PublicSigningKey pub;
    signed_keys::SecretSigningKey secret;
    signed_keys::SecretKeyFile sealed;
    SigningKeyStatus status = signed_keys::GenerateSigningKeyPair(request.name, &pub, &secret);
    if (status == SigningKeyStatus::kOk) {
        status = signed_keys::SealSecretKey(secret, request.passphrase, &sealed);
    }
    if (status != SigningKeyStatus::kOk) {
        outcome.fault.Record("cannot create the secret key file '%s': %s", request.keyFile.c_str(),
                             signed_keys::SigningKeyStatusText(status));
        return outcome;
    }
    const SigningKeyFileResult written =
        signed_keys::WriteSigningKeyFiles(request.keyFile, outcome.publicFile, sealed, pub);
    if (written.status != SigningKeyStatus::kOk) {
        outcome.fault.Record("cannot create the %s '%s': %s",
                             FileWord(written.path, request.keyFile), written.path.c_str(),
                             written.detail.c_str());
        return outcome;
    }
    outcome.ok = true;
    outcome.keyId = signed_keys::KeyIdText(pub.id);
    outcome.encrypted = request.passphrase != nullptr;
    return outcome;
}

}  // namespace lumisign
