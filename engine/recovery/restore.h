// Rebuilding what the altered blocks of a recoverable keyed image held, from
// the blocks whose tags hold: their references, recomputed from their
// content, and the parity they carry. Nothing else is trusted, so a forger
// cannot steer what is rebuilt; a block the code cannot rebuild is left as
// it was found.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/block_code.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::recovery {

struct RestoreReport {
    // The failing blocks, in the report's order and signed coordinates:
    // those rebuilt, and those beyond the code's limit.
    std::vector<BlockPos> restored;
    std::vector<BlockPos> unrestorable;
};

// Whether a check's report can be restored from: version 2, payload kind 1.
bool Recoverable(const keyed::KeyedReport& report);

// colours: the image as checked, its colour samples (1 or 3 channels, no
// alpha), which report describes. Every failing block that can be rebuilt
// is written into colours (its area: core and, at the signed image's edge,
// the strip, which repeats the core's last row or column); every other
// pixel is left as it was. An image signed with alpha has every failing block
// unrestorable: the payload holds no alpha. False when memory ran out
// (nothing written).
bool RestoreBlocks(cv::Mat& colours, const keyed::SecretKey& key, const keyed::KeyedReport& report,
                   RestoreReport* out);

}  // namespace lumisign::recovery
