/*
 * Checks how the band driver divides an image into bands of rows, without marking any pixels.
 * RecordingScheme takes the place of a real scheme: EmbedBands and VerifyBands call it, and it
 * notes each band's first row and height in a list guarded by a mutex. Once the driver has
 * returned, the tests sort that list and walk it with ExpectRowsCovered. The verify test also
 * derives from it the altered blocks it expects.
 */
#include "engine/band_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image/holders.h"
#include "image/ipl_mat.h"

namespace lumisign {
namespace {

struct Band {
    int firstRow;
    int rows;
    // The first row alone is enough to order bands, since two bands starting on the same row are
    // an error that ExpectRowsCovered reports.
    bool operator<(const Band& other) const { return firstRow < other.firstRow; }
};

// Records the bands it is given (from either thread) and reports block (0, 0)
// of every band with a full block row as altered.
class RecordingScheme final : public Scheme {
  public:
    explicit RecordingScheme(int cols) : cols_(cols) {}

    long long Capacity(long long pixels) const override { return pixels; }
    // Turns the pixel index back into a row: with 1000 columns, pixel 8000 is row 8. The remainder
    // check demands that a band starts at column 0.
    void EmbedBand(BMAT* band, std::size_t firstPixel, const char*, int) const override {
        EXPECT_EQ(band->cols, cols_);
        EXPECT_EQ(firstPixel % static_cast<std::size_t>(cols_), 0u);
        Record(static_cast<int>(firstPixel / static_cast<std::size_t>(cols_)), band->rows);
    }
    void VerifyBand(BMAT* band, int firstRow, std::vector<BlockPos>* altered) const override {
        Record(firstRow, band->rows);
        if (band->rows >= kBlockSize && band->cols >= kBlockSize) {
            altered->push_back(BlockPos{firstRow / kBlockSize, 0});
        }
    }
    // VerifyBand changes no pixel of its own, so finding is the same call.
    void FindAlteredBand(const BMAT* band, int firstRow,
                         std::vector<BlockPos>* altered) const override {
        // VerifyBand takes a non-const band, hence the local copy.
        BMAT same = *band;
        VerifyBand(&same, firstRow, altered);
    }
    void PaintBlock(BMAT*, BlockPos) const override {}
    bool ReadMessage(const BMAT*, std::string*) const override { return false; }

    std::vector<Band> Sorted() const {
        // Read without the lock, so call this only after the driver has returned.
        std::vector<Band> bands = bands_;
        std::sort(bands.begin(), bands.end());
        return bands;
    }

  private:
    void Record(int firstRow, int rows) const {
        // Both threads may append at the same moment.
        std::lock_guard<std::mutex> lock(mutex_);
        bands_.push_back(Band{firstRow, rows});
    }
    int cols_;
    // Mutable because the Scheme methods that record are const.
    mutable std::mutex mutex_;
    mutable std::vector<Band> bands_;
};

// Every row exactly once, in bands of whole block rows but the last.
void ExpectRowsCovered(const std::vector<Band>& bands, int rows) {
    // Holds the row where the next band must start: bands {0, 16} and {16, 5} take it to 16 and
    // then 21. As each start must also be a multiple of kBlockSize, only the last band can have a
    // partial block row.
    int next = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].firstRow, next) << "band " << i << " leaves a gap or overlaps";
        EXPECT_EQ(bands[i].firstRow % kBlockSize, 0) << "band " << i;
        next = bands[i].firstRow + bands[i].rows;
    }
    EXPECT_EQ(next, rows) << "rows below the last band";
}

struct Shape {
    const char* name;
    int rows;
    int cols;
    int channels;
};

const Shape kShapes[] = {
    {"grey, fewer rows than a block", 5, 12, 1},
    {"grey, rows beyond the last block", 21, 16, 1},
    {"grey, two threads", 1203, 1000, 1},
    {"colour, rows beyond the last block", 21, 16, 3},
    {"colour, many bands on two threads", 1203, 1000, 3},
};

TEST(BandDriver, EmbedCoversEveryRowOnce) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        // The pixel value is arbitrary, since RecordingScheme does not look at pixels.
        ImageHolder image(
            MatToIpl(cv::Mat(s.rows, s.cols, CV_8UC(s.channels), cv::Scalar::all(9))));
        RecordingScheme scheme(s.cols);
        EmbedBands(image.get(), scheme, "", 0);
        ExpectRowsCovered(scheme.Sorted(), s.rows);
    }
}

TEST(BandDriver, VerifyCoversEveryRowOnceAndListsBlocksInRasterOrder) {
    for (const Shape& s : kShapes) {
        for (bool map : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (map ? ", with map" : ", without map"));
            ImageHolder image(
                MatToIpl(cv::Mat(s.rows, s.cols, CV_8UC(s.channels), cv::Scalar::all(9))));
            RecordingScheme scheme(s.cols);
            VerifiedPlane verified;
            ASSERT_EQ(VerifyBands(image.get(), scheme, map, &verified), 0);
            const std::vector<Band> bands = scheme.Sorted();
            ExpectRowsCovered(bands, s.rows);
            // Built from the sorted bands, one block for each band that has a full block row. The
            // comparison therefore fails if blocks are listed in the order in which threads
            // finished.
            std::vector<BlockPos> expected;
            for (const Band& band : bands) {
                if (band.rows >= kBlockSize) {
                    expected.push_back(BlockPos{band.firstRow / kBlockSize, 0});
                }
            }
            EXPECT_EQ(verified.altered, expected);
            // Stops here on null, because the next checks read through the pointer.
            ASSERT_NE(verified.plane, nullptr);
            EXPECT_EQ(verified.plane->rows, s.rows);
            EXPECT_EQ(verified.plane->cols, s.cols);
        }
    }
}

}  // namespace
}  // namespace lumisign
