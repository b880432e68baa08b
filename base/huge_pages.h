// Advice that a large buffer be backed by huge pages where the system offers
// them (transparent huge pages in "madvise" mode): faulting hundreds of
// megabytes in 4 KB pages costs more than filling them, above all in a
// virtual machine. Only the 2 MB-aligned inside of the buffer is advised; the
// call is harmless anywhere and does nothing for small buffers.
#pragma once

#include <cstddef>

namespace lumisign {

void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace lumisign
