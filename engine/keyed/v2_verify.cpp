#include <algorithm>
#include <cstring>

#include <opencv2/core/utility.hpp>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/keyed/v2_search.h"
#include "engine/keyed/v2_verdict.h"

namespace lumisign::keyed::v2 {
namespace {

struct Checked {
    std::vector<std::uint8_t> state;  // per window: 0 holds, 1 fails, 2 not checked
    std::size_t failing = 0;
    std::size_t passing = 0;
    long long covered = 0;  // pixels of the checked areas
    int edgeRow = -1;
    int edgeAreaRows = kBlock;
    int edgeCol = -1;
    int edgeAreaCols = kBlock;
};

// Checks every window of the grid whose signed block lies in the signed grid
// and whose signed area is wholly in the image.
Checked CheckBlocks(const cv::Mat& image, const BitPlaces& bits, const Transform& at,
                    const Header& header, const std::uint8_t blockKey[kBlockKeyBytes]) {
    Checked checked;
    const long long windowRows = (image.rows - at.gridY) / kBlock;
    const long long windowCols = (image.cols - at.gridX) / kBlock;
    const long long signedRows = header.height / kBlock;
    const long long signedCols = header.width / kBlock;
    // Image pixel (y, x) is signed pixel (y + offsetY, x + offsetX).
    const long long offsetY = at.rowShift * kBlock - at.gridY;
    const long long offsetX = at.colShift * kBlock - at.gridX;
    const long long lastRowEnd = static_cast<long long>(header.height) - offsetY;
    const long long lastColEnd = static_cast<long long>(header.width) - offsetX;
    checked.state.assign(static_cast<std::size_t>(windowRows * windowCols), 2);
    if (const long long a = signedRows - 1 - at.rowShift; a >= 0 && a < windowRows) {
        checked.edgeRow = static_cast<int>(a);
        checked.edgeAreaRows = static_cast<int>(lastRowEnd - (at.gridY + a * kBlock));
    }
    if (const long long b = signedCols - 1 - at.colShift; b >= 0 && b < windowCols) {
        checked.edgeCol = static_cast<int>(b);
        checked.edgeAreaCols = static_cast<int>(lastColEnd - (at.gridX + b * kBlock));
    }
    std::vector<long long> coveredRows(static_cast<std::size_t>(windowRows), 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(windowRows)), [&](const cv::Range& range) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        std::uint8_t stored[crypto_shorthash_BYTES];
        for (long long a = range.start; a < range.end; ++a) {
            const long long i = a + at.rowShift;
            if (i < 0 || i >= signedRows) {
                continue;
            }
            const int y = static_cast<int>(at.gridY + a * kBlock);
            const long long yEnd = i == signedRows - 1 ? lastRowEnd : y + kBlock;
            if (yEnd > image.rows) {
                continue;
            }
            for (long long b = 0; b < windowCols; ++b) {
                const long long j = b + at.colShift;
                if (j < 0 || j >= signedCols) {
                    continue;
                }
                const int x = static_cast<int>(at.gridX + b * kBlock);
                const long long xEnd = j == signedCols - 1 ? lastColEnd : x + kBlock;
                if (xEnd > image.cols) {
                    continue;
                }
                ComputeTag(image, bits, static_cast<std::uint32_t>(i),
                           static_cast<std::uint32_t>(j), y, x, static_cast<int>(yEnd),
                           static_cast<int>(xEnd), blockKey, tag);
                ReadTag(image, bits, y, x, stored);
                const bool fails = std::memcmp(tag, stored, sizeof(tag)) != 0;
                checked.state[static_cast<std::size_t>(a * windowCols + b)] = fails ? 1 : 0;
                coveredRows[static_cast<std::size_t>(a)] += (yEnd - y) * (xEnd - x);
            }
        }
    });
    for (const long long pixels : coveredRows) {
        checked.covered += pixels;
    }
    checked.failing = static_cast<std::size_t>(
        std::count(checked.state.begin(), checked.state.end(), std::uint8_t{1}));
    checked.passing = static_cast<std::size_t>(
        std::count(checked.state.begin(), checked.state.end(), std::uint8_t{0}));
    return checked;
}

// The report's grid and block states from a check under a transform.
KeyedReport GridReport(const cv::Mat& image, const Transform& at, const Header& header,
                       Checked checked) {
    KeyedReport out;
    out.version = kVersion;
    out.image_id = header.id;
    out.signed_width = static_cast<int>(header.width);
    out.signed_height = static_cast<int>(header.height);
    out.grid_y = at.gridY;
    out.grid_x = at.gridX;
    out.block_rows = static_cast<int>((image.rows - at.gridY) / kBlock);
    out.block_cols = static_cast<int>((image.cols - at.gridX) / kBlock);
    out.first_block_row = at.rowShift;
    out.first_block_col = at.colShift;
    out.failed = std::move(checked.state);
    out.failed_count = checked.failing;
    out.edge_row = checked.edgeRow;
    out.edge_area_rows = checked.edgeAreaRows;
    out.edge_col = checked.edgeCol;
    out.edge_area_cols = checked.edgeAreaCols;
    out.unverified_pixels = static_cast<long long>(image.rows) * image.cols - checked.covered;
    return out;
}

Checked CheckUnder(const cv::Mat& image, const BitPlaces& bits, const Transform& at,
                   const SecretKey& key, const std::uint8_t header[kHeaderBytes]) {
    std::uint8_t blockKey[kBlockKeyBytes];
    BlockKey(key, header, blockKey);
    Checked checked = CheckBlocks(image, bits, at, Parse(header), blockKey);
    sodium_memzero(blockKey, sizeof(blockKey));
    return checked;
}

// A header copy held: check the blocks under it (under the one of several
// that fewer blocks fail) and read the message.
KeyedReport FromHeader(const cv::Mat& image, const BitPlaces& bits, const SecretKey& key,
                       const FoundHeaders& found) {
    std::size_t chosen = 0;
    Checked checked;
    for (std::size_t h = 0; h < found.headers.size(); ++h) {
        Checked under = CheckUnder(image, bits, found.at, key, found.headers[h].data());
        if (h == 0 || under.failing < checked.failing) {
            checked = std::move(under);
            chosen = h;
        }
    }
    const std::uint8_t* headerBytes = found.headers[chosen].data();
    const Header header = Parse(headerBytes);
    const Places places(key, header.id);
    const MessageRead message =
        ReadMessage(ImageStreams(image, bits, found.at), places, key, headerBytes);
    KeyedReport out = GridReport(image, found.at, header, std::move(checked));
    if (message.read) {
        out.message = message.bytes;
        out.message_authentic = message.authentic;
    }
    DecideVerdict(header, image.rows, image.cols, image.channels(), found.at, found.headers.size(),
                  message, &out);
    return out;
}

// No header copy holds anywhere. The blocks carry the identifier in the
// open, so on the image's own grid the header they were signed under is
// known but for the message length: if any block's tag holds under it, the
// watermark is this key's and every block that fails is reported.
bool FromBlocksAlone(const cv::Mat& image, const BitPlaces& bits, const SecretKey& key,
                     KeyedReport* report) {
    const Transform own;
    for (const ImageIdBytes& id : VoteOnIds(ImageStreams(image, bits, own))) {
        Header header;
        header.channels = static_cast<std::uint8_t>(image.channels());
        header.width = static_cast<std::uint32_t>(image.cols);
        header.height = static_cast<std::uint32_t>(image.rows);
        header.id = id;
        std::uint8_t bytes[kHeaderBytes];
        Serialise(header, bytes);
        Checked checked = CheckUnder(image, bits, own, key, bytes);
        if (checked.passing == 0) {
            continue;
        }
        *report = GridReport(image, own, header, std::move(checked));
        report->verdict = Verdict::kAltered;
        report->detail = "no header copy holds; " + FailingText(report->failed_count);
        return true;
    }
    return false;
}

// Nothing can be checked, but blocks whose payload is their own pad show
// that a watermark of this key was there: the filler of a version 2 image.
bool PresentButUncheckable(const cv::Mat& image, const BitPlaces& bits, const SecretKey& key,
                           KeyedReport* report) {
    for (const Transform& at : CandidateTransforms(image, bits)) {
        for (const ImageIdBytes& id : VoteOnIds(ImageStreams(image, bits, at))) {
            const Places places(key, id);
            const long long windowRows = (image.rows - at.gridY) / kBlock;
            const long long windowCols = (image.cols - at.gridX) / kBlock;
            int matching = 0;
            for (long long a = 0; a < windowRows && matching < 2; ++a) {
                for (long long b = 0; b < windowCols && matching < 2; ++b) {
                    const long long i = a + at.rowShift;
                    const long long j = b + at.colShift;
                    if (i < 0 || j < 0) {
                        continue;
                    }
                    std::uint8_t bytes[kStreamBytes];
                    ReadStream(image, bits, static_cast<int>(at.gridY + a * kBlock),
                               static_cast<int>(at.gridX + b * kBlock), bytes);
                    std::uint8_t pad[kPayloadBytes];
                    places.Pad(i, j, pad);
                    matching += std::memcmp(pad, bytes + kPayloadOffset, kPayloadBytes) == 0;
                }
            }
            if (matching >= 2) {
                KeyedReport out;
                out.version = kVersion;
                out.image_id = id;
                out.verdict = Verdict::kAltered;
                out.detail = "a keyed watermark of this key is present, but too damaged to check";
                out.unverified_pixels = static_cast<long long>(image.rows) * image.cols;
                *report = std::move(out);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool Verify(const cv::Mat& image, const SecretKey& key, KeyedReport* report) {
    const BitPlaces bits = BitPlacesFor(image.channels());
    FoundHeaders found;
    if (FindHeaders(image, bits, key, &found)) {
        *report = FromHeader(image, bits, key, found);
        return true;
    }
    return FromBlocksAlone(image, bits, key, report) ||
           PresentButUncheckable(image, bits, key, report);
}

bool CarriesLocators(const cv::Mat& image, bool rgbOrder) {
    BitPlaces bits = BitPlacesFor(image.channels());
    if (rgbOrder && image.channels() >= 3) {
        bits.streamChannel = 0;
    }
    LocatorVote vote;
    return VoteOnLocators(image, bits, 0, 1, 0, 1, &vote) && vote.rowShift == 0 &&
           vote.colShift == 0 && vote.sampled >= 8 && vote.agreeing * 4 >= vote.sampled * 3;
}

}  // namespace lumisign::keyed::v2
