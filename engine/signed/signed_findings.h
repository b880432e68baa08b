// What the first read of a signed check finds in each tile, before any
// verdict: the header copies seen, which copy each tile carries, whether its
// signature holds under it, and which blocks' tags differ from their hashes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/signed/signed_layout.h"
#include "engine/signed/signed_report.h"
#include "engine/signed/signing_keys.h"

namespace lumisign::signed_scheme {

struct TileFinding {
    int copy = -1;             // index into Findings::copies; -1: the tile carries none
    bool signatureOk = false;  // under its copy's key, when that key is trusted
};

struct Findings {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    int blockRows = 0;
    int blockCols = 0;
    TileRow tiles{0};
    // Distinct header copies, in the order first seen.
    std::vector<HeaderBytes> copies;
    std::vector<TileFinding> tileFindings;  // block row by block row
    // Per block, bit 0: its tag is not its hash under its tile's copy (the
    // first copy seen when the tile has none); bit 1: nor under the first
    // copy seen (so a tile whose copy was changed is still located to its
    // blocks when the first copy is the image's).
    std::vector<std::uint8_t> tagDiffers;
};

// The verdict, the blocks and tiles, the header's fields and the signer,
// from what the read found; trusted are the keys given. The message and
// what depends on the file (display items) are the caller's to add.
void Conclude(const Findings& findings, const std::vector<signed_keys::PublicSigningKey>& trusted,
              SignedReport* report, int* chosenCopy);

// The last rules, once the message is read and the file's display digest
// known: altered for a size, channels, display items or message that are
// not the signed ones.
void ConcludeImage(const Findings& findings, const HeaderBytes& chosen, const Digest& display,
                   SignedReport* report);

}  // namespace lumisign::signed_scheme
