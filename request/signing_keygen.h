// Making a signing key pair, the one rule for every front end: where the
// public key file goes beside the secret one, which names are refused, where
// the passphrase comes from, and what a failure says. A failure is recorded
// with the file's name and the reason, never with anything secret.
#pragma once

#include <cstddef>
#include <string>

#include "base/fault.h"
#include "engine/signed/signing_keys.h"

namespace lumisign {

// The longest passphrase taken, in bytes.
constexpr std::size_t kMaxPassphraseBytes = 1024;

// NAME.key gives NAME.pub: the file name's last extension replaced by
// ".pub", or ".pub" added when it has none. Empty for a name that already
// ends in ".pub" (in any case), which would make both files one.
std::string SigningPublicKeyPath(const std::string& keyFile);

// The public key file's path, when neither file exists yet. False with the
// fault otherwise; asked before a passphrase is, so that nobody types one
// for a key that cannot be written.
bool CheckSigningKeyFiles(const std::string& keyFile, std::string* publicFile, Fault* fault);

// A signer's name is UTF-8 on one line, without control characters, at most
// 255 bytes; it may be empty. False with the fault for any other.
bool CheckSignerName(const std::string& name, Fault* fault);

// Where a new key's passphrase comes from: none asked for; a file; the
// terminal on standard input; or nowhere (standard input is no terminal and
// no file is named), which is refused.
enum class PassphraseSource { kNone, kFile, kTerminal, kUnavailable };
PassphraseSource ChoosePassphraseSource(bool noPassphrase, bool hasFile, bool stdinIsTerminal);

// The first line of the file, without its newline. False with the fault when
// the file cannot be read or the line is empty or longer than
// kMaxPassphraseBytes.
bool ReadPassphraseFile(const std::string& path, signed_keys::SecretBytes* passphrase,
                        Fault* fault);

// A passphrase typed twice: false with the fault when the two differ or the
// first is empty.
bool AcceptTypedPassphrase(const signed_keys::SecretBytes& first,
                           const signed_keys::SecretBytes& second, Fault* fault);

struct SigningKeygenRequest {
    std::string keyFile;  // NAME.key; NAME.pub is written beside it
    std::string name;     // the signer's name, UTF-8
    // Null: the secret key is written in the clear.
    const signed_keys::SecretBytes* passphrase = nullptr;
};

struct SigningKeygenOutcome {
    bool ok = false;
    std::string keyFile;
    std::string publicFile;
    std::string keyId;  // 16 hexadecimal digits
    bool encrypted = false;
    Fault fault;
};

SigningKeygenOutcome MakeSigningKeys(const SigningKeygenRequest& request);

}  // namespace lumisign
