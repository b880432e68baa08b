// Ed25519 signing keys: the pair, its key ID and the signer's name, and the
// statuses that every reader and writer of their files answers with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumisign::signed_keys {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;  // crypto_sign_PUBLICKEYBYTES
constexpr std::size_t kSecretKeyBytes = 64;  // crypto_sign_SECRETKEYBYTES: seed, then public key
constexpr std::size_t kSignatureBytes = 64;  // crypto_sign_BYTES
// A signer's name is one line of at most this many bytes.
constexpr std::size_t kMaxNameBytes = 255;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

// The first line of each key file, and the algorithm's two bytes in them.
inline constexpr char kPublicHeader[] = "lumisign-public-key v1";
inline constexpr char kSecretHeader[] = "lumisign-secret-key v1";
inline constexpr char kAlgorithmEd25519[] = "Ed";

// Bytes that must not outlive their use: locked in memory where the system
// allows it (a failed lock only means they may be swapped out) and wiped when
// the object goes away. The size is fixed at construction.
class SecretBytes {
  public:
    explicit SecretBytes(std::size_t size = 0);
    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    ~SecretBytes();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void Release();

    std::uint8_t* data_ = nullptr;  // never null but after Release
    std::size_t size_ = 0;
};

// What anyone may know of a key: its ID, the public key, the signer's name,
// and the key's own signature over these (so that the name cannot be changed
// by someone who does not hold the secret key).
struct PublicSigningKey {
    KeyId id{};
    std::array<std::uint8_t, kPublicKeyBytes> key{};
    std::string name;  // UTF-8, may be empty
    std::array<std::uint8_t, kSignatureBytes> signature{};
};

struct SecretSigningKey {
    KeyId id{};
    SecretBytes key{kSecretKeyBytes};
};

enum class SigningKeyStatus {
    kOk,
    kMissing,          // no such file
    kUnreadable,       // exists but cannot be opened or read, or is not a regular file
    kWrongKind,        // not a signing key file at all
    kPublicForSecret,  // a public key file where the secret key file is needed
    kSecretForPublic,  // a secret key file where the public key file is needed
    kWrongVersion,     // a signing key file of a version this one does not read
    kCorrupt,          // bad base64, wrong length, extra lines, a checksum that fails
    kUnsupported,      // an algorithm or passphrase scheme this version does not know
    kBadCost,          // a passphrase cost outside what a key file may ask for
    kBadSignature,     // a public key whose name or key no longer match its signature
    kBadName,          // a name with a line break or control character, or too long
    kNeedsPassphrase,  // the secret key is encrypted and no passphrase was given
    kWrongPassphrase,  // the passphrase does not open the secret key
    kExists,           // generation refused: the path exists already
    kWriteFailed,      // generation could not create or complete the file
    kCryptoFailed,     // the crypto library could not start or failed
};

// The fixed sentence for a status; never contains key material.
const char* SigningKeyStatusText(SigningKeyStatus status);

// The key ID as people read it: 16 upper-case hexadecimal digits.
std::string KeyIdText(const KeyId& id);

// Whether a name can be stored: at most kMaxNameBytes, and no byte below
// 0x20 or 0x7f (so no line break). Whether it is UTF-8 is the caller's rule.
bool IsStorableName(const std::string& name);

// A fresh random key pair with a random key ID, the public half signed over
// its name. kBadName for a name IsStorableName refuses.
SigningKeyStatus GenerateSigningKeyPair(const std::string& name, PublicSigningKey* pub,
                                        SecretSigningKey* secret);

// The bytes the public key's signature covers; a reader checks it with
// VerifyPublicKey.
std::string PublicKeySignedBytes(const PublicSigningKey& pub);
bool VerifyPublicKey(const PublicSigningKey& pub);

}  // namespace lumisign::signed_keys
