// The signing key file readers on arbitrary bytes: no crash, a refusal with a
// status for anything that is not a key file, and any public or secret key
// file that is accepted writes back to exactly the bytes it was read from
// (one key, one spelling). A secret key in the clear also opens, or fails its
// checksum; an encrypted one is only read (its passphrase cost is the point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/signed/key_encoding.h"
#include "engine/signed/signing_keys.h"

using namespace lumisign::signed_keys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    PublicSigningKey pub;
    pub.name = "untouched";
    const SigningKeyStatus publicStatus = DecodePublicKeyFile(bytes, &pub);
    if (publicStatus == SigningKeyStatus::kOk) {
        if (EncodePublicKeyFile(pub) != bytes || !VerifyPublicKey(pub)) {
            std::abort();
        }
    } else if (pub.name != "untouched") {
        std::abort();
    }

    SecretKeyFile file;
    const SigningKeyStatus secretStatus = DecodeSecretKeyFile(bytes, &file);
    if (secretStatus == SigningKeyStatus::kOk) {
        const SecretBytes again = EncodeSecretKeyFile(file);
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
            std::abort();
        }
        if (!file.encrypted) {
            SecretSigningKey key;
            const SigningKeyStatus opened = OpenSecretKey(file, nullptr, &key);
            if (opened != SigningKeyStatus::kOk && opened != SigningKeyStatus::kCorrupt) {
                std::abort();
            }
        }
    }
    // No file is both kinds.
    if (publicStatus == SigningKeyStatus::kOk && secretStatus == SigningKeyStatus::kOk) {
        std::abort();
    }
    return 0;
}
