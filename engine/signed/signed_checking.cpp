#include "engine/signed/signed_checking.h"

#include <algorithm>

#include <sodium.h>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/v2_display.h"
#include "engine/pipeline_common.h"

namespace lumisign::signed_scheme {

SignedChecking::SignedChecking(const std::vector<signed_keys::PublicSigningKey>& trusted,
                               SignedReport* out)
    : trusted_(trusted), out_(out) {}

int SignedChecking::Start(const ImageShape& shape, SecondThread* second, Fault* fault) {
    static_cast<void>(second);
    *out_ = SignedReport();
    if (sodium_init() < 0) {
        fault->Record("the crypto library cannot start");
        return kNotAnImage;
    }
    findings_ = Findings();
    message_.clear();
    unhashed_.clear();
    longest_ = 0;
    skipped_ = false;
    gap_ = false;
    if (pool_ == nullptr) {
        pool_ = std::make_unique<TilePool>();
    }
    findings_.rows = shape.rows;
    findings_.cols = shape.cols;
    findings_.channels = shape.channels();
    findings_.blockRows = shape.rows / kBlock;
    findings_.blockCols = shape.cols / kBlock;
    // A grid too narrow to be signed has no tiles to look at.
    if (findings_.blockCols >= kMinBlockCols) {
        findings_.tiles = TileRow(findings_.blockCols);
        findings_.tileFindings.resize(static_cast<std::size_t>(findings_.blockRows) *
                                      findings_.tiles.count);
        findings_.tagDiffers.assign(
            static_cast<std::size_t>(findings_.blockRows) * findings_.blockCols, 0);
    } else {
        findings_.blockRows = 0;
    }
    return 0;
}

const signed_keys::PublicSigningKey* SignedChecking::TrustedKey(
    const signed_keys::KeyId& id) const {
    for (const signed_keys::PublicSigningKey& key : trusted_) {
        if (key.id == id) {
            return &key;
        }
    }
    return nullptr;
}

void SignedChecking::TakeMessage(const Band& band, int top, int first, int width,
                                 std::size_t upTo) {
    const Planes planes(band.pixels.channels());
    for (int q = kOverheadBlocks; q < width && message_.size() < upTo; ++q) {
        std::uint8_t bytes[8];
        ReadCoreBytes(band.pixels, top, (first + q) * kBlock, planes.streamChannel,
                      planes.streamMask, bytes);
        const std::size_t take = std::min<std::size_t>(8, upTo - message_.size());
        message_.insert(message_.end(), bytes, bytes + take);
    }
}

std::vector<BlockHash> SignedChecking::TileHashes(const Band& band, int top, int areaRows,
                                                  int blockRow, int tile,
                                                  const HeaderBytes& header) const {
    const RowHasher hasher(header);
    const int first = findings_.tiles.first(tile);
    const int width = findings_.tiles.width(tile);
    std::vector<BlockHash> hashes;
    hashes.reserve(static_cast<std::size_t>(width));
    for (int q = 0; q < width; ++q) {
        hashes.push_back(hasher.Hash(band.pixels, band.alpha, top, areaRows, blockRow, first + q,
                                     findings_.blockCols, q < kSignatureBlocks));
    }
    return hashes;
}

namespace {

// The tile's tags against its hashes: true where block q's tag differs.
std::vector<bool> Differs(const Band& band, int top, int first,
                          const std::vector<BlockHash>& hashes) {
    std::vector<bool> out(hashes.size());
    for (std::size_t q = 0; q < hashes.size(); ++q) {
        std::uint8_t tag[8];
        ReadCoreBytes(band.pixels, top, (first + static_cast<int>(q)) * kBlock, 0, 1, tag);
        out[q] = !std::equal(tag, tag + 8, hashes[q].begin());
    }
    return out;
}

}  // namespace

TileLook SignedChecking::Examine(const Band& band, int top, int areaRows, int blockRow,
                                 int tile) const {
    const Planes planes(band.pixels.channels());
    const int first = findings_.tiles.first(tile);
    TileLook look;
    for (int q = kSignatureBlocks; q < kOverheadBlocks; ++q) {
        ReadCoreBytes(band.pixels, top, (first + q) * kBlock, planes.streamChannel,
                      planes.streamMask, &look.copy[8 * (q - kSignatureBlocks)]);
    }
    look.carries = DecodeHeader(look.copy, &look.header);
    if (!look.carries) {
        return look;
    }
    const std::vector<BlockHash> hashes =
        TileHashes(band, top, areaRows, blockRow, tile, look.copy);
    look.differs = Differs(band, top, first, hashes);
    if (const signed_keys::PublicSigningKey* key = TrustedKey(look.header.keyId)) {
        std::uint8_t signature[crypto_sign_BYTES];
        for (int q = 0; q < kSignatureBlocks; ++q) {
            ReadCoreBytes(band.pixels, top, (first + q) * kBlock, planes.streamChannel,
                          planes.streamMask, &signature[8 * q]);
        }
        const std::vector<std::uint8_t> signedBytes =
            TileSignedBytes(look.copy, blockRow, tile, hashes);
        look.signatureOk = crypto_sign_verify_detached(signature, signedBytes.data(),
                                                       signedBytes.size(), key->key.data()) == 0;
    }
    return look;
}

void SignedChecking::Record(const Band& band, int top, int areaRows, int blockRow, int tile,
                            const TileLook& look) {
    const int first = findings_.tiles.first(tile);
    const int width = findings_.tiles.width(tile);
    TileFinding& found =
        findings_.tileFindings[static_cast<std::size_t>(blockRow) * findings_.tiles.count + tile];
    found.signatureOk = look.signatureOk;
    if (look.carries) {
        const auto at = std::find(findings_.copies.begin(), findings_.copies.end(), look.copy);
        found.copy = static_cast<int>(at - findings_.copies.begin());
        if (at == findings_.copies.end()) {
            findings_.copies.push_back(look.copy);
        }
    }
    // A tile with another copy, or none, is also compared under the first
    // copy seen, so that a block changed where the copy lay is still told
    // from the rest.
    std::vector<bool> own = look.differs;
    std::vector<bool> underFirst = own;
    if (found.copy != 0 && !findings_.copies.empty()) {
        underFirst =
            Differs(band, top, first,
                    TileHashes(band, top, areaRows, blockRow, tile, findings_.copies.front()));
        if (!look.carries) {
            own = underFirst;
        }
    }
    if (!look.carries && findings_.copies.empty()) {
        unhashed_.push_back({blockRow, tile});
    }
    if (!own.empty()) {
        for (int q = 0; q < width; ++q) {
            findings_
                .tagDiffers[static_cast<std::size_t>(blockRow) * findings_.blockCols + first + q] =
                static_cast<std::uint8_t>((own[static_cast<std::size_t>(q)] ? 1 : 0) |
                                          (underFirst[static_cast<std::size_t>(q)] ? 2 : 0));
        }
    }
    // The message stream, as far as the longest length any copy names.
    if (look.carries) {
        const std::size_t capacity = Capacity(findings_.rows, findings_.cols);
        longest_ = std::max(longest_, std::min<std::size_t>(look.header.messageLength, capacity));
    }
    if (message_.size() < longest_) {
        if (skipped_) {
            gap_ = true;
        } else {
            TakeMessage(band, top, first, width, longest_);
        }
    } else {
        skipped_ = true;
    }
}

int SignedChecking::CheckBand(Band* band, int firstRow) {
    // Bands hold whole block rows, the last one the strip below them too.
    struct Place {
        int top;
        int areaRows;
        int blockRow;
        int tile;
    };
    std::vector<Place> places;
    for (int top = 0; top + kBlock <= band->pixels.rows; top += kBlock) {
        const int blockRow = (firstRow + top) / kBlock;
        if (blockRow >= findings_.blockRows) {
            break;
        }
        const int areaRows =
            blockRow == findings_.blockRows - 1 ? findings_.rows - blockRow * kBlock : kBlock;
        for (int t = 0; t < findings_.tiles.count; ++t) {
            places.push_back(Place{top, areaRows, blockRow, t});
        }
    }
    // The tiles' hashes and signatures on every core, then what they found
    // in tile order, where the copies seen and the message are gathered.
    std::vector<TileLook> looks(places.size());
    pool_->Run(static_cast<int>(places.size()), [&](int k) {
        const Place& p = places[static_cast<std::size_t>(k)];
        looks[static_cast<std::size_t>(k)] = Examine(*band, p.top, p.areaRows, p.blockRow, p.tile);
    });
    for (std::size_t k = 0; k < places.size(); ++k) {
        const Place& p = places[k];
        Record(*band, p.top, p.areaRows, p.blockRow, p.tile, looks[k]);
    }
    return 0;
}

bool SignedChecking::HashUnhashed(ImageBands* bands, Fault* fault) {
    std::size_t next = 0;  // unhashed_ is in tile order
    const bool read = bands->Pass(
        [&](Band* band, int firstRow) {
            for (int top = 0; top + kBlock <= band->pixels.rows && next < unhashed_.size();
                 top += kBlock) {
                const int blockRow = (firstRow + top) / kBlock;
                const int areaRows = blockRow == findings_.blockRows - 1
                                         ? findings_.rows - blockRow * kBlock
                                         : kBlock;
                for (; next < unhashed_.size() && unhashed_[next].first == blockRow; ++next) {
                    const int tile = unhashed_[next].second;
                    const int first = findings_.tiles.first(tile);
                    const std::vector<bool> differs = Differs(
                        *band, top, first,
                        TileHashes(*band, top, areaRows, blockRow, tile, findings_.copies.front()));
                    for (std::size_t q = 0; q < differs.size(); ++q) {
                        findings_
                            .tagDiffers[static_cast<std::size_t>(blockRow) * findings_.blockCols +
                                        first + q] = differs[q] ? 3 : 0;
                    }
                }
            }
            return next < unhashed_.size();
        },
        fault);
    return read || next == unhashed_.size();
}

bool SignedChecking::ReadAgain(ImageBands* bands, Fault* fault) {
    int chosen = -1;
    Conclude(findings_, trusted_, out_, &chosen);
    // Tiles before the first copy seen, without one of their own, are
    // compared under it now, as every later tile without one was.
    if (chosen >= 0 && out_->verdict != SignedVerdict::kNeedsPublicKey &&
        out_->verdict != SignedVerdict::kSignedByOtherKey && !unhashed_.empty()) {
        if (!HashUnhashed(bands, fault)) {
            return false;
        }
        *out_ = SignedReport();
        Conclude(findings_, trusted_, out_, &chosen);
    }
    if (chosen < 0 || out_->verdict == SignedVerdict::kNeedsPublicKey ||
        out_->verdict == SignedVerdict::kSignedByOtherKey) {
        return true;
    }
    Header header;
    DecodeHeader(findings_.copies[static_cast<std::size_t>(chosen)], &header);
    const std::size_t length = header.messageLength;
    if (length <= Capacity(findings_.rows, findings_.cols) && (gap_ || message_.size() < length)) {
        message_.clear();
        const bool read = bands->Pass(
            [&](Band* band, int firstRow) {
                for (int top = 0; top + kBlock <= band->pixels.rows && message_.size() < length;
                     top += kBlock) {
                    if ((firstRow + top) / kBlock >= findings_.blockRows) {
                        break;
                    }
                    for (int t = 0; t < findings_.tiles.count; ++t) {
                        TakeMessage(*band, top, findings_.tiles.first(t), findings_.tiles.width(t),
                                    length);
                    }
                }
                return message_.size() < length;
            },
            fault);
        // A pass that take stopped early is no failure.
        if (!read && message_.size() < length) {
            return false;
        }
    }
    if (message_.size() >= length) {
        out_->message.assign(message_.begin(), message_.begin() + static_cast<long>(length));
    }
    ConcludeImage(findings_, findings_.copies[static_cast<std::size_t>(chosen)],
                  keyed::v2::DigestOf(bands->extras().display), out_);
    return true;
}

int SignedChecking::Stop(DetectReport* report) {
    report->blockRows = out_->block_rows;
    report->blockCols = out_->block_cols;
    for (int i = 0; i < out_->block_rows; ++i) {
        for (int j = 0; j < out_->block_cols; ++j) {
            if (out_->blocks[static_cast<std::size_t>(i) * out_->block_cols + j] == 1) {
                report->altered.push_back(BlockPos{i, j});
            }
        }
    }
    return out_->message_authentic ? kDetectOk : kNoEndMarker;
}

int CheckSignedBands(ImageBands* bands, const std::vector<signed_keys::PublicSigningKey>& trusted,
                     SignedReport* signedReport, DetectReport* report) noexcept {
    return StopExceptions("checking", "the image", &report->fault, [&] {
        SignedChecking checking(trusted, signedReport);
        return CheckImage(bands, &checking, report);
    });
}

int CheckSignedFile(const char* path, const std::vector<signed_keys::PublicSigningKey>& trusted,
                    SignedReport* signedReport, DetectReport* report) noexcept {
    return StopExceptions("checking", path, &report->fault, [&] {
        OpenResult opened = OpenResult::Ok;
        const std::unique_ptr<ImageBands> bands =
            FileBands(path, &opened, &report->fault, ReadFor::kChecking);
        if (bands == nullptr) {
            if (report->fault.empty()) {
                report->fault.Record("'%s' cannot be read band by band, which checking needs",
                                     path);
            }
            return opened == OpenResult::CannotOpen ? kCannotOpen : kNotAnImage;
        }
        SignedChecking checking(trusted, signedReport);
        return CheckImage(bands.get(), &checking, report);
    });
}

}  // namespace lumisign::signed_scheme
