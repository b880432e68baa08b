#include "engine/recovery/parity_search.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_places.h"
#include "engine/recovery/erasure_code.h"
#include "engine/recovery/intact_blocks.h"
#include "engine/recovery/recovery_layout.h"
#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;
// Bytes that must agree beyond what the unknown references explain: a wrong
// length passes with odds of 2^-64.
constexpr int kAgreeing = 8;
// Codewords of fewest unknown references tried for each data layout; one
// whose parity lies mostly in altered blocks gives way to the next.
constexpr std::size_t kTried = 4;

// A codeword's data as the intact blocks give it.
struct Codeword {
    long long index = 0;
    std::vector<std::uint8_t> data;
    std::vector<int> unknown;
};

// The codewords of the layout's data with the fewest unknown symbols. The
// data symbols' places depend on k alone, so one choice serves every length
// of the same k.
std::vector<Codeword> FewestUnknown(const Layout& layout, const IntactBlocks& intact) {
    const int k = layout.k();
    const int r = layout.referenceSymbols();
    const long long dataSymbols = layout.blocks() * r;
    const auto unknownCount = [&](long long c) {
        int count = 0;
        for (int i = 0; i < k; ++i) {
            const long long s = layout.DataSymbol(c, i);
            count += s < dataSymbols && intact.known[static_cast<std::size_t>(s / r)] == 0;
        }
        return count;
    };
    std::vector<std::pair<int, long long>> ranked;
    ranked.reserve(static_cast<std::size_t>(layout.codewords()));
    for (long long c = 0; c < layout.codewords(); ++c) {
        ranked.emplace_back(unknownCount(c), c);
    }
    const std::size_t kept = std::min(kTried, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept),
                      ranked.end());
    std::vector<Codeword> chosen(kept);
    for (std::size_t w = 0; w < kept; ++w) {
        Codeword& word = chosen[w];
        word.index = ranked[w].second;
        word.data.assign(static_cast<std::size_t>(k), 0);
        for (int i = 0; i < k; ++i) {
            const long long s = layout.DataSymbol(word.index, i);
            if (s >= dataSymbols) {
                continue;  // padding: zero
            }
            if (intact.known[static_cast<std::size_t>(s / r)] == 0) {
                word.unknown.push_back(i);
            } else {
                word.data[static_cast<std::size_t>(i)] = intact.refs[static_cast<std::size_t>(s)];
            }
        }
    }
    return chosen;
}

enum class Agreement { kAgrees, kDisagrees, kUntestable };

// Whether the parity of word, where the layout puts it, agrees with its data;
// untestable when too little of it lies in intact blocks.
Agreement Agrees(const Layout& layout, const IntactBlocks& intact, const Codeword& word,
                 std::vector<int>& rows, std::vector<std::uint8_t>& bytes) {
    const int wanted = static_cast<int>(word.unknown.size()) + kAgreeing;
    rows.clear();
    bytes.clear();
    for (int j = 0; j < layout.m() && static_cast<int>(rows.size()) < wanted; ++j) {
        long long block = 0;
        int offset = 0;
        layout.SlotPlace(layout.ParitySlot(word.index, j), &block, &offset);
        if (intact.known[static_cast<std::size_t>(block)] == 0) {
            continue;
        }
        rows.push_back(layout.k() + j);
        bytes.push_back(intact.parity[static_cast<std::size_t>(block) * keyed::v2::kPayloadBytes +
                                      static_cast<std::size_t>(offset)]);
    }
    if (static_cast<int>(rows.size()) < wanted) {
        return Agreement::kUntestable;
    }
    const int agreeing = ParityAgreement(layout.k(), word.data.data(), word.unknown, rows.data(),
                                         bytes.data(), static_cast<int>(rows.size()));
    if (agreeing == -2) {
        return Agreement::kUntestable;
    }
    return agreeing >= kAgreeing ? Agreement::kAgrees : Agreement::kDisagrees;
}

}  // namespace

bool LocateGreyParity(const IntactBlocks& intact, const keyed::SecretKey& key,
                      keyed::KeyedReport* report) {
    try {
        if (report->block_rows <= 0 || report->block_cols <= 0) {
            return false;
        }
        const long long signedRows = report->signed_height / kBlock;
        const long long signedCols = report->signed_width / kBlock;
        keyed::v2::ImageIdBytes id{};
        std::copy(report->image_id.begin(), report->image_id.end(), id.begin());
        Layout layout(signedRows, signedCols, 1, key, id, 0);
        if (intact.known.size() != static_cast<std::size_t>(layout.blocks()) ||
            intact.refs.size() != intact.known.size() * layout.referenceBytes() ||
            intact.parity.size() != intact.known.size() * keyed::v2::kPayloadBytes) {
            return false;  // not a grey image's blocks
        }
        std::vector<Codeword> words;
        int wordsFor = 0;  // the k the words were chosen for
        std::vector<int> rows;
        std::vector<std::uint8_t> bytes;
        // The shortest message takes ceil(16 / 5) blocks; one block at least
        // is left for parity. Shorter messages are tried first: they are the
        // common ones.
        const long long fewest = static_cast<long long>(keyed::v2::MessageBlockCount(0));
        for (long long blocks = fewest; blocks < layout.plainBlocks(); ++blocks) {
            layout.TakeMessageBlocks(blocks);
            if (layout.m() == 0) {
                continue;
            }
            if (layout.k() != wordsFor) {
                words = FewestUnknown(layout, intact);
                wordsFor = layout.k();
            }
            for (const Codeword& word : words) {
                const Agreement agreement = Agrees(layout, intact, word, rows, bytes);
                if (agreement == Agreement::kDisagrees) {
                    break;
                }
                if (agreement == Agreement::kAgrees) {
                    report->message_length = static_cast<std::size_t>(
                        blocks * static_cast<long long>(keyed::v2::kPayloadBytes) -
                        static_cast<long long>(keyed::v2::kMessageTagBytes));
                    report->parity_located = true;
                    return true;
                }
            }
        }
        return false;
    } catch (...) {
        return false;  // out of memory
    }
}

bool LocateGreyParity(const cv::Mat& grey, const keyed::SecretKey& key,
                      keyed::KeyedReport* report) {
    try {
        if (grey.channels() != 1 || report->block_rows <= 0 || report->block_cols <= 0) {
            return false;
        }
        const long long signedRows = report->signed_height / kBlock;
        const long long signedCols = report->signed_width / kBlock;
        return LocateGreyParity(
            ReadIntactBlocks(grey, key, *report, signedCols, signedRows * signedCols), key, report);
    } catch (...) {
        return false;  // out of memory, here or on a thread of the pool
    }
}

}  // namespace lumisign::recovery
