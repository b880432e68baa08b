// What a check of a signed image concludes: the verdict with its typed
// reason, the grid and its tiles, the blocks that fail and those not
// verified, who signed and when, and the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/verdict_reason.h"
#include "engine/signed/signing_keys.h"

namespace lumisign::signed_scheme {

enum class SignedVerdict {
    kAuthentic,         // every tile's signature holds under a trusted key
    kAltered,           // blocks or tiles fail, or the image is not the one signed
    kSignedByOtherKey,  // signed, under a key that is not trusted
    kNeedsPublicKey,    // signed, and no public key was given
    kNoSignature,       // no tile carries a header
};

// A tile of block row row: blocks first .. first + width - 1.
struct TilePos {
    int row = 0;
    int tile = 0;
    int first = 0;
    int width = 0;
};

struct SignedReport {
    SignedVerdict verdict = SignedVerdict::kNoSignature;
    VerdictReason reason = VerdictReason::NoSignature;
    std::string detail;
    int block_rows = 0;
    int block_cols = 0;
    // Per block: 0 verified, 1 altered, 2 not verified.
    std::vector<std::uint8_t> blocks;
    std::size_t altered_count = 0;
    std::vector<TilePos> altered_tiles;
    // The header the check used, when a tile carries one.
    bool key_found = false;
    signed_keys::KeyId key_id{};
    std::string signer_name;  // the trusted key's, when it is one
    std::uint64_t signed_at = 0;
    int signed_width = 0;
    int signed_height = 0;
    int signed_channels = 0;
    std::vector<std::uint8_t> message;
    bool message_authentic = false;
    long long unverified_pixels = 0;
};

// The verdict's word as the outcome names it: "authentic", "altered",
// "signed_by_other_key", "needs_public_key", "no_signature".
const char* SignedVerdictName(SignedVerdict verdict);

}  // namespace lumisign::signed_scheme
