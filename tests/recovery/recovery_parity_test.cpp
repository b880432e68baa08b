// The parity in a large image's blocks against a model that codes every block
// and every codeword one at a time: signing gathers the bands, codes them over
// every core and encodes the codewords in chunks, none of which may change a
// byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/recovery/erasure_code.h"
#include "engine/recovery/recovery_layout.h"
#include "engine/recovery/reference_coder.h"
#include "keyed/keyed_fixture.h"

namespace lumisign::recovery {
namespace {

// Signs an image, verifies it to learn its id, then works out each block's parity from the signed
// pixels alone and compares it with what the blocks carry.
TEST(RecoveryParity, EveryBlockHoldsWhatItsCodewordsGiveOneByOne) {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    const keyed::SecretKey key = keyed::test::VectorKey();
    // Wide and tall enough for several gathered stages of bands (more than
    // 6 Mi samples) and several chunks of codewords; smooth and noisy areas,
    // so that the references differ from block to block.
    cv::Mat image(1208, 2304, CV_8UC3);
    cv::randu(image, 0, 256);
    // Only the upper half is overwritten with a gradient; the noise stays below. x / 9 reaches 255
    // and y / 5 reaches 120, so neither wraps in a byte.
    for (int y = 0; y < image.rows / 2; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<std::uint8_t>(x / 9), static_cast<std::uint8_t>(y / 5), 128);
        }
    }
    cv::Mat marked(image.size(), image.type());
    EmbedReport report;
    ASSERT_EQ(KeyedEmbedPixelsInBands(image, true, marked, "parity", key, &report, true), kEmbedOk)
        << report.fault.detail();
    // The layout below needs the image id, and this report is where the test gets it.
    const keyed::KeyedReport found = keyed::KeyedVerify(marked, key);
    ASSERT_EQ(found.verdict, keyed::Verdict::kAuthentic) << found.detail;
    ASSERT_EQ(found.payload_kind, 1);

    // 151 rows by 288 columns of blocks, 43488 in all, with no strip left over at either edge.
    const long long blockRows = image.rows / 8;
    const long long blockCols = image.cols / 8;
    keyed::v2::ImageIdBytes id{};
    std::memcpy(id.data(), found.image_id.data(), id.size());
    const Layout layout(blockRows, blockCols, 3, key, id, std::string("parity").size());
    ASSERT_GT(layout.codewords(), 3 * 512);  // several chunks of codewords

    const std::size_t refBytes = layout.referenceBytes();
    std::vector<std::uint8_t> refs(static_cast<std::size_t>(layout.blocks()) * refBytes);
    // Blocks are numbered row by row: block 289 is row 1, column 1, so its core starts at pixel 8,
    // 8. The references are taken from the marked image, which works because they ignore the two
    // low bits that marking rewrites.
    for (long long b = 0; b < layout.blocks(); ++b) {
        EncodeReference(marked, 3, static_cast<int>(b / blockCols) * 8,
                        static_cast<int>(b % blockCols) * 8, refs.data() + b * refBytes);
    }
    const ErasureCode code(layout.k(), layout.m());
    const auto t = static_cast<std::size_t>(layout.symbolBytes());
    const long long dataSymbols = layout.blocks() * layout.referenceSymbols();
    // Starts as zeros, so a byte that no parity symbol lands on is expected to be zero in the
    // image too.
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(layout.blocks()) *
                                       layout.parityBytesPerBlock());
    // Room for a single codeword, data symbols first and parity after them, used again for each
    // codeword.
    std::vector<std::uint8_t> symbols(t * static_cast<std::size_t>(layout.k() + layout.m()));
    std::vector<const std::uint8_t*> data(static_cast<std::size_t>(layout.k()));
    std::vector<std::uint8_t*> parity(static_cast<std::size_t>(layout.m()));
    for (long long c = 0; c < layout.codewords(); ++c) {
        for (int i = 0; i < layout.k(); ++i) {
            std::uint8_t* symbol = symbols.data() + static_cast<std::size_t>(i) * t;
            const long long s = layout.DataSymbol(c, i);
            // Data symbols past the last reference are padding and count as zeros. They must be
            // cleared each time, as the buffer still holds the previous codeword.
            if (s < dataSymbols) {
                std::memcpy(symbol, refs.data() + static_cast<std::size_t>(s) * t, t);
            } else {
                std::memset(symbol, 0, t);
            }
            data[static_cast<std::size_t>(i)] = symbol;
        }
        for (int j = 0; j < layout.m(); ++j) {
            parity[static_cast<std::size_t>(j)] =
                symbols.data() + static_cast<std::size_t>(layout.k() + j) * t;
        }
        ASSERT_TRUE(code.Encode(t, data.data(), parity.data()));
        for (int j = 0; j < layout.m(); ++j) {
            // A codeword's parity symbol has a slot, and the slot gives the block and the byte
            // offset within that block's share. A wrong place therefore fails the comparison just
            // as a wrong value does.
            long long block = 0;
            int offset = 0;
            layout.SlotPlace(layout.ParitySlot(c, j), &block, &offset);
            std::memcpy(expected.data() + block * layout.parityBytesPerBlock() + offset,
                        parity[static_cast<std::size_t>(j)], t);
        }
    }

    long long wrong = 0;
    long long firstWrong = -1;
    for (long long b = 0; b < layout.blocks(); ++b) {
        std::uint8_t plane[keyed::v2::kRecoveryPlaneBytes];
        keyed::v2::ReadRecoveryPlane(marked, static_cast<int>(b / blockCols) * 8,
                                     static_cast<int>(b % blockCols) * 8, plane);
        // Compares the whole plane, so parityBytesPerBlock must be no less than
        // kRecoveryPlaneBytes, or the last block would read past expected.
        if (std::memcmp(plane, expected.data() + b * layout.parityBytesPerBlock(), sizeof plane) !=
            0) {
            // Keeps the first bad block and counts the rest, which gives one message instead of
            // thousands.
            firstWrong = firstWrong < 0 ? b : firstWrong;
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "first at block " << firstWrong;
}

}  // namespace
}  // namespace lumisign::recovery
