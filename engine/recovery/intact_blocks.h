// What the blocks whose tags hold say, the only thing restoring trusts:
// each one's reference, recomputed from its core, and the parity bytes it
// carries (colour: its recovery plane; grey: its payload, pad taken off,
// which is parity in a filler block).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::recovery {

struct IntactBlocks {
    // Per signed block, in raster order: 1 where its tag holds.
    std::vector<std::uint8_t> known;
    std::vector<std::uint8_t> refs;    // referenceBytes a block, zero where unknown
    std::vector<std::uint8_t> parity;  // parityBytes a block, zero where unknown
};

// colours: the image as checked (1 or 3 channels), which report describes;
// the signed grid has signedCols columns and blocks blocks. Reads on every
// core. Throws std::bad_alloc when memory runs out.
IntactBlocks ReadIntactBlocks(const cv::Mat& colours, const keyed::SecretKey& key,
                              const keyed::KeyedReport& report, long long signedCols,
                              long long blocks);

}  // namespace lumisign::recovery
