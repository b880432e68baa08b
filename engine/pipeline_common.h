// Steps that the embedding and detection pipelines share.
#pragma once

#include "engine/holders.h"

namespace lumisign {

// The input must open for reading before anything else happens.
bool CanOpenForReading(const char* path);

// Loads the image as stored; on failure returns the pipeline's result code.
int LoadInput(const char* path, ImageHolder* image);

}  // namespace lumisign
