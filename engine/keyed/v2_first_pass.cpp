#include "engine/keyed/v2_first_pass.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include <sodium.h>

#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_id_code.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_search.h"

namespace lumisign::keyed::v2 {
namespace {

// Block rows, and blocks, read for the identifier before the guess is given
// up: a signed image names every identifier byte many times over in fewer.
constexpr int kIdRows = 32;
constexpr long long kIdBlocks = 4096;

// The identifier the first bands' blocks name: at every place the byte more
// blocks carry than any other, by at least two votes; false while unsure.
bool IdFrom(const std::vector<std::array<int, 256>>& counts, ImageIdBytes* id) {
    for (std::size_t p = 0; p < kIdBytes; ++p) {
        const auto& c = counts[p];
        const auto top = std::max_element(c.begin(), c.end());
        int second = 0;
        for (auto it = c.begin(); it != c.end(); ++it) {
            if (it != top) {
                second = std::max(second, *it);
            }
        }
        if (*top < second + 2) {
            return false;
        }
        (*id)[p] = static_cast<std::uint8_t>(top - c.begin());
    }
    return true;
}

// The identifier the code gives from the first bands' blocks, when it is
// sure: 32 more of its symbols than the code needs agree with the codeword,
// which noise never does.
bool CodedIdFrom(const std::vector<std::array<int, 256>>& coded, ImageIdBytes* id) {
    int support = 0;
    const std::optional<ImageIdBytes> decoded = DecodeIdVotes(coded, &support);
    if (!decoded || support < static_cast<int>(kIdBytes) + 32) {
        return false;
    }
    *id = *decoded;
    return true;
}

// The payload kind the first carriers of header part 0 read so far name
// (byte 1 of a header copy); kind 0 when none does.
std::uint8_t KindFrom(const StreamPlane& plane, const SecretKey& key, const ImageIdBytes& id,
                      long long blockRows, long long blockCols) {
    const int shift = RunShift(plane.rows() / kBlock, plane.cols() / kBlock);
    const Places places(key, id);
    int votes[2] = {0, 0};
    for (long long i = 0; i < blockRows; ++i) {
        const Places::Row row = places.RowOf(shift, i);
        for (long long run = 0; (run << shift) < blockCols; ++run) {
            const long long j = row.Column(run);
            if (row.Part(run) != 0 || j >= blockCols) {
                continue;
            }
            std::uint8_t bytes[kStreamBytes];
            plane.Read(static_cast<int>(i * kBlock), static_cast<int>(j * kBlock), bytes);
            if (bytes[0] != (i & 0xff) || bytes[1] != (j & 0xff)) {
                continue;
            }
            std::uint8_t pad[kPayloadBytes];
            places.Pad(i, j, pad);
            const std::uint8_t kind = bytes[kPayloadOffset + 1] ^ pad[1];
            if (kind <= 1) {
                ++votes[kind];
            }
        }
    }
    return votes[1] > votes[0] ? 1 : 0;
}

}  // namespace

CheckGrid OwnGrid(int rows, int cols) {
    CheckGrid grid;
    const int blockRows = rows / kBlock;
    const int blockCols = cols / kBlock;
    for (int a = 0; a < blockRows; ++a) {
        grid.rowEnd.push_back(a == blockRows - 1 ? rows : (a + 1) * kBlock);
    }
    for (int b = 0; b < blockCols; ++b) {
        grid.colEnd.push_back(b == blockCols - 1 ? cols : (b + 1) * kBlock);
    }
    return grid;
}

FirstPassReader::FirstPassReader(const ImageShape& shape, const SecretKey& key, FirstPass* first,
                                 SecondThread* second)
    : key_(key),
      first_(first),
      second_(second),
      rows_(shape.rows),
      cols_(shape.cols),
      channels_(shape.channels()),
      blockRows_(shape.rows / kBlock),
      blockCols_(shape.cols / kBlock),
      bits_(BitPlacesFor(shape.channels())),
      // Only a grid that can be signed can be guessed at.
      guessing_(RunShift(blockRows_, blockCols_) != 0),
      counts_(kIdBytes),
      coded_(kIdCodeSymbols) {
    for (auto& c : counts_) {
        c.fill(0);
    }
    for (auto& c : coded_) {
        c.fill(0);
    }
}

FirstPassReader::~FirstPassReader() = default;

void FirstPassReader::Add(const Band& read, int firstRow) {
    const cv::Mat band = WithAlpha(read.pixels, read.alpha);
    const int middle = band.rows / 2;
    if (second_ == nullptr || middle == 0) {
        first_->plane.AddRows(band, firstRow, bits_.streamChannel, bits_.streamMask);
    } else {
        second_->Both([&](int half) {
            const cv::Mat part =
                half == 0 ? band.rowRange(0, middle) : band.rowRange(middle, band.rows);
            first_->plane.AddRows(part, firstRow + (half == 0 ? 0 : middle), bits_.streamChannel,
                                  bits_.streamMask);
        });
    }
    if (check_ != nullptr) {
        check_->Add(band, firstRow, second_);
        return;
    }
    if (!guessing_) {
        return;
    }
    const long long end =
        std::min(blockRows_, static_cast<long long>(firstRow + band.rows) / kBlock);
    for (long long a = voted_; a < end; ++a) {
        for (long long b = 0; b < blockCols_; ++b) {
            std::uint8_t bytes[kStreamBytes];
            first_->plane.Read(static_cast<int>(a * kBlock), static_cast<int>(b * kBlock), bytes);
            if (bytes[0] == (a & 0xff) && bytes[1] == (b & 0xff)) {
                ++counts_[static_cast<std::size_t>(IdByteOf(a, b))][bytes[2]];
                ++coded_[static_cast<std::size_t>(IdCodePosition(a, b))][bytes[2]];
            }
        }
    }
    voted_ = std::max(voted_, end);
    if (!CodedIdFrom(coded_, &first_->guess.id) && !IdFrom(counts_, &first_->guess.id)) {
        // Sixteen block rows name every identifier byte of a signed image;
        // twice that without an answer is no image signed at this size, and
        // the search decides. The bands held meanwhile stay small for a wide
        // image too.
        if (firstRow + band.rows >= kIdRows * kBlock || voted_ * blockCols_ >= kIdBlocks) {
            guessing_ = false;
            early_.clear();
        } else {
            early_.emplace_back(band.clone(), firstRow);
        }
        return;
    }
    first_->guessed = true;
    first_->guess.payloadKind = KindFrom(first_->plane, key_, first_->guess.id, voted_, blockCols_);
    first_->guess.channels = static_cast<std::uint8_t>(channels_);
    first_->guess.width = static_cast<std::uint32_t>(cols_);
    first_->guess.height = static_cast<std::uint32_t>(rows_);
    std::uint8_t header[kHeaderBytes];
    Serialise(first_->guess, header);
    std::vector<BlockKeyBytes> keys(1);
    BlockKey(key_, header, keys[0].data());
    check_ = std::make_unique<BandTagCheck>(OwnGrid(rows_, cols_), bits_, std::move(keys));
    for (const auto& [held, heldRow] : early_) {
        check_->Add(held, heldRow, second_);
    }
    early_.clear();
    check_->Add(band, firstRow, second_);
}

void FirstPassReader::Finish() {
    if (check_ != nullptr) {
        first_->blocks = std::move(check_->Finish()[0]);
        check_.reset();
    }
}

bool ReadFirstPass(ImageBands* bands, const SecretKey& key, FirstPass* first, Fault* fault) {
    FirstPassReader reader(bands->shape(), key, first, bands->second());
    if (!bands->Pass(
            [&](Band* band, int firstRow) {
                reader.Add(*band, firstRow);
                return true;
            },
            fault)) {
        return false;
    }
    reader.Finish();
    return true;
}

}  // namespace lumisign::keyed::v2
