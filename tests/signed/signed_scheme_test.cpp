// Signatures in the pixels: every size signs and checks authentic with its
// message, only the carrier bits change, and an attack table made without
// the secret key meets the verdict and the located blocks it must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/signed/signed_checking.h"
#include "engine/signed/signed_layout.h"
#include "engine/signed/signed_marking.h"
#include "engine/signed/signing_keys.h"
#include "image/band_io.h"

namespace lumisign::signed_scheme {
namespace {

using signed_keys::PublicSigningKey;
using signed_keys::SecretSigningKey;

struct Signer {
    PublicSigningKey pub;
    SecretSigningKey secret;
};

const Signer& SignerNamed(const std::string& name) {
    static std::vector<std::unique_ptr<std::pair<std::string, Signer>>> made;
    for (const auto& entry : made) {
        if (entry->first == name) {
            return entry->second;
        }
    }
    auto entry = std::make_unique<std::pair<std::string, Signer>>();
    entry->first = name;
    EXPECT_EQ(signed_keys::GenerateSigningKeyPair(name, &entry->second.pub, &entry->second.secret),
              signed_keys::SigningKeyStatus::kOk);
    made.push_back(std::move(entry));
    return made.back()->second;
}

// Samples that vary from pixel to pixel and from seed to seed; channels
// 1, 2 (grey, alpha), 3 or 4, as stored.
cv::Mat Picture(int rows, int cols, int channels, unsigned seed) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Bands of the image as a file's would come: a band of rows at a time, a
// grey image with alpha as the colours and its plane beside them.
std::unique_ptr<ImageBands> BandsOf(const cv::Mat& image) {
    if (image.channels() != 2) {
        return PixelBands(image, true);
    }
    cv::Mat grey;
    cv::Mat alpha;
    cv::extractChannel(image, grey, 0);
    cv::extractChannel(image, alpha, 1);
    return WholeBands(grey, alpha);
}

cv::Mat Join(const cv::Mat& grey, const cv::Mat& alpha) {
    cv::Mat out;
    const cv::Mat parts[] = {grey, alpha};
    cv::merge(parts, 2, out);
    return out;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

int Sign(const cv::Mat& image, const std::vector<std::uint8_t>& message, const Signer& signer,
         cv::Mat* out, EmbedReport* report, std::uint64_t signedAt = 1700000000) {
    SignOptions options;
    options.signedAt = signedAt;
    if (image.channels() == 2) {
        cv::Mat grey;
        cv::Mat alpha;
        cv::extractChannel(image, grey, 0);
        cv::extractChannel(image, alpha, 1);
        const std::unique_ptr<ImageBands> bands = WholeBands(grey, alpha);
        const int result =
            SignBands(bands.get(), nullptr, message, signer.secret, {}, options, report);
        *out = Join(grey, alpha);
        return result;
    }
    *out = cv::Mat(image.size(), image.type());
    const std::unique_ptr<ImageBands> bands = PixelBands(image, true);
    std::unique_ptr<BandWriter> writer;
    const auto open = [&]() -> BandWriter* {
        writer = PixelBandWriter(*out, true);
        return writer.get();
    };
    return SignBands(bands.get(), open, message, signer.secret, {}, options, report);
}

cv::Mat Signed(const cv::Mat& image, const std::string& message, const Signer& signer) {
    cv::Mat out;
    EmbedReport report;
    EXPECT_EQ(Sign(image, Bytes(message), signer, &out, &report), kEmbedOk)
        << report.fault.detail();
    return out;
}

SignedReport Check(const cv::Mat& image, const std::vector<PublicSigningKey>& trusted) {
    SignedReport report;
    DetectReport detect;
    const std::unique_ptr<ImageBands> bands = BandsOf(image);
    const int result = CheckSignedBands(bands.get(), trusted, &report, &detect);
    EXPECT_TRUE(result == kDetectOk || result == kNoEndMarker) << detect.fault.detail();
    EXPECT_EQ(result == kDetectOk, report.message_authentic);
    std::size_t listed = 0;
    for (std::uint8_t b : report.blocks) {
        listed += b == 1 ? 1 : 0;
    }
    EXPECT_EQ(detect.altered.size(), listed);
    return report;
}

std::set<std::pair<int, int>> AlteredBlocks(const SignedReport& report) {
    std::set<std::pair<int, int>> out;
    for (int i = 0; i < report.block_rows; ++i) {
        for (int j = 0; j < report.block_cols; ++j) {
            if (report.blocks[static_cast<std::size_t>(i) * report.block_cols + j] == 1) {
                out.insert({i, j});
            }
        }
    }
    return out;
}

struct Size {
    int rows;
    int cols;
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<Size, int>> {};

TEST_P(RoundTrip, SignsEverySizeAuthenticChangingOnlyTheCarrierBits) {
    const Size size = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const Signer& signer = SignerNamed("Newsroom");
    const cv::Mat image = Picture(size.rows, size.cols, channels, 7);
    // 8 bytes, the room of the smallest image; GB18030 bytes pass through.
    const std::string text = "Sig \xb2\xe2\xca\xd4";
    const cv::Mat out = Signed(image, text, signer);
    ASSERT_FALSE(out.empty());

    // Colour moves by 1 in blue and red only; grey by its two low bits;
    // alpha, green and the strips never.
    const int bc = size.cols / 8;
    const int br = size.rows / 8;
    for (int y = 0; y < size.rows; ++y) {
        for (int x = 0; x < size.cols; ++x) {
            const bool core = y < br * 8 && x < bc * 8;
            for (int c = 0; c < channels; ++c) {
                const int a = image.ptr<std::uint8_t>(y)[x * channels + c];
                const int b = out.ptr<std::uint8_t>(y)[x * channels + c];
                const int allowed =
                    !core ? 0 : (channels <= 2 ? (c == 0 ? 3 : 0) : (c == 0 || c == 2 ? 1 : 0));
                ASSERT_EQ(a & ~allowed, b & ~allowed) << y << "," << x << "," << c;
            }
        }
    }

    const SignedReport report = Check(out, {signer.pub});
    EXPECT_EQ(report.verdict, SignedVerdict::kAuthentic) << report.detail;
    EXPECT_EQ(report.reason, VerdictReason::None);
    EXPECT_EQ(report.altered_count, 0u);
    EXPECT_TRUE(report.altered_tiles.empty());
    EXPECT_EQ(report.unverified_pixels, 0);
    EXPECT_EQ(std::string(report.message.begin(), report.message.end()), text);
    EXPECT_TRUE(report.message_authentic);
    EXPECT_EQ(report.key_id, signer.pub.id);
    EXPECT_EQ(report.signer_name, "Newsroom");
    EXPECT_EQ(report.signed_at, 1700000000u);
    EXPECT_EQ(report.signed_channels, channels);
    EXPECT_EQ(report.block_rows, br);
    EXPECT_EQ(report.block_cols, bc);
}

// Sizes off every grid: not multiples of 8, of a tile's 512 columns or of a
// band's rows (BandRowsFor), the narrowest that signs, several bands.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Combine(::testing::Values(Size{8, 192}, Size{15, 199},
                                                              Size{67, 517}, Size{300, 1030},
                                                              Size{1301, 250}, Size{530, 1549}),
                                            ::testing::Values(1, 2, 3, 4)));

TEST(SignedSizes, BandsAreNotTheSignedGrid) {
    // The sweep's tall image is read in several bands, the last with a strip.
    EXPECT_LT(BandRowsFor(250), 1301);
    EXPECT_NE(1301 % BandRowsFor(250), 0);
}

TEST(SignedSizes, MoreThan65536BlocksSignAndCheck) {
    const Signer& signer = SignerNamed("Archive");
    const cv::Mat out = Signed(Picture(2100, 2100, 1, 3), std::string(40000, 'm'), signer);
    EXPECT_GT((2100 / 8) * (2100 / 8), 65536);
    const SignedReport report = Check(out, {signer.pub});
    EXPECT_EQ(report.verdict, SignedVerdict::kAuthentic) << report.detail;
    EXPECT_EQ(report.message.size(), 40000u);
    EXPECT_TRUE(report.message_authentic);
}

TEST(SignedRefusals, TooNarrowAndTooLongAreRefusedWithoutOutput) {
    const Signer& signer = SignerNamed("Newsroom");
    cv::Mat out;
    EmbedReport narrow;
    EXPECT_EQ(Sign(Picture(64, 191, 3, 1), Bytes("x"), signer, &out, &narrow), kMessageTooLong);
    EXPECT_NE(narrow.fault.detail().find("too small for a signature"), std::string::npos);
    EmbedReport tooLong;
    const std::size_t room = Capacity(16, 200);
    EXPECT_EQ(room, 8u * 2 * (25 - 23));
    EXPECT_EQ(Sign(Picture(16, 200, 3, 1), std::vector<std::uint8_t>(room + 1, 'a'), signer, &out,
                   &tooLong),
              kMessageTooLong);
    EXPECT_NE(tooLong.fault.detail().find("at most 32 bytes"), std::string::npos);
    EmbedReport full;
    EXPECT_EQ(
        Sign(Picture(16, 200, 3, 1), std::vector<std::uint8_t>(room, 'a'), signer, &out, &full),
        kEmbedOk);
    EXPECT_EQ(Check(out, {signer.pub}).verdict, SignedVerdict::kAuthentic);
}

TEST(SignedTiles, RowsCutIntoNearlyEqualTilesOfAtMost64) {
    const TileRow narrow(24);
    EXPECT_EQ(narrow.count, 1);
    EXPECT_EQ(narrow.width(0), 24);
    const TileRow wide(193);  // 4 tiles: 49, 48, 48, 48
    ASSERT_EQ(wide.count, 4);
    EXPECT_EQ(wide.width(0), 49);
    EXPECT_EQ(wide.first(1), 49);
    EXPECT_EQ(wide.width(3), 48);
    EXPECT_EQ(wide.first(3) + wide.width(3), 193);
    const TileRow exact(128);
    EXPECT_EQ(exact.count, 2);
    EXPECT_EQ(exact.width(1), 64);
}

// --- The attack table: every row is made without the secret key. ---

// The carrier planes of the image's samples, as the format names them.
int StreamChannel(int channels) {
    return channels <= 2 ? 0 : 2;
}
std::uint8_t StreamMask(int channels) {
    return channels <= 2 ? 2 : 1;
}

void PaintBlock(cv::Mat& image, int i, int j, int value) {
    image(cv::Rect(8 * j, 8 * i, 8, 8)).setTo(cv::Scalar::all(value));
}

void CopyBlock(const cv::Mat& from, int fi, int fj, cv::Mat& to, int ti, int tj) {
    const cv::Mat block = from(cv::Rect(8 * fj, 8 * fi, 8, 8)).clone();
    block.copyTo(to(cv::Rect(8 * tj, 8 * ti, 8, 8)));
}

// The tile's header copy as anyone reads it.
HeaderBytes CopyOf(const cv::Mat& image, int i, int first) {
    HeaderBytes copy{};
    const int ch = image.channels();
    for (int q = kSignatureBlocks; q < kOverheadBlocks; ++q) {
        ReadCoreBytes(image, 8 * i, 8 * (first + q), StreamChannel(ch), StreamMask(ch),
                      &copy[8 * (q - kSignatureBlocks)]);
    }
    return copy;
}

// Writes the public hash of block (i, j) of image into its tag bits, as a
// forger may: the hash needs no secret.
void RewriteTag(cv::Mat& image, int i, int j) {
    const int ch = image.channels();
    const TileRow tiles(image.cols / 8);
    int first = 0;
    for (int t = 0; t < tiles.count; ++t) {
        if (j >= tiles.first(t)) {
            first = tiles.first(t);
        }
    }
    cv::Mat colours = image;
    cv::Mat alpha;
    if (ch == 2 || ch == 4) {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        alpha = planes.back();
        planes.pop_back();
        cv::merge(planes, colours);
    }
    const RowHasher hasher(CopyOf(image, i, first));
    const bool lastRow = i == image.rows / 8 - 1;
    const BlockHash hash = hasher.Hash(colours, alpha, 8 * i, lastRow ? image.rows - 8 * i : 8, i,
                                       j, image.cols / 8, j - first < kSignatureBlocks);
    WriteCoreBytes(image, 8 * i, 8 * j, 0, 1, hash.data());
}

struct Attack {
    std::string name;
    // Changes signed (by Newsroom); other is another image by Newsroom of
    // the same size.
    std::function<void(cv::Mat& image, const cv::Mat& other)> change;
    SignedVerdict verdict;
    VerdictReason reason;
    std::set<std::pair<int, int>> blocks;    // for altered: the located blocks
    std::vector<std::pair<int, int>> tiles;  // (row, tile) listed as altered
    std::vector<PublicSigningKey> trusted = {SignerNamed("Newsroom").pub};
};

// A grid of 40 x 100 blocks: tiles of 50 blocks, two a row.
constexpr int kRows = 325;
constexpr int kCols = 806;

std::set<std::pair<int, int>> TileBlocks(int i, int first, int width) {
    std::set<std::pair<int, int>> out;
    for (int j = first; j < first + width; ++j) {
        out.insert({i, j});
    }
    return out;
}

std::vector<Attack> Attacks() {
    const std::vector<PublicSigningKey> none;
    return {
        {"Untouched",
         [](cv::Mat&, const cv::Mat&) {},
         SignedVerdict::kAuthentic,
         VerdictReason::None,
         {},
         {}},
        {"PaintBlock",
         [](cv::Mat& m, const cv::Mat&) { PaintBlock(m, 3, 70, 0); },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{3, 70}},
         {{3, 1}}},
        {"PaintHeaderBlock",
         [](cv::Mat& m, const cv::Mat&) { PaintBlock(m, 5, 60, 255); },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{5, 60}},
         {{5, 1}}},
        {"SwapBlocks",
         [](cv::Mat& m, const cv::Mat&) {
             const cv::Mat copy = m.clone();
             CopyBlock(copy, 2, 30, m, 9, 80);
             CopyBlock(copy, 9, 80, m, 2, 30);
         },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{2, 30}, {9, 80}},
         {{2, 0}, {9, 1}}},
        {"TransplantFromSameSigner",
         [](cv::Mat& m, const cv::Mat& other) { CopyBlock(other, 12, 40, m, 12, 40); },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{12, 40}},
         {{12, 0}}},
        {"PaintAndRewriteItsHash",
         [](cv::Mat& m, const cv::Mat&) {
             PaintBlock(m, 20, 33, 90);
             RewriteTag(m, 20, 33);
         },
         SignedVerdict::kAltered,
         VerdictReason::TilesFail,
         TileBlocks(20, 0, 50),
         {{20, 0}}},
        // The first tile's copy gone: the message's length is known only
        // from later tiles, and the message is read again from the start.
        {"PaintFirstTilesCopy",
         [](cv::Mat& m, const cv::Mat&) { PaintBlock(m, 0, 8, 0); },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{0, 8}},
         {{0, 0}}},
        {"ForgedLengthInOneCopy",
         [](cv::Mat& m, const cv::Mat&) {
             // Header bytes 16..23 (the length and zeros) in block 10 of
             // tile (8, 1): a copy of its own that no signature covers.
             const int ch = m.channels();
             const std::uint8_t forged[8] = {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0};
             WriteCoreBytes(m, 8 * 8, 8 * (50 + 10), StreamChannel(ch), StreamMask(ch), forged);
         },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{8, 60}},
         {{8, 1}}},
        {"RewriteOnlyATag",
         [](cv::Mat& m, const cv::Mat&) {
             const std::uint8_t zeros[8] = {};
             WriteCoreBytes(m, 8 * 7, 8 * 44, 0, 1, zeros);
         },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{7, 44}},
         {}},
        {"CopyWholeTileFromSameSigner",
         [](cv::Mat& m, const cv::Mat& other) {
             // To the right edge: the strip belongs to the last block.
             const cv::Rect tile(8 * 50, 8 * 15, kCols - 8 * 50, 8);
             other(tile).copyTo(m(tile));
         },
         SignedVerdict::kAltered,
         VerdictReason::BlocksFromAnotherImage,
         TileBlocks(15, 50, 50),
         {{15, 1}}},
        {"ReplayHeaderFromOtherImage",
         [](cv::Mat& m, const cv::Mat& other) {
             const int ch = m.channels();
             for (int q = kSignatureBlocks; q < kOverheadBlocks; ++q) {
                 std::uint8_t bytes[8];
                 ReadCoreBytes(other, 8 * 4, 8 * q, StreamChannel(ch), StreamMask(ch), bytes);
                 WriteCoreBytes(m, 8 * 4, 8 * q, StreamChannel(ch), StreamMask(ch), bytes);
             }
         },
         // Located to the header blocks whose bytes differ: the length, the
         // identifier and the message hash; the size, time and key are the same.
         SignedVerdict::kAltered,
         VerdictReason::BlocksFail,
         {{4, 10}, {4, 13}, {4, 14}, {4, 15}, {4, 16}, {4, 17}, {4, 18}},
         {{4, 0}}},
        {"StripCarrierBits",
         [](cv::Mat& m, const cv::Mat&) {
             const int ch = m.channels();
             for (int y = 0; y < m.rows; ++y) {
                 std::uint8_t* row = m.ptr<std::uint8_t>(y);
                 for (int x = 0; x < m.cols; ++x) {
                     row[x * ch] &= 0xfe;
                     row[x * ch + StreamChannel(ch)] &= static_cast<std::uint8_t>(~StreamMask(ch));
                 }
             }
         },
         SignedVerdict::kNoSignature,
         VerdictReason::NoSignature,
         {},
         {}},
        {"ResignedWithAnotherKey",
         [](cv::Mat& m, const cv::Mat&) {
             PaintBlock(m, 3, 3, 0);
             m = Signed(m, "forged", SignerNamed("Forger"));
         },
         SignedVerdict::kSignedByOtherKey,
         VerdictReason::SignedByOtherKey,
         {},
         {}},
        {"NoKeyGiven",
         [](cv::Mat&, const cv::Mat&) {},
         SignedVerdict::kNeedsPublicKey,
         VerdictReason::NeedsPublicKey,
         {},
         {},
         none},
        {"Unsigned",
         [](cv::Mat& m, const cv::Mat&) { m = Picture(m.rows, m.cols, m.channels(), 99); },
         SignedVerdict::kNoSignature,
         VerdictReason::NoSignature,
         {},
         {}},
    };
}

class AttackTable : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AttackTable, VerdictAndLocatedBlocks) {
    const Attack attack = Attacks()[static_cast<std::size_t>(std::get<0>(GetParam()))];
    const int channels = std::get<1>(GetParam());
    const Signer& signer = SignerNamed("Newsroom");
    cv::Mat image = Signed(Picture(kRows, kCols, channels, 11), "first", signer);
    const cv::Mat other = Signed(Picture(kRows, kCols, channels, 12), "second", signer);
    attack.change(image, other);
    const SignedReport report = Check(image, attack.trusted);
    SCOPED_TRACE(attack.name);
    EXPECT_EQ(report.verdict, attack.verdict) << report.detail;
    EXPECT_EQ(report.reason, attack.reason) << report.detail;
    if (attack.verdict == SignedVerdict::kAltered || attack.verdict == SignedVerdict::kAuthentic) {
        EXPECT_EQ(AlteredBlocks(report), attack.blocks);
        std::vector<std::pair<int, int>> tiles;
        for (const TilePos& tile : report.altered_tiles) {
            tiles.push_back({tile.row, tile.tile});
        }
        EXPECT_EQ(tiles, attack.tiles);
        EXPECT_EQ(report.key_id, signer.pub.id);
        EXPECT_EQ(report.signer_name, "Newsroom");
        // The message lies in tile (0, 0), which no row touches.
        EXPECT_TRUE(report.message_authentic);
        EXPECT_EQ(std::string(report.message.begin(), report.message.end()), "first");
    } else {
        EXPECT_EQ(report.unverified_pixels, static_cast<long long>(kRows) * kCols);
        EXPECT_TRUE(AlteredBlocks(report).empty());
        EXPECT_FALSE(report.message_authentic);
    }
    if (attack.verdict == SignedVerdict::kNeedsPublicKey) {
        EXPECT_TRUE(report.key_found);
        EXPECT_EQ(report.key_id, signer.pub.id);
    }
    if (attack.verdict == SignedVerdict::kSignedByOtherKey) {
        EXPECT_EQ(report.key_id, SignerNamed("Forger").pub.id);
        EXPECT_TRUE(report.signer_name.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AttackTable,
    ::testing::Combine(::testing::Range(0, static_cast<int>(Attacks().size())),
                       ::testing::Values(1, 3, 4)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
        return Attacks()[static_cast<std::size_t>(std::get<0>(info.param))].name + "_C" +
               std::to_string(std::get<1>(info.param));
    });

TEST(SignedAttacks, AKeyedImageHasNoSignature) {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    bytes[0] = 1;
    const keyed::SecretKey key(bytes);
    const cv::Mat picture = Picture(kRows, kCols, 3, 5);
    const keyed::KeyedEmbedResult keyedImage = keyed::KeyedEmbed(picture, Bytes("keyed"), key);
    ASSERT_EQ(keyedImage.status, keyed::KeyedStatus::kOk);
    const SignedReport report = Check(keyedImage.image, {SignerNamed("Newsroom").pub});
    EXPECT_EQ(report.verdict, SignedVerdict::kNoSignature);
    EXPECT_FALSE(report.message_authentic);
}

TEST(SignedAttacks, ACropIsNeverAuthentic) {
    const Signer& signer = SignerNamed("Newsroom");
    const cv::Mat image = Signed(Picture(kRows, kCols, 3, 11), "first", signer);
    // Off the bottom: the rows kept hold, but not the size; off the left:
    // the tiles no longer lie where they were signed.
    const SignedReport bottom = Check(image(cv::Rect(0, 0, kCols, 200)).clone(), {signer.pub});
    EXPECT_EQ(bottom.verdict, SignedVerdict::kAltered);
    const SignedReport left = Check(image(cv::Rect(8, 0, kCols - 8, kRows)).clone(), {signer.pub});
    EXPECT_NE(left.verdict, SignedVerdict::kAuthentic);
}

}  // namespace
}  // namespace lumisign::signed_scheme
