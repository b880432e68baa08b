// The byte matrix: one 8-bit plane, rows x cols bytes in one contiguous block.
// CreateBMAT, Zeros, CopyBMAT and DeleteBMAT are declared in lumisign.h.
#pragma once

#include <cstddef>

#include "lumisign.h"

namespace lumisign {

// True when the matrix exists and has its rows (a failed CreateBMAT leaves data null).
inline bool HasData(const BMAT* mat) {
    return mat != nullptr && mat->data != nullptr;
}

// rows x cols, or 0 for a matrix without data.
inline std::size_t ByteCount(const BMAT* mat) {
    if (!HasData(mat) || mat->rows <= 0 || mat->cols <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(mat->rows) * static_cast<std::size_t>(mat->cols);
}

}  // namespace lumisign
