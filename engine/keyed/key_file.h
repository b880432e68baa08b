// Secret keys for the keyed scheme and the small text file that holds one.
//
// File format (ASCII, two lines, each ending in '\n'):
//   lumisign-key v1
//   <64 lowercase or uppercase hexadecimal digits: the 32 key bytes>
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumisign::keyed {

constexpr std::size_t kKeyBytes = 32;

// 32 secret bytes, wiped when the object goes away.
class SecretKey {
  public:
    SecretKey();
    explicit SecretKey(const std::array<std::uint8_t, kKeyBytes>& bytes);
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);
    ~SecretKey();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }

  private:
    std::array<std::uint8_t, kKeyBytes> bytes_;
};

enum class KeyFileStatus {
    kOk,
    kMissing,       // no such file
    kUnreadable,    // exists but cannot be opened or read, or is not a regular file
    kTooShort,      // fewer than 64 hex digits
    kTooLong,       // more than 64 hex digits, or a file far larger than a key file
    kGarbled,       // wrong header line, non-hex characters, extra lines
    kExists,        // generation refused: the path exists already
    kWriteFailed,   // generation could not create or complete the file
    kCryptoFailed,  // the crypto library could not start
};

struct KeyFileResult {
    KeyFileStatus status = KeyFileStatus::kOk;
    // Set on a successful read when group or others may read the file.
    bool readable_by_others = false;
    // A short English sentence for the status; never contains key material.
    std::string detail;
};

// The fixed sentence for a status ("key file is missing", ...).
const char* KeyFileStatusText(KeyFileStatus status);

// Writes a fresh random key to path with mode 0600; never replaces an existing
// file (or a symbolic link). On failure no partial file is left behind.
KeyFileResult GenerateKeyFile(const std::string& path);

// Reads a key written by GenerateKeyFile. key is only written on success.
KeyFileResult ReadKeyFile(const std::string& path, SecretKey* key);

}  // namespace lumisign::keyed
