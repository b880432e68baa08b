// The bytes of the two signing key files, without touching any file: the
// public key file (NAME.pub) and the secret key file (NAME.key), sealed under
// a passphrase or not. docs/signed-format.md, "Key files", gives them byte
// for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/signed/signing_keys.h"

namespace lumisign::signed_keys {

constexpr std::size_t kSaltBytes = 16;  // crypto_pwhash_SALTBYTES
// Checksum and sealed part: the secret key, then BLAKE2b-256 over it.
constexpr std::size_t kChecksumBytes = 32;
constexpr std::size_t kSealedBytes = kSecretKeyBytes + kChecksumBytes;

// The passphrase cost the writer uses: crypto_pwhash's MODERATE limits.
std::uint64_t WrittenOpsLimit();
std::uint64_t WrittenMemLimit();

// A secret key file as read: the key still sealed. encrypted is false for a
// key written without a passphrase (salt and costs are then zero).
struct SecretKeyFile {
    KeyId id{};
    bool encrypted = false;
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    SecretBytes sealed{kSealedBytes};
};

std::string EncodePublicKeyFile(const PublicSigningKey& pub);
// kOk only for bytes that EncodePublicKeyFile writes for a key that verifies.
SigningKeyStatus DecodePublicKeyFile(std::string_view bytes, PublicSigningKey* pub);

// Seals the key: under passphrase (a fresh random salt, the written costs),
// or, with passphrase null, in the clear.
SigningKeyStatus SealSecretKey(const SecretSigningKey& key, const SecretBytes* passphrase,
                               SecretKeyFile* file);
// The file's text (which holds the secret key itself when it is not encrypted).
SecretBytes EncodeSecretKeyFile(const SecretKeyFile& file);
SigningKeyStatus DecodeSecretKeyFile(std::string_view bytes, SecretKeyFile* file);
// Opens a sealed key; passphrase is ignored (and may be null) when the file is
// not encrypted. kNeedsPassphrase, kWrongPassphrase, kCorrupt (an unencrypted
// key whose checksum fails) otherwise.
SigningKeyStatus OpenSecretKey(const SecretKeyFile& file, const SecretBytes* passphrase,
                               SecretSigningKey* key);

}  // namespace lumisign::signed_keys
