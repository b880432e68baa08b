// An attacker with the format document but not the key edits a signed image
// at its signed size: the input picks the size, the channels, the message,
// whether the recovery payload is signed, and then the edits, each aimed at
// a structure the document reveals (the blocks of a position of the
// identifier code or of a place of the older layout, a row, a column, a run
// class, a region) with a change of its choosing (a locator bit, the
// identifier byte, a payload byte, paint). The edits stop short of a quarter
// of the blocks, the bound the document states. Whatever they
// are: the grid is found, exactly the changed blocks fail, the message is
// read when its blocks are intact, and a restore rebuilds every changed block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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
#include "fuzz/keyed_v2_fuzz.h"

namespace {

using namespace lumisign;
namespace v2 = lumisign::keyed::v2;
using fuzz::Input;
using fuzz::Require;

enum class Aim : std::uint8_t { kPosition, kPlace, kRow, kColumn, kRunClass, kRegion, kCount };
enum class Change : std::uint8_t { kRowLocator, kColLocator, kIdByte, kPayload, kPaint, kCount };

struct Attacked {
    cv::Mat image;
    v2::BitPlaces bits;
    int blockRows = 0;
    int blockCols = 0;
    std::vector<std::uint8_t> touched;
    std::size_t count = 0;

    // A block may be changed while fewer than a quarter of the blocks are.
    bool Room(int i, int j) {
        std::uint8_t& t = touched[static_cast<std::size_t>(i * blockCols + j)];
        if (t == 0) {
            if ((count + 1) * 4 >= touched.size()) {
                return false;
            }
            t = 1;
            ++count;
        }
        return true;
    }

    void Apply(int i, int j, Change change, std::uint8_t value) {
        if (!Room(i, j)) {
            return;
        }
        if (change == Change::kPaint) {
            image(cv::Rect(8 * j, 8 * i, 8, 8)).setTo(cv::Scalar::all(value));
            return;
        }
        std::uint8_t bytes[v2::kStreamBytes];
        v2::ReadStream(image, bits, 8 * i, 8 * j, bytes);
        switch (change) {
            case Change::kRowLocator:
                bytes[0] ^= value == 0 ? 1 : value;
                break;
            case Change::kColLocator:
                bytes[1] ^= value == 0 ? 1 : value;
                break;
            case Change::kIdByte:
                bytes[2] = value;
                break;
            default:
                bytes[3 + value % 5] ^= 0x5a;
                break;
        }
        v2::WriteStream(image, bits, 8 * i, 8 * j, bytes);
    }
};

// 1 for every block whose area (its strips folded into the last row and
// column) differs between the two images.
std::vector<std::uint8_t> ChangedAreas(const cv::Mat& a, const cv::Mat& b, int blockRows,
                                       int blockCols) {
    std::vector<std::uint8_t> changed(static_cast<std::size_t>(blockRows * blockCols), 0);
    for (int i = 0; i < blockRows; ++i) {
        for (int j = 0; j < blockCols; ++j) {
            const int yEnd = i == blockRows - 1 ? a.rows : 8 * i + 8;
            const int xEnd = j == blockCols - 1 ? a.cols : 8 * j + 8;
            const cv::Rect area(8 * j, 8 * i, xEnd - 8 * j, yEnd - 8 * i);
            changed[static_cast<std::size_t>(i * blockCols + j)] =
                cv::norm(a(area), b(area), cv::NORM_INF) != 0;
        }
    }
    return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    if (size < 6) {
        return 0;
    }
    Input in(data, size);
    // 16 to 47 block rows and columns: the bound is stated from 16 x 16.
    const int rows = 8 * (16 + in.Next() % 32) + in.Next() % 8;
    const int cols = 8 * (16 + in.Next() % 32) + in.Next() % 8;
    const std::uint8_t kind = in.Next();
    const int channels = kind % 2 == 0 ? 1 : 3;
    const bool recover = (kind & 2) != 0;
    const std::size_t length = 1 + in.Next() % 40;
    std::string message;
    for (std::size_t n = 0; n < length; ++n) {
        message.push_back(static_cast<char>(in.Next()));
    }
    keyed::ImageId id{};
    for (std::size_t n = 0; n < id.size(); ++n) {
        id[n] = static_cast<std::uint8_t>(kind * 7 + n * 13);
    }
    cv::Mat image = fuzz::SeedPicture(rows, cols, channels, kind >> 2, kind);
    {
        const std::unique_ptr<ImageBands> bands = WholeBands(image);
        EmbedReport report;
        Require(SignImageBands(bands.get(), nullptr, message, key, "the picture", recover, &report,
                               &id) == kEmbedOk);
    }

    Attacked t;
    t.image = image.clone();
    t.bits = v2::BitPlacesFor(channels);
    t.blockRows = rows / 8;
    t.blockCols = cols / 8;
    t.touched.assign(static_cast<std::size_t>(t.blockRows * t.blockCols), 0);
    const int shift = v2::RunShift(t.blockRows, t.blockCols);
    for (int edits = 0; edits < 8 && in.More(); ++edits) {
        const auto aim = static_cast<Aim>(in.Next() % static_cast<int>(Aim::kCount));
        const auto change = static_cast<Change>(in.Next() % static_cast<int>(Change::kCount));
        const std::uint8_t which = in.Next();
        const std::uint8_t value = in.Next();
        // How much of the aimed structure: its first share/256 blocks.
        const int share = 1 + in.Next();
        std::vector<std::pair<int, int>> blocks;
        for (int i = 0; i < t.blockRows; ++i) {
            for (int j = 0; j < t.blockCols; ++j) {
                bool in_aim = false;
                switch (aim) {
                    case Aim::kPosition:
                        in_aim = (i + 7 * j) % 255 == which % 255;
                        break;
                    case Aim::kPlace:
                        in_aim = (i + 5 * j) % 16 == which % 16;
                        break;
                    case Aim::kRow:
                        in_aim = i == which % t.blockRows;
                        break;
                    case Aim::kColumn:
                        in_aim = j == which % t.blockCols;
                        break;
                    case Aim::kRunClass:
                        in_aim = ((j >> shift) + 5 * i) % 6 == which % 6;
                        break;
                    default: {
                        const int top = which % t.blockRows;
                        const int left = value % t.blockCols;
                        in_aim = i >= top && i < top + 6 && j >= left && j < left + 6;
                        break;
                    }
                }
                if (in_aim) {
                    blocks.emplace_back(i, j);
                }
            }
        }
        const std::size_t take = blocks.size() * static_cast<std::size_t>(share) / 256;
        for (std::size_t n = 0; n < take; ++n) {
            t.Apply(blocks[n].first, blocks[n].second, change, value);
        }
    }

    const std::vector<std::uint8_t> changed =
        ChangedAreas(image, t.image, t.blockRows, t.blockCols);
    std::size_t count = 0;
    for (const std::uint8_t c : changed) {
        count += c;
    }
    const keyed::KeyedReport report = keyed::KeyedVerify(t.image, key);
    fuzz::CheckReport(t.image, report);
    if (count == 0) {
        Require(report.verdict == keyed::Verdict::kAuthentic);
        return 0;
    }
    // The grid found, exactly the changed blocks failing.
    Require(report.verdict == keyed::Verdict::kAltered && report.version == 2);
    Require(report.grid_y == 0 && report.grid_x == 0 && report.first_block_row == 0 &&
            report.first_block_col == 0);
    Require(report.failed.size() == changed.size());
    for (std::size_t n = 0; n < changed.size(); ++n) {
        Require((report.failed[n] == 1) == (changed[n] != 0));
    }
    // The message, when its blocks are intact.
    v2::ImageIdBytes idBytes{};
    std::copy(id.begin(), id.end(), idBytes.begin());
    const v2::Places places(key, idBytes);
    bool intact = true;
    for (const auto& block : places.MessageBlocks(shift, t.blockRows, t.blockCols,
                                                  v2::MessageBlockCount(message.size()))) {
        intact &= changed[static_cast<std::size_t>(block.row * t.blockCols + block.col)] == 0;
    }
    if (intact && report.detail.rfind("no header copy holds", 0) != 0) {
        Require(report.message_authentic &&
                std::string(report.message.begin(), report.message.end()) == message);
    }
    if (recover) {
        cv::Mat restored(t.image.size(), t.image.type());
        keyed::KeyedReport again;
        DetectReport detect;
        KeyedRestorePixels(t.image, true, key, restored, &again, &detect);
        // Grey parity is found from the filler when every header copy is gone.
        Require(detect.restore == RestoreState::kWritten);
        Require(detect.restored.size() == count && detect.unrestorable.empty());
    }
    return 0;
}
