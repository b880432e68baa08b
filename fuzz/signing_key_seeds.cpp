// Writes the signing key file fuzzer's seeds into a folder: a key pair in the
// clear and one under a passphrase, as keygen writes them, so that mutations
// start from files that are accepted.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/signed/key_encoding.h"
#include "engine/signed/key_files.h"
#include "engine/signed/signing_keys.h"

using namespace lumisign::signed_keys;

namespace {

bool WritePair(const std::string& folder, const char* stem, const char* name,
               const char* passphrase) {
    PublicSigningKey pub;
    SecretSigningKey secret;
    SecretKeyFile sealed;
    SecretBytes phrase(passphrase != nullptr ? std::strlen(passphrase) : 0);
    if (passphrase != nullptr) {
        std::memcpy(phrase.data(), passphrase, phrase.size());
    }
    return GenerateSigningKeyPair(name, &pub, &secret) == SigningKeyStatus::kOk &&
           SealSecretKey(secret, passphrase != nullptr ? &phrase : nullptr, &sealed) ==
               SigningKeyStatus::kOk &&
           WriteSigningKeyFiles(folder + "/" + stem + ".key", folder + "/" + stem + ".pub", sealed,
                                pub)
                   .status == SigningKeyStatus::kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: signing_key_seeds FOLDER\n");
        return 2;
    }
    if (!WritePair(argv[1], "clear", "Fuzz Zoë", nullptr) ||
        !WritePair(argv[1], "sealed", "", "fuzz")) {
        std::fprintf(stderr, "signing_key_seeds: cannot write the seeds to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
