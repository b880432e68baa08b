// Steps that the embedding and detection pipelines share.
#pragma once

#include "engine/holders.h"

namespace lumisign {

// The input must open for reading before anything else happens.
bool CanOpenForReading(const char* path);

// Loads the image as stored; on failure returns the pipeline's result code.
int LoadInput(const char* path, ImageHolder* image);

// The working matrix: grey values, or the luma plane with its YCrCb copy kept
// in ycrcb for the merge. 0, kBadChannels, or kImageTooLarge when it cannot be made.
int MakeWorkingMatrix(IplImage* image, MatrixHolder* working, ImageHolder* ycrcb);

// The image that a working matrix stands for: grey, or merged back into colour.
void RebuildImage(MatrixHolder* working, ImageHolder* ycrcb, bool colour, ImageHolder* out);

}  // namespace lumisign
