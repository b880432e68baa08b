#include "engine/packed_bits.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace lumisign {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

PackedBits::PackedBits(std::size_t count) {
    const std::size_t bytes = (count / 64 + 2) * sizeof(std::uint64_t);
    void* memory = nullptr;
    if (bytes >= kHugePage) {
        // A large plane (3 MB at 24 megapixels) on huge pages where the system
        // offers them: faulting it in 4 KB at a time costs more than filling it.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&memory, kHugePage, rounded) != 0) {
            throw std::bad_alloc();
        }
#if defined(MADV_HUGEPAGE)
        static_cast<void>(madvise(memory, rounded, MADV_HUGEPAGE));
#endif
    } else {
        memory = std::malloc(bytes);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
    }
    std::memset(memory, 0, bytes);
    words_.reset(static_cast<std::uint64_t*>(memory));
}

void PackedBits::Free::operator()(std::uint64_t* words) const {
    std::free(words);
}

}  // namespace lumisign
