// Where a grey recoverable image keeps its parity when no header copy says.
// A grey image's parity fills the plain blocks after its message, and only a
// header gives the message's length; an edit of one part's runs can take
// every header copy away while the blocks themselves still hold. The parity
// then says itself where it lies: under the right length, the bytes the
// intact filler carries agree with the references of the intact blocks, as a
// codeword's parity must; under any other length they are bytes of other
// codewords and agree by chance, 1 in 256 a byte.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/recovery/intact_blocks.h"

namespace lumisign::recovery {

// grey: the image as checked (one channel), which report describes: a grey
// image of payload kind 1 whose blocks were checked without a header. Finds
// the message length (to a whole block: the length of a message that fills
// its last block) under which eight intact parity bytes agree beyond those
// any unknown reference could explain; on success sets
// report->message_length and report->parity_located. False when no length
// agrees (too little of the image holds), and when memory ran out.
bool LocateGreyParity(const cv::Mat& grey, const keyed::SecretKey& key, keyed::KeyedReport* report);

// The same search over what the intact blocks of such an image say
// (IntactReader, read as one channel), for a restore that gathered them
// band by band: the pixels are not needed again.
bool LocateGreyParity(const IntactBlocks& intact, const keyed::SecretKey& key,
                      keyed::KeyedReport* report);

}  // namespace lumisign::recovery
