// Signing image files with a signing key and checking them with public keys
// through the C interface; the request layer decides everything, this file
// only turns its outcomes into the interface's codes.
#include <cstring>
#include <string>
#include <vector>

#include "request/signed_json.h"
#include "request/signed_request.h"

#include "capi/api_support.h"

namespace {

using namespace lumisign::capi;

// An outcome's error as this interface's code; result is the engine's, when
// it ran.
int FromError(lumisign::ErrorCode error, int result) {
    switch (error) {
        case lumisign::ErrorCode::KeyFile:
            return LUMISIGN_ERR_KEY;
        case lumisign::ErrorCode::Incomplete:
        case lumisign::ErrorCode::EmptyMessage:
        case lumisign::ErrorCode::WrongExtension:
        case lumisign::ErrorCode::MessageEncoding:
        case lumisign::ErrorCode::MessageNotUtf8:
        case lumisign::ErrorCode::Refused:
            return LUMISIGN_ERR_ARGUMENT;
        default:
            break;
    }
    const int code = FromResult(result);
    // A failure the engine's code does not name is still a failure.
    return code != LUMISIGN_OK || error == lumisign::ErrorCode::None ? code : LUMISIGN_ERR_INTERNAL;
}

int SignFile(const char* input, const char* output, const unsigned char* message,
             std::size_t message_size, const char* secret_key_file, const char* passphrase,
             lumisign_error* error) {
    if (input == nullptr || output == nullptr || message == nullptr || message_size == 0 ||
        secret_key_file == nullptr || secret_key_file[0] == '\0') {
        return Report(error, LUMISIGN_ERR_ARGUMENT,
                      "paths, a message and a secret key file are required");
    }
    lumisign::SignedEmbedRequest request;
    request.input = input;
    request.output = output;
    request.source = lumisign::MessageChannel::Bytes;
    request.text.assign(reinterpret_cast<const char*>(message), message_size);
    request.keyFile = secret_key_file;
    // Held in locked memory that is wiped once the key is opened.
    lumisign::signed_keys::SecretBytes phrase(passphrase != nullptr ? std::strlen(passphrase) : 0);
    if (passphrase != nullptr) {
        std::memcpy(phrase.data(), passphrase, phrase.size());
        request.passphrase = &phrase;
    }
    const lumisign::SignedEmbedOutcome outcome = lumisign::SignedEmbed(request);
    if (outcome.ok) {
        return Report(error, LUMISIGN_OK);
    }
    const int code = FromError(outcome.error, outcome.result);
    const std::string detail = !outcome.fault.empty()       ? outcome.fault.detail()
                               : code == LUMISIGN_ERR_OPEN  ? std::string(input)
                               : code == LUMISIGN_ERR_WRITE ? std::string(output)
                                                            : std::string();
    return Report(error, code, detail);
}

int VerifyFile(const char* path, const char* const* public_key_files, std::size_t count,
               char** json, lumisign_error* error) {
    if (path == nullptr || json == nullptr || (public_key_files == nullptr && count != 0)) {
        return Report(error, LUMISIGN_ERR_ARGUMENT,
                      "a path and a place for the report are required");
    }
    lumisign::SignedDetectRequest request;
    request.image = path;
    for (std::size_t i = 0; i < count; ++i) {
        if (public_key_files[i] == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "a public key file's path is NULL");
        }
        request.publicKeyFiles.emplace_back(public_key_files[i]);
    }
    const lumisign::SignedDetectOutcome outcome = lumisign::SignedDetect(request);
    if (!outcome.checked) {
        const int code = FromError(outcome.error, outcome.result);
        return Report(error, code, outcome.fault.empty() ? path : outcome.fault.detail());
    }
    *json = HeapText(lumisign::SignedDetectJson(outcome).str());
    return Report(error, *json != nullptr ? LUMISIGN_OK : LUMISIGN_ERR_MEMORY);
}

}  // namespace

extern "C" {

int lumisign_sign_file(const char* input, const char* output, const unsigned char* message,
                       std::size_t message_size, const char* secret_key_file,
                       const char* passphrase, lumisign_error* error) {
    return Guard(error, [&] {
        return SignFile(input, output, message, message_size, secret_key_file, passphrase, error);
    });
}

int lumisign_verify_file(const char* path, const char* const* public_key_files, std::size_t count,
                         char** json, lumisign_error* error) {
    if (json != nullptr) {
        *json = nullptr;
    }
    return Guard(error, [&] { return VerifyFile(path, public_key_files, count, json, error); });
}

}  // extern "C"
