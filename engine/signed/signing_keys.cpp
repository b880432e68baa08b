#include "engine/signed/signing_keys.h"

#include <cstring>

#include <sodium.h>

namespace lumisign::signed_keys {

SecretBytes::SecretBytes(std::size_t size) : size_(size) {
    // Never a null pointer, even for no bytes, so that copies need no special case.
    data_ = new std::uint8_t[size_ > 0 ? size_ : 1]();
    // Best effort: a limit on locked memory leaves the bytes unlocked, not lost.
    (void)sodium_mlock(data_, size_);
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.size_) {
    std::memcpy(data_, other.data_, size_);
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this == &other) {
        return *this;
    }
    if (size_ != other.size_) {
        Release();
        SecretBytes copy(other.size_);
        data_ = copy.data_;
        size_ = copy.size_;
        copy.data_ = nullptr;
        copy.size_ = 0;
    }
    std::memcpy(data_, other.data_, size_);
    return *this;
}

SecretBytes::~SecretBytes() {
    Release();
}

void SecretBytes::Release() {
    if (data_ != nullptr) {
        // sodium_munlock wipes the bytes before it unlocks them; the second
        // wipe is for a lock that never took.
        (void)sodium_munlock(data_, size_);
        sodium_memzero(data_, size_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
}

const char* SigningKeyStatusText(SigningKeyStatus status) {
    switch (status) {
        case SigningKeyStatus::kOk:
            return "signing key file is valid";
        case SigningKeyStatus::kMissing:
            return "signing key file is missing";
        case SigningKeyStatus::kUnreadable:
            return "signing key file cannot be read";
        case SigningKeyStatus::kWrongKind:
            return "file is not a lumisign signing key file";
        case SigningKeyStatus::kPublicForSecret:
            return "file is a public key file; the secret key file (.key) is needed";
        case SigningKeyStatus::kSecretForPublic:
            return "file is a secret key file; the public key file (.pub) is needed";
        case SigningKeyStatus::kWrongVersion:
            return "signing key file has a version this program does not read";
        case SigningKeyStatus::kCorrupt:
            return "signing key file is damaged (bad base64, length or checksum)";
        case SigningKeyStatus::kUnsupported:
            return "signing key file uses an algorithm this program does not know";
        case SigningKeyStatus::kBadCost:
            return "signing key file asks for a passphrase cost out of range";
        case SigningKeyStatus::kBadSignature:
            return "public key file does not verify: its name or key was changed";
        case SigningKeyStatus::kBadName:
            return "signer's name must be one line of at most 255 bytes without control "
                   "characters";
        case SigningKeyStatus::kNeedsPassphrase:
            return "secret key is protected by a passphrase and none was given";
        case SigningKeyStatus::kWrongPassphrase:
            return "wrong passphrase (or a damaged secret key file)";
        case SigningKeyStatus::kExists:
            return "file exists already and is not replaced";
        case SigningKeyStatus::kWriteFailed:
            return "signing key file cannot be written";
        case SigningKeyStatus::kCryptoFailed:
            return "the crypto library cannot start";
    }
    return "signing key file error";
}

std::string KeyIdText(const KeyId& id) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : id) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool IsStorableName(const std::string& name) {
    if (name.size() > kMaxNameBytes) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string PublicKeySignedBytes(const PublicSigningKey& pub) {
    std::string bytes = std::string(kPublicHeader) + "\nname: " + pub.name + "\n";
    bytes += kAlgorithmEd25519;
    bytes.append(reinterpret_cast<const char*>(pub.id.data()), pub.id.size());
    bytes.append(reinterpret_cast<const char*>(pub.key.data()), pub.key.size());
    return bytes;
}

bool VerifyPublicKey(const PublicSigningKey& pub) {
    const std::string message = PublicKeySignedBytes(pub);
    return crypto_sign_verify_detached(pub.signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pub.key.data()) == 0;
}

SigningKeyStatus GenerateSigningKeyPair(const std::string& name, PublicSigningKey* pub,
                                        SecretSigningKey* secret) {
    if (sodium_init() < 0) {
        return SigningKeyStatus::kCryptoFailed;
    }
    if (!IsStorableName(name)) {
        return SigningKeyStatus::kBadName;
    }
    PublicSigningKey made;
    SecretSigningKey key;
    if (crypto_sign_keypair(made.key.data(), key.key.data()) != 0) {
        return SigningKeyStatus::kCryptoFailed;
    }
    randombytes_buf(made.id.data(), made.id.size());
    key.id = made.id;
    made.name = name;
    const std::string message = PublicKeySignedBytes(made);
    if (crypto_sign_detached(made.signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             key.key.data()) != 0) {
        return SigningKeyStatus::kCryptoFailed;
    }
    *pub = made;
    *secret = key;
    return SigningKeyStatus::kOk;
}

}  // namespace lumisign::signed_keys
