// Edits made without the key but with the format document, aimed at the
// structure it reveals: the identifier code's positions, the blocks of one
// identifier place of the older layout, their locators and identifier bytes,
// the windows the grid vote reads, a class of runs, edge rows and columns,
// whole rows, a region. Each changes fewer blocks than the bound
// docs/keyed-format.md states (a quarter; 1/14 for images signed before the
// identifier code), or is an edit beyond it that the search was made to
// undo. On images of several sizes, signed now and before the identifier
// code, with and without the recovery payload: the grid is found, exactly
// the changed blocks fail, the message is read when its blocks are intact,
// and a restore rebuilds every changed block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "keyed/keyed_fixture.h"
#include "support/pipeline_fixture.h"

namespace lumisign::keyed {
namespace {

using test::Bytes;
using test::ChangedBlocks;
using test::KeyFromSeed;
using test::Listed;

const SecretKey& Key() {
    static const SecretKey key = KeyFromSeed(91);
    return key;
}

const std::string kMessage = "Taken at the north gate, 06:12.";

// The image, its grid and what a structured edit may look at: everything
// the document says is public.
struct Target {
    cv::Mat image;
    v2::BitPlaces bits;
    int blockRows = 0;
    int blockCols = 0;

    // Attacks within the bound stop at it: a block is changed only while
    // fewer than 1/share of the blocks are.
    bool bounded = true;
    int share = 4;
    std::vector<std::uint8_t> touched;
    bool Touch(int i, int j) {
        touched.resize(static_cast<std::size_t>(Blocks()), 0);
        std::uint8_t& t = touched[static_cast<std::size_t>(i * blockCols + j)];
        if (t == 0) {
            std::size_t count = 0;
            for (const std::uint8_t c : touched) {
                count += c;
            }
            if (bounded && (count + 1) * static_cast<std::size_t>(share) >= touched.size()) {
                return false;
            }
            t = 1;
        }
        return true;
    }

    std::uint8_t Byte(int i, int j, int r) const {
        std::uint8_t bytes[v2::kStreamBytes];
        v2::ReadStream(image, bits, 8 * i, 8 * j, bytes);
        return bytes[r];
    }
    void SetByte(int i, int j, int r, std::uint8_t value) {
        if (!Touch(i, j)) {
            return;
        }
        std::uint8_t bytes[v2::kStreamBytes];
        v2::ReadStream(image, bits, 8 * i, 8 * j, bytes);
        bytes[r] = value;
        v2::WriteStream(image, bits, 8 * i, 8 * j, bytes);
    }
    void Paint(int i, int j) {
        if (Touch(i, j)) {
            image(cv::Rect(8 * j, 8 * i, 8, 8)).setTo(cv::Scalar::all(200));
        }
    }
    int Place(int i, int j) const { return (i + 5 * j) % 16; }
    int Blocks() const { return blockRows * blockCols; }
    // The blocks of identifier place p, in raster order.
    std::vector<std::pair<int, int>> PlaceBlocks(int p) const {
        return BlocksWhere([&](int i, int j) { return Place(i, j) == p; });
    }
    // The blocks that carry symbol p of the identifier code, (i + 7j) mod 255.
    std::vector<std::pair<int, int>> PositionBlocks(int p) const {
        return BlocksWhere([&](int i, int j) { return (i + 7 * j) % 255 == p; });
    }
    std::vector<std::pair<int, int>> BlocksWhere(const std::function<bool(int, int)>& in) const {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < blockRows; ++i) {
            for (int j = 0; j < blockCols; ++j) {
                if (in(i, j)) {
                    out.emplace_back(i, j);
                }
            }
        }
        return out;
    }
};

// Rewrites the identifier byte of count blocks of place p with value:
// every other block in raster order first, so that the rewritten ones lie in
// every half of the image.
void RewriteIds(Target* t, int p, std::size_t count, std::uint8_t value) {
    const auto blocks = t->PlaceBlocks(p);
    for (std::size_t n = 0; n < count && n < blocks.size(); ++n) {
        const std::size_t half = (blocks.size() + 1) / 2;
        const std::size_t at = n < half ? 2 * n : 2 * (n - half) + 1;
        t->SetByte(blocks[at].first, blocks[at].second, 2, value);
    }
}

// A byte other than the signed one and other than avoid.
std::uint8_t Other(std::uint8_t signedByte, int offset) {
    return static_cast<std::uint8_t>(signedByte + offset);
}

struct Attack {
    const char* name;
    std::function<void(Target*)> edit;
    bool withinBound;  // false: beyond the bound, but undone by the search
};

const Attack kAttacks[] = {
    {"LocatorsOfOnePlace",
     [](Target* t) {
         for (const auto& [i, j] : t->PlaceBlocks(3)) {
             t->SetByte(i, j, 1, static_cast<std::uint8_t>(t->Byte(i, j, 1) ^ 1));
         }
     },
     true},
    {"IdentifierBytesOfOnePlace",
     [](Target* t) {
         const auto first = t->PlaceBlocks(5).front();
         RewriteIds(t, 5, t->PlaceBlocks(5).size(),
                    Other(t->Byte(first.first, first.second, 2), 7));
     },
     true},
    {"LocatorsAndIdentifierBytesOfOnePlace",
     [](Target* t) {
         for (const auto& [i, j] : t->PlaceBlocks(9)) {
             t->SetByte(i, j, 0, static_cast<std::uint8_t>(t->Byte(i, j, 0) ^ 0x80));
             t->SetByte(i, j, 2, 0x42);
         }
     },
     true},
    // One place's top byte wrong, and with what the bound leaves, two other
    // bytes at a second place, each just short of the signed one.
    {"OnePlaceOverHalfAnotherSplit",
     [](Target* t) {
         const auto a = t->PlaceBlocks(2);
         const auto b = t->PlaceBlocks(11);
         const std::uint8_t signedA = t->Byte(a[0].first, a[0].second, 2);
         const std::uint8_t signedB = t->Byte(b[0].first, b[0].second, 2);
         RewriteIds(t, 2, a.size() / 2 + 1, Other(signedA, 1));
         for (std::size_t n = 0; n < b.size(); ++n) {
             t->SetByte(b[n].first, b[n].second, 2,
                        n % 2 == 0 ? Other(signedB, 3) : Other(signedB, 4));
         }
     },
     true},
    {"TwoPlacesOverHalf",
     [](Target* t) {
         for (const int p : {4, 13}) {
             const auto blocks = t->PlaceBlocks(p);
             RewriteIds(t, p, blocks.size() / 2 + 1,
                        Other(t->Byte(blocks[0].first, blocks[0].second, 2), 9));
         }
     },
     true},
    // The same, leading in every half, with three decoy votes at every other
    // place, which take the identifiers of a second pasted image and of the
    // halves away from the signed one: only the contested places undo it.
    {"TwoPlacesOverHalfWithDecoys",
     [](Target* t) {
         for (int p = 0; p < 16; ++p) {
             const auto blocks = t->PlaceBlocks(p);
             const std::uint8_t signedByte = t->Byte(blocks[0].first, blocks[0].second, 2);
             if (p == 4 || p == 13) {
                 // Every other block, and one more in each quarter of the
                 // image: the rewritten byte leads in every half as well.
                 bool quarter[4] = {false, false, false, false};
                 for (std::size_t n = 0; n < blocks.size(); ++n) {
                     const auto [i, j] = blocks[n];
                     const int q =
                         (2 * i >= t->blockRows ? 2 : 0) + (2 * j >= t->blockCols ? 1 : 0);
                     if (n % 2 == 0 || !quarter[q]) {
                         quarter[q] |= n % 2 == 1;
                         t->SetByte(i, j, 2, Other(signedByte, 9));
                     }
                 }
             } else {
                 RewriteIds(t, p, 3, Other(signedByte, 100));
             }
         }
     },
     true},
    // The identifier code's positions, i + 7j mod 255, each rewritten whole
    // (a wrong symbol), as many as fit.
    {"CodePositionsRewrittenWhole",
     [](Target* t) {
         for (int p = 0; p < 255; ++p) {
             for (const auto& [i, j] : t->PositionBlocks(p)) {
                 t->SetByte(i, j, 2, static_cast<std::uint8_t>(t->Byte(i, j, 2) ^ 0x3c));
             }
         }
     },
     true},
    // Just over half of each position's blocks, over in every half of the
    // image as well (every other block, and one more in each quarter): a
    // plain majority would take each as wrong, and some 125 of them, about a
    // quarter of a large image, would defeat the code.
    {"CodePositionsJustOverHalf",
     [](Target* t) {
         for (int p = 0; p < 255; ++p) {
             const auto blocks = t->PositionBlocks(p);
             bool quarter[4] = {false, false, false, false};
             for (std::size_t n = 0; n < blocks.size(); ++n) {
                 const auto [i, j] = blocks[n];
                 const int q = (2 * i >= t->blockRows ? 2 : 0) + (2 * j >= t->blockCols ? 1 : 0);
                 if (n % 2 == 0 || !quarter[q]) {
                     quarter[q] |= n % 2 == 1;
                     t->SetByte(i, j, 2, 0x99);
                 }
             }
         }
     },
     true},
    // Beyond the bound: half the blocks of five places, about 16 %.
    {"HalfOfFivePlaces",
     [](Target* t) {
         for (const int p : {0, 1, 6, 7, 12}) {
             const auto blocks = t->PlaceBlocks(p);
             RewriteIds(t, p, blocks.size() / 2 + 1,
                        Other(t->Byte(blocks[0].first, blocks[0].second, 2), 5));
         }
     },
     false},
    // The lattice of windows the grid vote samples on the own grid.
    {"WindowsTheGridVoteReads",
     [](Target* t) {
         const double windows = static_cast<double>(t->Blocks());
         const int stride = std::max(1, static_cast<int>(std::ceil(std::sqrt(windows / 4096))));
         for (int i = 0; i < t->blockRows; i += stride) {
             for (int j = 0; j < t->blockCols; j += stride) {
                 t->SetByte(i, j, 0, static_cast<std::uint8_t>(t->Byte(i, j, 0) + 1));
             }
         }
     },
     true},
    // Every run of one part class (t + 5i) mod 6 = 0 at run shift 3 or 2, in
    // as many rows from the top as stay under the bound: the carriers of one
    // part are among them.
    {"PayloadOfOneRunClass",
     [](Target* t) {
         const int shift = v2::RunShift(t->blockRows, t->blockCols);
         for (int i = 0; i < t->blockRows; ++i) {
             for (int run = 0; (run << shift) < t->blockCols; ++run) {
                 if ((run + 5 * i) % 6 != 0) {
                     continue;
                 }
                 for (int j = run << shift; j < std::min(t->blockCols, (run + 1) << shift); ++j) {
                     t->SetByte(i, j, 4, static_cast<std::uint8_t>(t->Byte(i, j, 4) ^ 0xa5));
                 }
             }
         }
     },
     true},
    {"EdgeRowsAndColumns",
     [](Target* t) {
         for (int j = 0; j < t->blockCols; ++j) {
             t->Paint(0, j);
             t->Paint(t->blockRows - 1, j);
         }
         for (int i = 1; i + 1 < t->blockRows; ++i) {
             t->Paint(i, 0);
             t->Paint(i, t->blockCols - 1);
         }
     },
     true},
    {"EveryFifteenthRow",
     [](Target* t) {
         for (int i = std::min(7, t->blockRows / 2); i < t->blockRows; i += 15) {
             for (int j = 0; j < t->blockCols; ++j) {
                 t->Paint(i, j);
             }
         }
     },
     true},
    {"ARegion",
     [](Target* t) {
         const int side = static_cast<int>(std::sqrt(t->Blocks() / 15.0));
         for (int i = 0; i < side; ++i) {
             for (int j = 0; j < side; ++j) {
                 t->Paint(t->blockRows / 3 + i, t->blockCols / 3 + j);
             }
         }
     },
     true},
};

struct Picture {
    const char* name;
    int rows;
    int cols;
    int channels;
    bool recover;
    bool open;  // signed before the identifier code
};

const Picture kPictures[] = {
    {"Colour1024x768", 768, 1024, 3, false, false},
    {"Colour2560x2560", 2560, 2560, 3, false, false},
    {"Grey600x400", 400, 600, 1, false, false},
    {"Colour128x136", 136, 128, 3, false, false},
    {"Grey80x48", 48, 80, 1, false, false},
    {"RecoverableColour512x384", 384, 512, 3, true, false},
    {"RecoverableGrey480x320", 320, 480, 1, true, false},
    {"OpenColour1024x768", 768, 1024, 3, false, true},
    {"OpenGrey600x400", 400, 600, 1, false, true},
    {"OpenRecoverableColour512x384", 384, 512, 3, true, true},
};

class StructuredAttack : public ::testing::TestWithParam<std::tuple<Attack, Picture>> {};

TEST_P(StructuredAttack, LeavesTheGridFoundAndEveryChangedBlockReported) {
    const Attack& attack = std::get<0>(GetParam());
    const Picture& picture = std::get<1>(GetParam());
    cv::Mat image = lumisign::test::TexturedImage(picture.rows, picture.cols, picture.channels, 7);
    ImageId id{};
    for (std::size_t n = 0; n < id.size(); ++n) {
        id[n] = static_cast<std::uint8_t>(0x31 * n + 5);
    }
    {
        const std::unique_ptr<ImageBands> bands = WholeBands(image);
        EmbedReport report;
        ASSERT_EQ(SignImageBands(bands.get(), nullptr, kMessage, Key(), "the picture",
                                 picture.recover, &report, &id),
                  kEmbedOk)
            << report.fault.detail();
    }
    const cv::Mat signedImage =
        picture.open ? test::WithOpenIdentifier(image, Key()) : image.clone();
    const int share = picture.open ? 14 : 4;
    Target target;
    target.image = signedImage.clone();
    target.bits = v2::BitPlacesFor(picture.channels);
    target.blockRows = picture.rows / 8;
    target.blockCols = picture.cols / 8;
    target.bounded = attack.withinBound;
    target.share = share;
    attack.edit(&target);
    const std::vector<std::uint8_t> changed = ChangedBlocks(signedImage, target.image);
    std::size_t count = 0;
    for (const std::uint8_t c : changed) {
        count += c;
    }
    ASSERT_GT(count, 0u);
    if (attack.withinBound) {
        ASSERT_LT(count * static_cast<std::size_t>(share), changed.size())
            << "the attack is not under the bound";
    }

    const KeyedReport report = KeyedVerify(target.image, Key());
    ASSERT_EQ(report.verdict, Verdict::kAltered) << report.detail;
    ASSERT_EQ(report.version, 2);
    EXPECT_EQ(report.grid_y, 0);
    EXPECT_EQ(report.grid_x, 0);
    EXPECT_EQ(report.first_block_row, 0);
    EXPECT_EQ(report.first_block_col, 0);
    std::vector<std::uint8_t> failing(report.failed.size());
    for (std::size_t n = 0; n < failing.size(); ++n) {
        failing[n] = report.failed[n] == 1;
    }
    EXPECT_EQ(failing, changed) << "failing: " << Listed(failing, target.blockCols)
                                << "\nchanged: " << Listed(changed, target.blockCols);

    // The message blocks, from the signed layout.
    v2::ImageIdBytes idBytes{};
    std::copy(id.begin(), id.end(), idBytes.begin());
    const v2::Places places(Key(), idBytes);
    const auto messageBlocks =
        places.MessageBlocks(v2::RunShift(target.blockRows, target.blockCols), target.blockRows,
                             target.blockCols, v2::MessageBlockCount(kMessage.size()));
    bool messageIntact = true;
    for (const auto& block : messageBlocks) {
        messageIntact &=
            changed[static_cast<std::size_t>(block.row * target.blockCols + block.col)] == 0;
    }
    if (messageIntact && report.detail.rfind("no header copy holds", 0) != 0) {
        EXPECT_TRUE(report.message_authentic);
        EXPECT_EQ(std::string(report.message.begin(), report.message.end()), kMessage);
    }

    if (picture.recover) {
        cv::Mat restored(target.image.size(), target.image.type());
        KeyedReport keyedReport;
        DetectReport detectReport;
        KeyedRestorePixels(target.image, true, Key(), restored, &keyedReport, &detectReport);
        // With every carrier of a part gone (a class of runs, a sixth of the
        // blocks) a grey image's parity is found from the filler: no exception.
        ASSERT_EQ(detectReport.restore, RestoreState::kWritten) << detectReport.fault.detail();
        EXPECT_EQ(detectReport.restored.size(), count);
        EXPECT_TRUE(detectReport.unrestorable.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(WithoutTheKey, StructuredAttack,
                         ::testing::Combine(::testing::ValuesIn(kAttacks),
                                            ::testing::ValuesIn(kPictures)),
                         [](const ::testing::TestParamInfo<std::tuple<Attack, Picture>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace lumisign::keyed
