// The first scheme: the block code of column parities in bit 0 and the message
// plane, closed by the end marker, in bit 1.
#pragma once

#include "engine/scheme.h"

namespace lumisign {

const Scheme& ColumnParityScheme();

}  // namespace lumisign
