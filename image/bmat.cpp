#include "image/bmat.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"

namespace {

// Negative sizes and products beyond int cannot be a matrix: they take the
// allocation-failure path instead of asking for a wrapped size.
bool SizeIsValid(int rows, int cols) {
    if (rows < 0 || cols < 0) {
        return false;
    }
    return cols == 0 || rows <= INT_MAX / cols;
}

}  // namespace

extern "C" {

int CreateBMAT(BMAT** out, int rows, int cols) {
    BMAT* mat = static_cast<BMAT*>(std::calloc(1, sizeof(BMAT)));
    *out = mat;
    if (mat == nullptr) {
        std::fprintf(lumisign::DiagStream(), "\nERROR in matrix structure allocate\n");
        return 0;
    }
    mat->rows = rows;
    mat->cols = cols;

    unsigned char** pointers = nullptr;
    unsigned char* block = nullptr;
    if (SizeIsValid(rows, cols)) {
        // calloc(0) may give null; ask for at least one so that success means non-null.
        const std::size_t count = static_cast<std::size_t>(rows);
        const std::size_t bytes = count * static_cast<std::size_t>(cols);
        pointers =
            static_cast<unsigned char**>(std::calloc(count > 0 ? count : 1, sizeof(*pointers)));
        block = static_cast<unsigned char*>(std::calloc(bytes > 0 ? bytes : 1, 1));
    }
    if (pointers == nullptr || block == nullptr) {
        std::free(pointers);
        std::free(block);
        std::fprintf(lumisign::DiagStream(), "\nError making pointers in %dx%d byte matrix\n", rows,
                     cols);
        return 0;
    }
    // With 0 rows the spare slot still holds the block, so that it stays reachable.
    pointers[0] = block;
    for (int i = 0; i < rows; ++i) {
        pointers[i] = block + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
    }
    mat->data = pointers;
    return 0;
}

int Zeros(BMAT** out, int rows, int cols) {
    CreateBMAT(out, rows, cols);
    BMAT* mat = *out;
    if (lumisign::HasData(mat) && rows > 0) {
        std::memset(mat->data[0], 0, lumisign::ByteCount(mat));
    }
    return 0;
}

int CopyBMAT(BMAT** src, BMAT** dst) {
    const BMAT* from = *src;
    BMAT* to = *dst;
    // Never past the destination's block: a smaller destination gets a prefix.
    const std::size_t from_bytes = lumisign::ByteCount(from);
    const std::size_t to_bytes = lumisign::ByteCount(to);
    const std::size_t bytes = from_bytes < to_bytes ? from_bytes : to_bytes;
    if (bytes > 0) {
        std::memmove(to->data[0], from->data[0], bytes);
    }
    return 0;
}

int DeleteBMAT(BMAT* mat) {
    if (mat == nullptr || mat->data == nullptr || mat->rows == 0 || mat->cols == 0) {
        std::fprintf(lumisign::DiagStream(), "\nERROR: invalid structure passed to delete_Matrix");
        return -1;
    }
    std::free(mat->data[0]);
    std::free(mat->data);
    std::free(mat);
    return 0;
}

}  // extern "C"
