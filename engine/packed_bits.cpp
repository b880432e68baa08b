#include "engine/packed_bits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/huge_pages.h"

namespace lumisign {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

PackedBits::PackedBits(std::size_t count) {
    const std::size_t bytes = (count / 64 + 2) * sizeof(std::uint64_t);
    void* memory = nullptr;
    // A large plane (3 MB at 24 megapixels) starts on a huge-page boundary, so
    // that all of it can sit on huge pages.
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : alignof(std::uint64_t);
    if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), bytes) != 0) {
        throw std::bad_alloc();
    }
    AdviseHugePages(memory, bytes);
    std::memset(memory, 0, bytes);
    words_.reset(static_cast<std::uint64_t*>(memory));
}

void PackedBits::Free::operator()(std::uint64_t* words) const {
    std::free(words);
}

}  // namespace lumisign
