// The recovery payload's code at work: the parity of every block from every
// block's reference at embedding, and at checking the references of altered
// blocks rebuilt from the blocks whose tags hold.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/recovery/recovery_layout.h"

namespace lumisign::recovery {

// refs holds layout.blocks() references of layout.referenceBytes() each, in
// signed raster order; parity gets layout.parityBytesPerBlock() bytes for
// every block (zero for a block that holds none). False when memory ran out.
bool EncodeParity(const Layout& layout, const std::vector<std::uint8_t>& refs,
                  std::vector<std::uint8_t>* parity);

// known[n]: block n's tag holds, so its reference (recomputed from its
// content into refs) and its parity bytes (read into parity) are trusted.
// Every reference of a block not known that can be rebuilt is written into
// refs, and rebuilt[n] set; the others are left as they were.
bool RebuildReferences(const Layout& layout, std::vector<std::uint8_t>* refs,
                       const std::vector<std::uint8_t>& parity, const std::vector<bool>& known,
                       std::vector<bool>* rebuilt);

}  // namespace lumisign::recovery
