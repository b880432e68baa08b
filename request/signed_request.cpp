#include "request/signed_request.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "base/result_codes.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/pipeline.h"
#include "engine/signed/key_encoding.h"
#include "engine/signed/key_files.h"
#include "engine/signed/signed_checking.h"
#include "engine/signed/signed_marking.h"
#include "message/message_file.h"
#include "request/message_text.h"

namespace lumisign {

std::string SignedOptionsError(const SignedOptionsAsked& asked) {
    const char* command = asked.embed ? "embed" : "detect";
    if (asked.sign && !asked.embed) {
        return "detect: --sign belongs to embed; check a signed image with --verify NAME.pub";
    }
    if (asked.verify && asked.embed) {
        return "embed: --verify and --trusted belong to detect; sign with --sign NAME.key";
    }
    if (asked.sign && asked.key) {
        return "embed: give --sign (a signing key) or --key (a keyed scheme's key), not both";
    }
    if (asked.verify && asked.key) {
        return "detect: give --verify or --trusted (public keys) or --key (a keyed scheme's "
               "key), not both";
    }
    if (asked.sign && asked.recover) {
        return "embed: --recover with --sign is not supported yet";
    }
    if (asked.verify && asked.restore) {
        return "detect: --restore with --verify is not supported yet";
    }
    if ((asked.sign || asked.verify) && asked.batch) {
        return std::string(command) + ": " +
               (asked.sign ? "--sign takes" : "--verify and --trusted take") +
               " a single image in this version";
    }
    return "";
}

bool SecretKeyIsSealed(const std::string& keyFile, bool* sealed, Fault* fault) {
    signed_keys::SecretKeyFile file;
    const signed_keys::SigningKeyFileResult read = signed_keys::ReadSecretKeyFile(keyFile, &file);
    if (read.status != signed_keys::SigningKeyStatus::kOk) {
        fault->Record("cannot use the secret key file '%s': %s", keyFile.c_str(),
                      read.detail.c_str());
        return false;
    }
    *sealed = file.encrypted;
    return true;
}

namespace {

// The message's bytes as the image carries them; false with the fault.
bool MessageBytes(const SignedEmbedRequest& request, std::string* bytes, ErrorCode* error,
                  Fault* fault) {
    if (request.source == MessageChannel::Bytes) {
        *bytes = request.text;
        return true;
    }
    if (request.source == MessageChannel::Text) {
        if (!MessageBytesOfText(request.text, bytes)) {
            *error = ErrorCode::MessageEncoding;
            fault->Record("the message cannot be written as GB18030 text");
            return false;
        }
        return true;
    }
    switch (ReadMessageFile(request.messageFile.c_str(), bytes, fault)) {
        case MessageFileStatus::kOk:
            return true;
        case MessageFileStatus::kCannotOpen:
            *error = ErrorCode::MessageFileOpen;
            return false;
        case MessageFileStatus::kTooLarge:
            *error = ErrorCode::MessageFileTooLarge;
            return false;
    }
    return false;
}

}  // namespace

SignedEmbedOutcome SignedEmbed(const SignedEmbedRequest& request) {
    SignedEmbedOutcome outcome;
    std::string bytes;
    if (!MessageBytes(request, &bytes, &outcome.error, &outcome.fault)) {
        return outcome;
    }
    outcome.messageBits = static_cast<long long>(bytes.size()) * 8;
    if (bytes.empty()) {
        outcome.error = ErrorCode::EmptyMessage;
        outcome.fault.Record("the message is empty");
        return outcome;
    }
    signed_keys::SecretKeyFile file;
    const signed_keys::SigningKeyFileResult read =
        signed_keys::ReadSecretKeyFile(request.keyFile, &file);
    if (read.status != signed_keys::SigningKeyStatus::kOk) {
        outcome.error = ErrorCode::KeyFile;
        outcome.fault.Record("cannot use the secret key file '%s': %s", request.keyFile.c_str(),
                             read.detail.c_str());
        return outcome;
    }
    outcome.keyShared = read.readable_by_others;
    signed_keys::SecretSigningKey key;
    const signed_keys::SigningKeyStatus opened =
        signed_keys::OpenSecretKey(file, request.passphrase, &key);
    if (opened != signed_keys::SigningKeyStatus::kOk) {
        outcome.error = ErrorCode::KeyFile;
        outcome.fault.Record("cannot use the secret key file '%s': %s", request.keyFile.c_str(),
                             signed_keys::SigningKeyStatusText(opened));
        return outcome;
    }
    outcome.keyId = signed_keys::KeyIdText(key.id);
    const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    EmbedReport report;
    outcome.result = signed_scheme::SignFileBands(request.input.c_str(), request.output.c_str(),
                                                  message, key, &report);
    outcome.capacityBits = report.capacity;
    outcome.fault.Append(report.fault);
    outcome.ok = outcome.result == kEmbedOk;
    outcome.error = ErrorOfResult(outcome.result);
    return outcome;
}

namespace {

bool ReadPublicKey(const std::string& path, std::vector<signed_keys::PublicSigningKey>* keys,
                   Fault* fault) {
    signed_keys::PublicSigningKey key;
    const signed_keys::SigningKeyFileResult read = signed_keys::ReadPublicKeyFile(path, &key);
    if (read.status != signed_keys::SigningKeyStatus::kOk) {
        fault->Record("cannot use the public key file '%s': %s", path.c_str(), read.detail.c_str());
        return false;
    }
    keys->push_back(key);
    return true;
}

// Every *.pub of the folder, in the order of their names.
bool ReadTrustedDir(const std::string& dir, std::vector<signed_keys::PublicSigningKey>* keys,
                    Fault* fault) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.c_str()), closedir);
    if (folder == nullptr) {
        fault->Record("cannot read the folder of trusted keys '%s'", dir.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0) {
            names.push_back(name);
        }
    }
    // A folder without keys trusts none: the check then names the key it needs.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!ReadPublicKey(dir + "/" + name, keys, fault)) {
            return false;
        }
    }
    return true;
}

ExitClass ExitOf(signed_scheme::SignedVerdict verdict) {
    return verdict == signed_scheme::SignedVerdict::kAuthentic ? ExitClass::Ok
                                                               : ExitClass::Findings;
}

}  // namespace

SignedDetectOutcome SignedDetect(const SignedDetectRequest& request) {
    SignedDetectOutcome outcome;
    std::vector<signed_keys::PublicSigningKey> trusted;
    for (const std::string& path : request.publicKeyFiles) {
        if (!ReadPublicKey(path, &trusted, &outcome.fault)) {
            outcome.error = ErrorCode::KeyFile;
            return outcome;
        }
    }
    if (!request.trustedDir.empty() &&
        !ReadTrustedDir(request.trustedDir, &trusted, &outcome.fault)) {
        outcome.error = ErrorCode::KeyFile;
        return outcome;
    }
    DetectReport report;
    outcome.result =
        signed_scheme::CheckSignedFile(request.image.c_str(), trusted, &outcome.report, &report);
    outcome.fault.Append(report.fault);
    if (outcome.result != kDetectOk && outcome.result != kNoEndMarker) {
        outcome.error = ErrorOfResult(outcome.result);
        NameFailure(outcome.error, request.image, &outcome.fault);
        return outcome;
    }
    outcome.checked = true;
    // An image of the keyed scheme says so, readable without its key.
    if (outcome.report.verdict == signed_scheme::SignedVerdict::kNoSignature &&
        KeyedHeaderInFile(request.image.c_str())) {
        outcome.report.detail =
            "no signature: the image carries a keyed watermark; check it with --key KEYFILE";
    }
    if (outcome.report.key_found) {
        outcome.keyId = signed_keys::KeyIdText(outcome.report.key_id);
    }
    const std::string bytes(outcome.report.message.begin(), outcome.report.message.end());
    outcome.messageDecodes = TextOfMessageBytes(bytes, &outcome.messageText);
    if (!outcome.messageDecodes) {
        outcome.messageText = bytes;
    }
    outcome.exit = ExitOf(outcome.report.verdict);
    return outcome;
}

}  // namespace lumisign
