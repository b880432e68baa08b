// Rebuilding what the altered blocks of a recoverable keyed image held, from
// the blocks whose tags hold: their references, recomputed from their
// content, and the parity they carry. Nothing else is trusted, so a forger
// cannot steer what is rebuilt; a block the code cannot rebuild is left as
// it was found.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "engine/block_code.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_scheme.h"
#include "image/band_io.h"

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

// What came of RestoreBands.
enum class BandRestore {
    kWritten,        // out has every row and is finished; rebuilt lists the blocks
    kParityUnknown,  // grey, no header copy held, and the parity does not show
                     // where it lies: nothing was written
    kUnreadable,     // a pass over bands failed (the reason in fault,
                     // bands->failure() its code); out was not finished
    kCannotWrite,    // out failed (the reason in fault)
    kOutOfMemory,    // out was not finished
};

// The restore of RestoreBlocks band by band, asking bands (the image as
// checked) for the pixels it needs: one pass gathers what the intact blocks
// say (a few bytes a block), the code rebuilds the failing blocks'
// references, and a second pass writes every band to out (made for bands'
// shape), each rebuilt block in it and alpha as it was, then finishes out
// with bands' extras. out gets the rows RestoreBlocks gives on the whole
// image: an image signed with alpha goes out as it was read.
// report is the finished check of bands (KeyedVerifyBands) of a recoverable
// image with a block that holds. When a grey image's parity lies where no
// header copy says (no copy held, report->parity_located false), it is
// looked for in the gathered bytes first (LocateGreyParity), which sets
// report->message_length and report->parity_located. The pixels of bands
// are never changed: rows with a rebuilt block go out through a copy of at
// most BandRowsFor rows. Memory: the reader's bands, that copy and the
// per-block bytes.
BandRestore RestoreBands(ImageBands* bands, const keyed::SecretKey& key, keyed::KeyedReport* report,
                         BandWriter* out, RestoreReport* rebuilt, Fault* fault);

}  // namespace lumisign::recovery
