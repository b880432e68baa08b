// Signing an image with a signing key and checking it with public keys, as
// every front end asks for it: which options go together, where the keys
// come from, the message to bytes, the engine, and the outcome. Nothing is
// printed; nothing secret is ever recorded in a fault.
#pragma once

#include <string>
#include <vector>

#include "base/fault.h"
#include "engine/signed/signed_report.h"
#include "engine/signed/signing_keys.h"
#include "request/detect_verdict.h"
#include "request/message_channel.h"
#include "request/outcome_error.h"

namespace lumisign {

// What was asked on one line, for the rules of which options go together.
struct SignedOptionsAsked {
    bool embed = false;  // else detect
    bool sign = false;
    bool verify = false;  // --verify or --trusted
    bool key = false;
    bool recover = false;
    bool restore = false;
    bool batch = false;
};

// The line that refuses the combination, or "" when it may run.
std::string SignedOptionsError(const SignedOptionsAsked& asked);

// Whether the secret key file is sealed under a passphrase: false with the
// fault when it cannot be read as a secret key file.
bool SecretKeyIsSealed(const std::string& keyFile, bool* sealed, Fault* fault);

struct SignedEmbedRequest {
    std::string input;
    std::string output;
    MessageChannel source = MessageChannel::Text;
    std::string text;  // UTF-8, travels as GB18030; with Bytes, the message's bytes
    std::string messageFile;
    std::string keyFile;  // NAME.key
    // Null for a key that is not sealed.
    const signed_keys::SecretBytes* passphrase = nullptr;
};

struct SignedEmbedOutcome {
    bool ok = false;
    int result = 0;  // the engine's code; 0 when it did not run
    long long capacityBits = -1;
    long long messageBits = 0;
    std::string keyId;       // the signing key's, once it was read
    bool keyShared = false;  // the secret key file can be read by others
    ErrorCode error = ErrorCode::None;
    Fault fault;
};

SignedEmbedOutcome SignedEmbed(const SignedEmbedRequest& request);

struct SignedDetectRequest {
    std::string image;
    std::vector<std::string> publicKeyFiles;  // NAME.pub, each trusted
    // Every *.pub in it is trusted; "" for none. A folder of none (and no
    // publicKeyFiles) checks without a key: needs_public_key, naming the key.
    std::string trustedDir;
};

struct SignedDetectOutcome {
    bool checked = false;  // the image was examined: report holds the verdict
    int result = 0;
    signed_scheme::SignedReport report;
    std::string keyId;  // the key ID found, 16 hexadecimal digits; "" when none
    // The message in UTF-8 when its bytes are GB18030 (messageDecodes), else as they are.
    std::string messageText;
    bool messageDecodes = false;
    ExitClass exit = ExitClass::Error;
    ErrorCode error = ErrorCode::None;
    Fault fault;
};

SignedDetectOutcome SignedDetect(const SignedDetectRequest& request);

}  // namespace lumisign
