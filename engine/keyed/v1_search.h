// Finding a version 1 header: the three copies at fixed places in the
// stream, their majority, one mended bit, and the grids of an image whose top
// or left was cut off.
#pragma once

#include <cstdint>

#include "engine/keyed/key_file.h"
#include "engine/keyed/stream_plane.h"
#include "engine/keyed/v1_format.h"

namespace lumisign::keyed::v1 {

// A valid header and where it was found. Two valid copies that differ can only
// come from two signed images put together.
struct Found {
    bool ok = false;
    std::uint8_t header[kHeaderBytes]{};
    std::uint8_t otherHeader[kHeaderBytes]{};
    bool copiesDisagree = false;
    // Only the last copy held: the top or left of the image may be gone.
    bool fromLast = false;
    int gridY = 0;
    int gridX = 0;
};

// The header of the image whose stream plane this is.
Found FindHeader(const StreamPlane& plane, const SecretKey& key);

}  // namespace lumisign::keyed::v1
