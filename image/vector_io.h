// Vectored reads and writes over a run of parts that lie one after another in
// the file, resuming after short transfers.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace lumisign {

// Calls call(parts, n) (a readv/writev-like call that moves its own offset)
// until every part is moved, at most 512 parts a call (well below IOV_MAX);
// the parts are used up as they are moved. False with errno set on failure,
// EIO when the file ends first.
template <typename Call>
bool TransferAll(iovec* parts, std::size_t count, Call call) {
    constexpr std::size_t kPartsPerCall = 512;
    std::size_t first = 0;
    while (first < count) {
        const int n = static_cast<int>(std::min(count - first, kPartsPerCall));
        const ssize_t moved = call(parts + first, n);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            if (moved == 0) {
                errno = EIO;
            }
            return false;
        }
        std::size_t left = static_cast<std::size_t>(moved);
        while (first < count && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (left > 0) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace lumisign
