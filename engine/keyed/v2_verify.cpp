#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/keyed/keyed_conclusion.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/tag_check.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_display.h"
#include "engine/keyed/v2_first_pass.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_probe.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/keyed/v2_search.h"
#include "engine/keyed/v2_verdict.h"

namespace lumisign::keyed::v2 {
namespace {

// The windows of the transform that a check under header covers: those whose
// signed block lies in the signed grid and whose signed area lies wholly in
// the image.
CheckGrid GridUnder(int rows, int cols, const Transform& at, const Header& header) {
    CheckGrid grid;
    grid.gridY = at.gridY;
    grid.gridX = at.gridX;
    grid.rowShift = at.rowShift;
    grid.colShift = at.colShift;
    const long long windowRows = (rows - at.gridY) / kBlock;
    const long long windowCols = (cols - at.gridX) / kBlock;
    const long long signedRows = header.height / kBlock;
    const long long signedCols = header.width / kBlock;
    // Image pixel (y, x) is signed pixel (y + offsetY, x + offsetX).
    const long long offsetY = at.rowShift * kBlock - at.gridY;
    const long long offsetX = at.colShift * kBlock - at.gridX;
    const auto ends = [](long long windows, long long shift, long long signedCount, int origin,
                         long long lastEnd, int limit) {
        std::vector<int> out;
        for (long long a = 0; a < windows; ++a) {
            const long long i = a + shift;
            const long long start = origin + a * kBlock;
            const long long end = i == signedCount - 1 ? lastEnd : start + kBlock;
            out.push_back(i < 0 || i >= signedCount || end > limit ? -1 : static_cast<int>(end));
        }
        return out;
    };
    grid.rowEnd = ends(windowRows, at.rowShift, signedRows, at.gridY,
                       static_cast<long long>(header.height) - offsetY, rows);
    grid.colEnd = ends(windowCols, at.colShift, signedCols, at.gridX,
                       static_cast<long long>(header.width) - offsetX, cols);
    return grid;
}

// The report's grid and block states from a check under a transform.
KeyedReport GridReport(int rows, int cols, const Transform& at, const Header& header,
                       CheckedBlocks checked) {
    KeyedReport out;
    out.version = kVersion;
    out.payload_kind = header.payloadKind;
    out.message_length = header.messageLength;
    out.image_id = header.id;
    out.signed_width = static_cast<int>(header.width);
    out.signed_height = static_cast<int>(header.height);
    out.signed_channels = header.channels;
    out.grid_y = at.gridY;
    out.grid_x = at.gridX;
    out.block_rows = static_cast<int>((rows - at.gridY) / kBlock);
    out.block_cols = static_cast<int>((cols - at.gridX) / kBlock);
    out.first_block_row = at.rowShift;
    out.first_block_col = at.colShift;
    // The signed image's last block row and column, where the grid has them.
    const long long lastRow = static_cast<long long>(header.height / kBlock) - 1 - at.rowShift;
    if (lastRow >= 0 && lastRow < out.block_rows) {
        out.edge_row = static_cast<int>(lastRow);
        out.edge_area_rows = static_cast<int>(static_cast<long long>(header.height) -
                                              at.rowShift * kBlock - lastRow * kBlock);
    }
    const long long lastCol = static_cast<long long>(header.width / kBlock) - 1 - at.colShift;
    if (lastCol >= 0 && lastCol < out.block_cols) {
        out.edge_col = static_cast<int>(lastCol);
        out.edge_area_cols = static_cast<int>(static_cast<long long>(header.width) -
                                              at.colShift * kBlock - lastCol * kBlock);
    }
    out.failed = std::move(checked.state);
    out.failed_count = checked.failing;
    out.unverified_pixels = static_cast<long long>(rows) * cols - checked.covered;
    return out;
}

// One more read of the image: the grid checked under each header's block key.
bool CheckPass(ImageBands* bands, const Transform& at, const SecretKey& key,
               const std::vector<HeaderBytes>& headers, std::vector<CheckedBlocks>* results,
               Fault* fault, const std::vector<ProbeRow>& onlyRows = {}) {
    std::vector<BlockKeyBytes> keys(headers.size());
    for (std::size_t h = 0; h < headers.size(); ++h) {
        BlockKey(key, headers[h].data(), keys[h].data());
    }
    // Every header checked shares the transform; the grid is the first's,
    // and the headers of one collage agree on the signed size.
    CheckGrid grid =
        GridUnder(bands->shape().rows, bands->shape().cols, at, Parse(headers[0].data()));
    if (!onlyRows.empty()) {
        // A probe: only these signed rows are checked.
        std::vector<int> rowEnd(grid.rowEnd.size(), -1);
        for (const ProbeRow& row : onlyRows) {
            const long long a = row.row - at.rowShift;
            if (a >= 0 && a < static_cast<long long>(rowEnd.size())) {
                rowEnd[static_cast<std::size_t>(a)] = grid.rowEnd[static_cast<std::size_t>(a)];
            }
        }
        grid.rowEnd = std::move(rowEnd);
    }
    BandTagCheck check(std::move(grid), BitPlacesFor(bands->shape().channels()), std::move(keys));
    SecondThread* second = bands->second();
    if (!bands->Pass(
            [&](Band* read, int firstRow) {
                const cv::Mat band = WithAlpha(read->pixels, read->alpha);
                check.Add(band, firstRow, second);
                return true;
            },
            fault)) {
        return false;
    }
    *results = check.Finish();
    return true;
}

// Whether the first pass checked the own grid under exactly this header.
bool GuessIs(const FirstPass& first, const Header& header) {
    return first.guessed && header.payloadKind == first.guess.payloadKind &&
           header.channels == first.guess.channels && header.width == first.guess.width &&
           header.height == first.guess.height && header.id == first.guess.id;
}

bool IsOwnGrid(const Transform& at) {
    return at.gridY == 0 && at.gridX == 0 && at.rowShift == 0 && at.colShift == 0;
}

// A header copy held: the blocks checked under it (under the one of several
// that fewer blocks fail) and the message read.
Outcome FromHeaders(ImageBands* bands, const FirstPass& first, const SecretKey& key,
                    const FoundHeaders& found, KeyedReport* report, Fault* fault) {
    std::vector<CheckedBlocks> results;
    if (found.headers.size() == 1 && IsOwnGrid(found.at) &&
        GuessIs(first, Parse(found.headers[0].bytes.data()))) {
        results.push_back(first.blocks);
    } else if (found.headers.size() > 1) {
        // The headers of a collage may name other sizes: each its own grid.
        for (const HeldHeader& header : found.headers) {
            std::vector<CheckedBlocks> one;
            if (!CheckPass(bands, found.at, key, {header.bytes}, &one, fault)) {
                return Outcome::kUnreadable;
            }
            results.push_back(std::move(one[0]));
        }
    } else if (!CheckPass(bands, found.at, key, {found.headers[0].bytes}, &results, fault)) {
        return Outcome::kUnreadable;
    }
    std::size_t chosen = 0;
    for (std::size_t h = 1; h < results.size(); ++h) {
        if (results[h].failing < results[chosen].failing) {
            chosen = h;
        }
    }
    const std::uint8_t* headerBytes = found.headers[chosen].bytes.data();
    const TagForm form = found.headers[chosen].form;
    const Header header = Parse(headerBytes);
    const Places places(key, header.id);
    const std::vector<DisplayItem>& display = bands->extras().display;
    const DisplayDigest digest = DigestOf(display);
    const MessageRead message =
        ReadMessage(PlaneStreams(first.plane, found.at), places, key, headerBytes,
                    form == TagForm::kDisplay ? &digest : nullptr);
    KeyedReport out = GridReport(bands->shape().rows, bands->shape().cols, found.at, header,
                                 std::move(results[chosen]));
    out.header_held = true;
    if (message.read) {
        out.message = message.bytes;
        out.message_authentic = message.authentic;
    }
    DecideVerdict(header, form, display, bands->shape().rows, bands->shape().cols,
                  bands->shape().channels(), found.at, found.headers.size(), message, &out);
    *report = std::move(out);
    return Outcome::kFound;
}

// No header copy holds anywhere. The blocks carry the identifier in the
// open, so on the image's own grid the header they were signed under is
// known but for the message length: if any block's tag holds under it, the
// watermark is this key's and every block that fails is reported. Only the
// identifier most blocks carry is tried, and the whole grid is checked under
// a guess only once a block of the probe rows holds under it: a forged
// image costs a few rows of tags, not a pass per identifier.
Outcome FromBlocksAlone(ImageBands* bands, const FirstPass& first, const SecretKey& key,
                        const SearchedGrid& own, KeyedReport* report, Fault* fault) {
    const std::vector<ImageIdBytes>& ids = own.ids;
    if (ids.empty()) {
        return Outcome::kNone;
    }
    // The identifier with each payload kind, which the block key covers.
    std::vector<HeaderBytes> headers(2);
    std::vector<Header> parsed(2);
    for (std::size_t n = 0; n < parsed.size(); ++n) {
        parsed[n].payloadKind = static_cast<std::uint8_t>(n);
        parsed[n].channels = static_cast<std::uint8_t>(bands->shape().channels());
        parsed[n].width = static_cast<std::uint32_t>(bands->shape().cols);
        parsed[n].height = static_cast<std::uint32_t>(bands->shape().rows);
        parsed[n].id = ids.front();
        Serialise(parsed[n], headers[n].data());
    }
    std::vector<CheckedBlocks> results;
    if (GuessIs(first, parsed[0]) && first.blocks.passing > 0) {
        results.push_back(first.blocks);
    } else {
        std::vector<CheckedBlocks> probed;
        if (!CheckPass(bands, own.at, key, headers, &probed, fault, own.probeRows)) {
            return Outcome::kUnreadable;
        }
        if (probed[0].passing == 0 && probed[1].passing == 0) {
            return Outcome::kNone;
        }
        if (!CheckPass(bands, own.at, key, headers, &results, fault)) {
            return Outcome::kUnreadable;
        }
    }
    for (std::size_t n = 0; n < results.size(); ++n) {
        if (results[n].passing == 0) {
            continue;
        }
        *report = GridReport(bands->shape().rows, bands->shape().cols, own.at, parsed[n],
                             std::move(results[n]));
        Conclude(report, Verdict::kAltered, VerdictReason::NoHeaderCopy,
                 "no header copy holds; " + FailingText(report->failed_count));
        return Outcome::kFound;
    }
    return Outcome::kNone;
}

// Nothing can be checked, but blocks whose payload is their own pad show
// that a watermark of this key was there: the filler of a version 2 image.
// Under each transform and identifier, the windows of the probe rows are
// looked at, at most kFillerWindows of them.
constexpr int kFillerWindows = 256;

bool PresentButUncheckable(const StreamPlane& plane, const SecretKey& key,
                           const std::vector<SearchedGrid>& searched, KeyedReport* report) {
    for (const SearchedGrid& grid : searched) {
        const Transform& at = grid.at;
        const PlaneStreams streams(plane, at);
        const std::vector<ProbeRow>& rows = grid.probeRows;
        for (const ImageIdBytes& id : grid.ids) {
            const Places places(key, id);
            int matching = 0;
            int looked = 0;
            for (std::size_t r = 0; r < rows.size() && matching < 2 && looked < kFillerWindows;
                 ++r) {
                const long long i = rows[r].row;
                const long long a = i - at.rowShift;
                for (long long b = 0; b < streams.cols() && matching < 2 && looked < kFillerWindows;
                     ++b) {
                    const long long j = b + at.colShift;
                    if (j < 0) {
                        continue;
                    }
                    ++looked;
                    std::uint8_t bytes[kStreamBytes];
                    streams.Read(a, b, bytes);
                    std::uint8_t pad[kPayloadBytes];
                    places.Pad(i, j, pad);
                    matching += std::memcmp(pad, bytes + kPayloadOffset, kPayloadBytes) == 0;
                }
            }
            if (matching >= 2) {
                KeyedReport out;
                out.version = kVersion;
                out.image_id = id;
                Conclude(&out, Verdict::kAltered, VerdictReason::PresentButDamaged);
                out.unverified_pixels = static_cast<long long>(plane.rows()) * plane.cols();
                *report = std::move(out);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Outcome Verify(ImageBands* bands, const FirstPass& first, const SecretKey& key, KeyedReport* report,
               Fault* fault) {
    FoundHeaders found;
    std::vector<SearchedGrid> searched;
    if (FindHeaders(first.plane, key, &found, &searched)) {
        return FromHeaders(bands, first, key, found, report, fault);
    }
    // The own grid is always searched first.
    if (const Outcome alone = FromBlocksAlone(bands, first, key, searched.front(), report, fault);
        alone != Outcome::kNone) {
        return alone;
    }
    return PresentButUncheckable(first.plane, key, searched, report) ? Outcome::kFound
                                                                     : Outcome::kNone;
}

bool CarriesLocators(const cv::Mat& image, bool rgbOrder) {
    BitPlaces bits = BitPlacesFor(image.channels());
    if (rgbOrder && image.channels() >= 3) {
        bits.streamChannel = 0;
    }
    // The locators of a lattice of at most about 4096 blocks of the own grid,
    // read where they lie.
    const long long windowRows = image.rows / kBlock;
    const long long windowCols = image.cols / kBlock;
    if (windowRows <= 0 || windowCols <= 0) {
        return false;
    }
    const long long stride = std::max<long long>(
        1, static_cast<long long>(
               std::ceil(std::sqrt(static_cast<double>(windowRows * windowCols) / 4096))));
    long long sampled = 0;
    long long agreeing = 0;
    for (long long a = 0; a < windowRows; a += stride) {
        for (long long b = 0; b < windowCols; b += stride) {
            const cv::Mat core = image(cv::Rect(static_cast<int>(b * kBlock),
                                                static_cast<int>(a * kBlock), kBlock, kBlock));
            std::uint8_t bytes[kStreamBytes];
            ReadStream(core, bits, 0, 0, bytes);
            agreeing += bytes[0] == (a & 0xff) && bytes[1] == (b & 0xff);
            ++sampled;
        }
    }
    return sampled >= 8 && agreeing * 4 >= sampled * 3;
}

}  // namespace lumisign::keyed::v2
