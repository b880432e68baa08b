#include "engine/signed/key_encoding.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace lumisign::signed_keys {
namespace {

constexpr char kNamePrefix[] = "name: ";
// The passphrase schemes a secret key file names: Argon2id through
// crypto_pwhash, or none.
constexpr char kSchemeArgon2id[] = "A2";
constexpr char kSchemeNone[] = "\0\0";

// Payload sizes: algorithm, key ID, public key, signature; and algorithm,
// scheme, key ID, salt, two costs, sealed key.
constexpr std::size_t kPublicPayloadBytes = 2 + kKeyIdBytes + kPublicKeyBytes + kSignatureBytes;
constexpr std::size_t kSecretPayloadBytes = 2 + 2 + kKeyIdBytes + kSaltBytes + 8 + 8 + kSealedBytes;

// The sealed key is enciphered with XChaCha20 under a key that a fresh salt
// makes new for every file, so a fixed nonce never repeats under one key.
constexpr unsigned char kZeroNonce[crypto_stream_xchacha20_NONCEBYTES] = {};

enum class Kind { kNone, kPublic, kSecret };

struct Header {
    Kind kind = Kind::kNone;
    bool currentVersion = false;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// What the first line says: a public or a secret key file, of this version
// or another. "lumisign-public-key v" and anything after it is the kind with
// some version.
Header ReadHeader(std::string_view line) {
    Header header;
    const std::string_view pub(kPublicHeader);
    const std::string_view secret(kSecretHeader);
    // Both headers end in "v1": the kind is everything before the "1".
    if (StartsWith(line, pub.substr(0, pub.size() - 1))) {
        header.kind = Kind::kPublic;
        header.currentVersion = line == pub;
    } else if (StartsWith(line, secret.substr(0, secret.size() - 1))) {
        header.kind = Kind::kSecret;
        header.currentVersion = line == secret;
    }
    return header;
}

// The first line without its newline; all of text when there is none.
std::string_view FirstLine(std::string_view text) {
    const std::size_t newline = text.find('\n');
    return newline == std::string_view::npos ? text : text.substr(0, newline);
}

// The status for a file whose kind or version is not the one wanted, or kOk.
SigningKeyStatus CheckHeader(std::string_view bytes, Kind wanted) {
    const Header header = ReadHeader(FirstLine(bytes));
    if (header.kind == Kind::kNone) {
        return SigningKeyStatus::kWrongKind;
    }
    if (header.kind != wanted) {
        return wanted == Kind::kSecret ? SigningKeyStatus::kPublicForSecret
                                       : SigningKeyStatus::kSecretForPublic;
    }
    return header.currentVersion ? SigningKeyStatus::kOk : SigningKeyStatus::kWrongVersion;
}

std::string Base64(const std::uint8_t* data, std::size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the NUL
    return text;
}

// Decodes exactly size bytes from text, which must be their one canonical
// base64 form (padding included, nothing else).
bool DecodeBase64(std::string_view text, std::uint8_t* out, std::size_t size) {
    std::size_t length = 0;
    const char* end = nullptr;
    if (text.size() != sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL) - 1 ||
        sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size || end != text.data() + text.size()) {
        return false;
    }
    // Base64 can spell the same bytes with other unused bits: only one form is a key file.
    SecretBytes again(text.size() + 1);
    sodium_bin2base64(reinterpret_cast<char*>(again.data()), again.size(), out, size,
                      sodium_base64_VARIANT_ORIGINAL);
    return std::memcmp(again.data(), text.data(), text.size()) == 0;
}

// The one line after offset that ends the text, without its newline; false
// when there is no such line (none, no final newline, or more lines).
bool LastLine(std::string_view bytes, std::size_t offset, std::string_view* line) {
    if (offset > bytes.size()) {
        return false;
    }
    const std::string_view rest = bytes.substr(offset);
    const std::size_t newline = rest.find('\n');
    if (newline == std::string_view::npos || newline + 1 != rest.size()) {
        return false;
    }
    *line = rest.substr(0, newline);
    return true;
}

void PutU64(std::uint64_t value, std::uint8_t* out) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t GetU64(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

// BLAKE2b-256 over the algorithm, the key ID and the secret key.
void Checksum(const KeyId& id, const std::uint8_t* secretKey, std::uint8_t* out) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kChecksumBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kAlgorithmEd25519), 2);
    crypto_generichash_update(&state, id.data(), id.size());
    crypto_generichash_update(&state, secretKey, kSecretKeyBytes);
    crypto_generichash_final(&state, out, kChecksumBytes);
    sodium_memzero(&state, sizeof(state));
}

// Enciphers or deciphers the sealed part in place under the passphrase.
bool ApplyPassphrase(const SecretKeyFile& file, const SecretBytes& passphrase,
                     SecretBytes* sealed) {
    SecretBytes key(crypto_stream_xchacha20_KEYBYTES);
    if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(passphrase.data()),
                      passphrase.size(), file.salt.data(), file.opsLimit,
                      static_cast<std::size_t>(file.memLimit), crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return false;
    }
    return crypto_stream_xchacha20_xor(sealed->data(), sealed->data(), sealed->size(), kZeroNonce,
                                       key.data()) == 0;
}

bool CostInRange(std::uint64_t ops, std::uint64_t mem) {
    return ops >= crypto_pwhash_OPSLIMIT_INTERACTIVE && ops <= crypto_pwhash_OPSLIMIT_SENSITIVE &&
           mem >= crypto_pwhash_MEMLIMIT_INTERACTIVE && mem <= crypto_pwhash_MEMLIMIT_SENSITIVE;
}

bool AllZero(const std::uint8_t* data, std::size_t size) {
    return sodium_is_zero(data, size) == 1;
}

}  // namespace

std::uint64_t WrittenOpsLimit() {
    return crypto_pwhash_OPSLIMIT_MODERATE;
}

std::uint64_t WrittenMemLimit() {
    return crypto_pwhash_MEMLIMIT_MODERATE;
}

std::string EncodePublicKeyFile(const PublicSigningKey& pub) {
    std::uint8_t payload[kPublicPayloadBytes];
    std::uint8_t* p = payload;
    std::memcpy(p, kAlgorithmEd25519, 2);
    p += 2;
    std::memcpy(p, pub.id.data(), kKeyIdBytes);
    p += kKeyIdBytes;
    std::memcpy(p, pub.key.data(), kPublicKeyBytes);
    p += kPublicKeyBytes;
    std::memcpy(p, pub.signature.data(), kSignatureBytes);
    return std::string(kPublicHeader) + "\n" + kNamePrefix + pub.name + "\n" +
           Base64(payload, sizeof(payload)) + "\n";
}

SigningKeyStatus DecodePublicKeyFile(std::string_view bytes, PublicSigningKey* pub) {
    const SigningKeyStatus header = CheckHeader(bytes, Kind::kPublic);
    if (header != SigningKeyStatus::kOk) {
        return header;
    }
    std::size_t offset = std::strlen(kPublicHeader) + 1;
    const std::string_view nameLine = FirstLine(bytes.substr(std::min(offset, bytes.size())));
    if (offset + nameLine.size() >= bytes.size() || !StartsWith(nameLine, kNamePrefix)) {
        return SigningKeyStatus::kCorrupt;
    }
    const std::string name(nameLine.substr(std::strlen(kNamePrefix)));
    if (!IsStorableName(name)) {
        return SigningKeyStatus::kCorrupt;
    }
    offset += nameLine.size() + 1;
    std::string_view line;
    std::uint8_t payload[kPublicPayloadBytes];
    if (!LastLine(bytes, offset, &line) || !DecodeBase64(line, payload, sizeof(payload))) {
        return SigningKeyStatus::kCorrupt;
    }
    if (std::memcmp(payload, kAlgorithmEd25519, 2) != 0) {
        return SigningKeyStatus::kUnsupported;
    }
    PublicSigningKey read;
    const std::uint8_t* p = payload + 2;
    std::memcpy(read.id.data(), p, kKeyIdBytes);
    p += kKeyIdBytes;
    std::memcpy(read.key.data(), p, kPublicKeyBytes);
    p += kPublicKeyBytes;
    std::memcpy(read.signature.data(), p, kSignatureBytes);
    read.name = name;
    if (sodium_init() < 0) {
        return SigningKeyStatus::kCryptoFailed;
    }
    if (!VerifyPublicKey(read)) {
        return SigningKeyStatus::kBadSignature;
    }
    *pub = read;
    return SigningKeyStatus::kOk;
}

SigningKeyStatus SealSecretKey(const SecretSigningKey& key, const SecretBytes* passphrase,
                               SecretKeyFile* file) {
    if (sodium_init() < 0) {
        return SigningKeyStatus::kCryptoFailed;
    }
    SecretKeyFile made;
    made.id = key.id;
    std::memcpy(made.sealed.data(), key.key.data(), kSecretKeyBytes);
    Checksum(key.id, key.key.data(), made.sealed.data() + kSecretKeyBytes);
    if (passphrase != nullptr) {
        made.encrypted = true;
        randombytes_buf(made.salt.data(), made.salt.size());
        made.opsLimit = WrittenOpsLimit();
        made.memLimit = WrittenMemLimit();
        if (!ApplyPassphrase(made, *passphrase, &made.sealed)) {
            return SigningKeyStatus::kCryptoFailed;
        }
    }
    *file = made;
    return SigningKeyStatus::kOk;
}

SecretBytes EncodeSecretKeyFile(const SecretKeyFile& file) {
    SecretBytes payload(kSecretPayloadBytes);
    std::uint8_t* p = payload.data();
    std::memcpy(p, kAlgorithmEd25519, 2);
    p += 2;
    std::memcpy(p, file.encrypted ? kSchemeArgon2id : kSchemeNone, 2);
    p += 2;
    std::memcpy(p, file.id.data(), kKeyIdBytes);
    p += kKeyIdBytes;
    std::memcpy(p, file.salt.data(), kSaltBytes);
    p += kSaltBytes;
    PutU64(file.opsLimit, p);
    p += 8;
    PutU64(file.memLimit, p);
    p += 8;
    std::memcpy(p, file.sealed.data(), kSealedBytes);

    const std::size_t headerBytes = std::strlen(kSecretHeader) + 1;
    const std::size_t base64Bytes =
        sodium_base64_ENCODED_LEN(kSecretPayloadBytes, sodium_base64_VARIANT_ORIGINAL);
    // Header and newline, base64 and its NUL (which becomes the final newline).
    SecretBytes text(headerBytes + base64Bytes);
    char* out = reinterpret_cast<char*>(text.data());
    std::memcpy(out, kSecretHeader, headerBytes - 1);
    out[headerBytes - 1] = '\n';
    sodium_bin2base64(out + headerBytes, base64Bytes, payload.data(), payload.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out[text.size() - 1] = '\n';
    return text;
}

SigningKeyStatus DecodeSecretKeyFile(std::string_view bytes, SecretKeyFile* file) {
    const SigningKeyStatus header = CheckHeader(bytes, Kind::kSecret);
    if (header != SigningKeyStatus::kOk) {
        return header;
    }
    std::string_view line;
    SecretBytes payload(kSecretPayloadBytes);
    if (!LastLine(bytes, std::strlen(kSecretHeader) + 1, &line) ||
        !DecodeBase64(line, payload.data(), payload.size())) {
        return SigningKeyStatus::kCorrupt;
    }
    const std::uint8_t* p = payload.data();
    if (std::memcmp(p, kAlgorithmEd25519, 2) != 0) {
        return SigningKeyStatus::kUnsupported;
    }
    p += 2;
    SecretKeyFile read;
    if (std::memcmp(p, kSchemeArgon2id, 2) == 0) {
        read.encrypted = true;
    } else if (std::memcmp(p, kSchemeNone, 2) != 0) {
        return SigningKeyStatus::kUnsupported;
    }
    p += 2;
    std::memcpy(read.id.data(), p, kKeyIdBytes);
    p += kKeyIdBytes;
    std::memcpy(read.salt.data(), p, kSaltBytes);
    p += kSaltBytes;
    read.opsLimit = GetU64(p);
    p += 8;
    read.memLimit = GetU64(p);
    p += 8;
    std::memcpy(read.sealed.data(), p, kSealedBytes);
    if (read.encrypted && !CostInRange(read.opsLimit, read.memLimit)) {
        return SigningKeyStatus::kBadCost;
    }
    // A key in the clear has no salt and no costs: one file, one spelling.
    if (!read.encrypted && (read.opsLimit != 0 || read.memLimit != 0 ||
                            !AllZero(read.salt.data(), read.salt.size()))) {
        return SigningKeyStatus::kCorrupt;
    }
    *file = read;
    return SigningKeyStatus::kOk;
}

SigningKeyStatus OpenSecretKey(const SecretKeyFile& file, const SecretBytes* passphrase,
                               SecretSigningKey* key) {
    if (sodium_init() < 0) {
        return SigningKeyStatus::kCryptoFailed;
    }
    SecretBytes plain = file.sealed;
    if (file.encrypted) {
        if (passphrase == nullptr) {
            return SigningKeyStatus::kNeedsPassphrase;
        }
        if (!ApplyPassphrase(file, *passphrase, &plain)) {
            return SigningKeyStatus::kCryptoFailed;
        }
    }
    std::uint8_t expected[kChecksumBytes];
    Checksum(file.id, plain.data(), expected);
    const bool matches =
        sodium_memcmp(expected, plain.data() + kSecretKeyBytes, kChecksumBytes) == 0;
    sodium_memzero(expected, sizeof(expected));
    if (!matches) {
        return file.encrypted ? SigningKeyStatus::kWrongPassphrase : SigningKeyStatus::kCorrupt;
    }
    SecretSigningKey opened;
    opened.id = file.id;
    std::memcpy(opened.key.data(), plain.data(), kSecretKeyBytes);
    *key = opened;
    return SigningKeyStatus::kOk;
}

}  // namespace lumisign::signed_keys
