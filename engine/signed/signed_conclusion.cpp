// How a signed check concludes from what its read found:
// docs/signed-format.md, "Checking".
#include <algorithm>

#include "engine/signed/signed_findings.h"

namespace lumisign::signed_scheme {
namespace {

// The copy most tiles have (holding ones only, when holding), the first
// seen on a tie; -1 when none.
int MostCarried(const Findings& findings, const std::vector<bool>& holds, bool holdingOnly) {
    std::vector<std::size_t> counts(findings.copies.size(), 0);
    for (std::size_t k = 0; k < findings.tileFindings.size(); ++k) {
        const TileFinding& tile = findings.tileFindings[k];
        if (tile.copy >= 0 && (!holdingOnly || holds[k])) {
            ++counts[static_cast<std::size_t>(tile.copy)];
        }
    }
    int best = -1;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        if (counts[c] > 0 && (best < 0 || counts[c] > counts[static_cast<std::size_t>(best)])) {
            best = static_cast<int>(c);
        }
    }
    return best;
}

void Set(SignedReport* report, SignedVerdict verdict, VerdictReason reason, std::string detail) {
    report->verdict = verdict;
    report->reason = reason;
    report->detail = std::move(detail);
}

long long AreaPixels(const Findings& findings, int i, int j) {
    const long long rows = i == findings.blockRows - 1 ? findings.rows - i * kBlock : kBlock;
    const long long cols = j == findings.blockCols - 1 ? findings.cols - j * kBlock : kBlock;
    return rows * cols;
}

}  // namespace

const char* SignedVerdictName(SignedVerdict verdict) {
    switch (verdict) {
        case SignedVerdict::kAuthentic:
            return "authentic";
        case SignedVerdict::kAltered:
            return "altered";
        case SignedVerdict::kSignedByOtherKey:
            return "signed_by_other_key";
        case SignedVerdict::kNeedsPublicKey:
            return "needs_public_key";
        case SignedVerdict::kNoSignature:
            break;
    }
    return "no_signature";
}

void Conclude(const Findings& findings, const std::vector<signed_keys::PublicSigningKey>& trusted,
              SignedReport* report, int* chosenCopy) {
    *chosenCopy = -1;
    report->block_rows = findings.blockRows;
    report->block_cols = findings.blockCols;
    report->blocks.assign(findings.tagDiffers.size(), 2);
    report->unverified_pixels = static_cast<long long>(findings.rows) * findings.cols;

    std::vector<bool> holds(findings.tileFindings.size(), false);
    for (std::size_t k = 0; k < holds.size(); ++k) {
        holds[k] = findings.tileFindings[k].copy >= 0 && findings.tileFindings[k].signatureOk;
    }
    int chosen = MostCarried(findings, holds, true);
    const bool anyHolds = chosen >= 0;
    if (!anyHolds) {
        chosen = MostCarried(findings, holds, false);
    }
    if (chosen < 0) {
        Set(report, SignedVerdict::kNoSignature, VerdictReason::NoSignature,
            "no signature in the image");
        return;
    }
    Header header;
    DecodeHeader(findings.copies[static_cast<std::size_t>(chosen)], &header);
    report->key_found = true;
    report->key_id = header.keyId;
    report->signed_at = header.signedAt;
    report->signed_width = header.width;
    report->signed_height = header.height;
    report->signed_channels = header.channels;
    const auto key =
        std::find_if(trusted.begin(), trusted.end(),
                     [&](const signed_keys::PublicSigningKey& k) { return k.id == header.keyId; });
    if (trusted.empty()) {
        Set(report, SignedVerdict::kNeedsPublicKey, VerdictReason::NeedsPublicKey,
            "signed with key " + signed_keys::KeyIdText(header.keyId) +
                ": its public key is needed to check it");
        return;
    }
    if (key == trusted.end()) {
        Set(report, SignedVerdict::kSignedByOtherKey, VerdictReason::SignedByOtherKey,
            "signed with key " + signed_keys::KeyIdText(header.keyId) +
                ", which is not a trusted key");
        return;
    }
    *chosenCopy = chosen;
    report->signer_name = key->name;

    report->altered_count = 0;
    report->unverified_pixels = 0;
    bool tagsOnly = true;    // every altered tile has all its tags holding
    bool fromOther = false;  // a tile holds, signed for another image
    for (int i = 0; i < findings.blockRows; ++i) {
        for (int t = 0; t < findings.tiles.count; ++t) {
            const std::size_t k = static_cast<std::size_t>(i) * findings.tiles.count + t;
            const bool tileHolds = holds[k] && findings.tileFindings[k].copy == chosen;
            const int first = findings.tiles.first(t);
            const int width = findings.tiles.width(t);
            // Which of the tile's tag checks speaks for the image's header:
            // the one under its own copy, or under the first copy seen.
            const int own = findings.tileFindings[k].copy;
            const std::uint8_t bit = own == chosen || (own < 0 && chosen == 0) ? 1
                                     : chosen == 0                             ? 2
                                                                               : 0;
            bool anyDiffers = false;
            for (int j = first; j < first + width; ++j) {
                anyDiffers |=
                    (findings.tagDiffers[static_cast<std::size_t>(i) * findings.blockCols + j] &
                     bit) != 0;
            }
            if (!tileHolds) {
                report->altered_tiles.push_back(TilePos{i, t, first, width});
                tagsOnly = tagsOnly && !anyDiffers;
                fromOther = fromOther || holds[k];
            }
            for (int j = first; j < first + width; ++j) {
                const std::size_t b = static_cast<std::size_t>(i) * findings.blockCols + j;
                std::uint8_t state = 0;
                if ((findings.tagDiffers[b] & bit) != 0 || (!tileHolds && !anyDiffers)) {
                    state = 1;
                } else if (!tileHolds) {
                    state = 2;  // the tile's signature fails: nothing of it is vouched for
                }
                report->blocks[b] = state;
                if (state == 1) {
                    ++report->altered_count;
                } else if (state == 2) {
                    report->unverified_pixels += AreaPixels(findings, i, j);
                }
            }
        }
    }
    if (report->altered_count > 0) {
        const std::string blocks = std::to_string(report->altered_count) +
                                   (report->altered_count == 1 ? " block fails" : " blocks fail");
        if (fromOther) {
            Set(report, SignedVerdict::kAltered, VerdictReason::BlocksFromAnotherImage,
                blocks + ": tiles signed for another image");
        } else if (!report->altered_tiles.empty() && tagsOnly) {
            Set(report, SignedVerdict::kAltered, VerdictReason::TilesFail,
                blocks + ": their tiles' signatures fail");
        } else {
            Set(report, SignedVerdict::kAltered, VerdictReason::BlocksFail, blocks);
        }
        return;
    }
    Set(report, SignedVerdict::kAuthentic, VerdictReason::None, std::string());
}

void ConcludeImage(const Findings& findings, const HeaderBytes& chosen, const Digest& display,
                   SignedReport* report) {
    Header header;
    DecodeHeader(chosen, &header);
    const bool anyHolds = std::any_of(
        findings.tileFindings.begin(), findings.tileFindings.end(), [&](const TileFinding& tile) {
            return tile.signatureOk &&
                   findings.copies[static_cast<std::size_t>(tile.copy)] == chosen;
        });
    report->message_authentic =
        anyHolds && report->message.size() == header.messageLength &&
        MessageHash(report->message.data(), report->message.size()) == header.messageHash;
    if (report->verdict != SignedVerdict::kAuthentic) {
        return;
    }
    if (header.width != findings.cols || header.height != findings.rows) {
        Set(report, SignedVerdict::kAltered, VerdictReason::SizeDiffers,
            "size differs from the signed size");
    } else if (header.channels != findings.channels) {
        Set(report, SignedVerdict::kAltered, VerdictReason::ChannelsDiffer,
            "signed with other channels");
    } else if (display != header.displayDigest) {
        Set(report, SignedVerdict::kAltered, VerdictReason::DisplayChanged,
            "the file's display metadata is not what was signed");
    } else if (!report->message_authentic) {
        Set(report, SignedVerdict::kAltered, VerdictReason::MessageNotAuthentic,
            "message is not authentic");
    }
}

}  // namespace lumisign::signed_scheme
