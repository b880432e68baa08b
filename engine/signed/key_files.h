// The signing key files on disk: reading either, bounded and without
// following anything but a regular file, and writing the pair so that
// neither replaces an existing path and no half-written file is left.
#pragma once

#include <string>

#include "engine/signed/key_encoding.h"
#include "engine/signed/signing_keys.h"

namespace lumisign::signed_keys {

struct SigningKeyFileResult {
    SigningKeyStatus status = SigningKeyStatus::kOk;
    // Set on a successful read of a secret key file that group or others may read.
    bool readable_by_others = false;
    // The file the status is about (for a pair, the one that failed).
    std::string path;
    // A short English sentence for the status; never contains key material.
    std::string detail;
};

SigningKeyFileResult ReadPublicKeyFile(const std::string& path, PublicSigningKey* pub);
// The key stays sealed: OpenSecretKey opens it with the passphrase.
SigningKeyFileResult ReadSecretKeyFile(const std::string& path, SecretKeyFile* file);

// Writes the secret key file (mode 0600) and then the public key file (mode
// 0644). Each is written to a temporary file beside it, synced, and renamed
// to its name only when that name is free; kExists when either path exists
// (checked for both before anything is written). On any failure neither
// file is left behind.
SigningKeyFileResult WriteSigningKeyFiles(const std::string& secretPath,
                                          const std::string& publicPath,
                                          const SecretKeyFile& secret, const PublicSigningKey& pub);

}  // namespace lumisign::signed_keys
