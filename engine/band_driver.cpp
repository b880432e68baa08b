#include "engine/band_driver.h"

#include <cstddef>
#include <cstring>
#include <functional>

#include "base/result_codes.h"
#include "base/row_splitter.h"
#include "image/luma_bands.h"

namespace lumisign {

namespace {

// Whole block rows per range; the last range also takes the rows below the
// last full block row, which carry message bits but no block.
void ForEachPlaneRange(BMAT* mat, const std::function<void(BMAT* band, int firstRow)>& work) {
    const int blockRows = mat->rows / kBlockSize;
    SplitRows(blockRows, 1LL * mat->rows * mat->cols, [&](int begin, int end) {
        const int first = begin * kBlockSize;
        const int last = end == blockRows ? mat->rows : end * kBlockSize;
        BMAT band{last - first, mat->cols, mat->data + first};
        work(&band, first);
    });
}

void VerifyPlane(BMAT* mat, const Scheme& scheme, std::vector<BlockPos>* altered) {
    // Each range lists its own blocks; the top range's come first, as in one pass.
    std::vector<BlockPos> lower;
    ForEachPlaneRange(mat, [&](BMAT* band, int firstRow) {
        scheme.VerifyBand(band, firstRow, firstRow == 0 ? altered : &lower);
    });
    altered->insert(altered->end(), lower.begin(), lower.end());
}

// Points the rows of every block row that holds one of the blocks (raster
// order) at copies of them, and paints the blocks there.
void PaintInCopies(BMAT* plane, const Scheme& scheme, const std::vector<BlockPos>& blocks,
                   std::vector<unsigned char>* copies) {
    const auto startsRow = [&](std::size_t i) {
        return i == 0 || blocks[i].row != blocks[i - 1].row;
    };
    std::size_t blockRows = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blockRows += startsRow(i) ? 1 : 0;
    }
    const std::size_t cols = static_cast<std::size_t>(plane->cols);
    copies->resize(blockRows * kBlockSize * cols);
    unsigned char* next = copies->data();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (startsRow(i)) {
            for (int r = blocks[i].row * kBlockSize; r < (blocks[i].row + 1) * kBlockSize; ++r) {
                std::memcpy(next, plane->data[r], cols);
                plane->data[r] = next;
                next += cols;
            }
        }
        scheme.PaintBlock(plane, blocks[i]);
    }
}

}  // namespace

void EmbedBands(IplImage* image, const Scheme& scheme, const char* bits, int bitCount) {
    const std::size_t cols = static_cast<std::size_t>(image->width);
    const auto embed = [&](BMAT* band, int firstRow) {
        scheme.EmbedBand(band, static_cast<std::size_t>(firstRow) * cols, bits, bitCount);
    };
    if (image->nChannels == 1) {
        RowView working;
        working.Reset(image);
        ForEachPlaneRange(working.mat(), embed);
    } else {
        // Converting back to colours rounds and clips: every pixel is corrected
        // to convert back to exactly the luma that carries the watermark.
        ForEachLumaBand(image, MergeBack::Corrected, embed);
    }
}

int VerifyBands(IplImage* image, const Scheme& scheme, bool map, VerifiedPlane* verified) {
    if (image->nChannels == 1) {
        verified->view.Reset(image);
        verified->plane = verified->view.mat();
        VerifyPlane(verified->plane, scheme, &verified->altered);
    } else if (!map) {
        // Each band is verified while its luma is fresh in the cache; the
        // lists, kept per band, join in raster order.
        std::vector<std::vector<BlockPos>> found(image->height / kBlockSize + 1);
        LumaOverRows(image, &verified->view, [&](BMAT* band, int firstRow) {
            scheme.VerifyBand(band, firstRow, &found[firstRow / kBlockSize]);
        });
        verified->plane = verified->view.mat();
        for (const std::vector<BlockPos>& blocks : found) {
            verified->altered.insert(verified->altered.end(), blocks.begin(), blocks.end());
        }
    } else {
        CreateBMAT(verified->luma.slot(), image->height, image->width);
        if (!verified->luma.usable()) {
            return kImageTooLarge;
        }
        verified->plane = verified->luma.get();
        ExtractLuma(image, verified->plane);
        VerifyPlane(verified->plane, scheme, &verified->altered);
        MergeLuma(image, verified->plane);
    }
    return 0;
}

void VerifyGreyKept(IplImage* image, const Scheme& scheme, VerifiedPlane* verified) {
    verified->view.Reset(image);
    verified->plane = verified->view.mat();
    std::vector<BlockPos> lower;
    ForEachPlaneRange(verified->plane, [&](BMAT* band, int firstRow) {
        scheme.FindAlteredBand(band, firstRow, firstRow == 0 ? &verified->altered : &lower);
    });
    verified->altered.insert(verified->altered.end(), lower.begin(), lower.end());
    PaintInCopies(verified->plane, scheme, verified->altered, &verified->copies);
}

}  // namespace lumisign
