#include "engine/keyed/v2_id_vote.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "engine/keyed/v2_id_code.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_search.h"

namespace lumisign::keyed::v2 {
namespace {

// A place whose every block lost its locators takes its unplaced votes only
// where most places still have placed ones: under a wrong grid none has, and
// its unplaced bytes say nothing.
constexpr int kPlacedPlacesForUnplaced = 12;
// Repairs: a runner-up is contested with at least this many votes and at
// least 1/kContestedShare of the top's, at up to kContestedPlaces places.
constexpr int kContestedVotes = 2;
constexpr int kContestedShare = 8;
constexpr std::size_t kContestedPlaces = 8;

int Total(const std::array<int, 256>& c) {
    return std::accumulate(c.begin(), c.end(), 0);
}

// The most voted byte, ties to the smaller, and the runner-up.
void Ranked(const std::array<int, 256>& c, std::size_t* top, std::size_t* next) {
    *top = 0;
    *next = 1;
    for (std::size_t v = 1; v < c.size(); ++v) {
        if (c[v] > c[*top]) {
            *next = *top;
            *top = v;
        } else if (v != *top && c[v] > c[*next]) {
            *next = v;
        }
    }
}

// Each place's votes: the placed ones, or the unplaced ones for a place that
// has none where most places have some.
std::vector<std::array<int, 256>> Counts(const IdVotes& votes) {
    std::vector<std::array<int, 256>> counts = votes.placed;
    int placedPlaces = 0;
    for (const auto& c : counts) {
        placedPlaces += Total(c) > 0;
    }
    if (placedPlaces >= kPlacedPlacesForUnplaced) {
        for (std::size_t p = 0; p < counts.size(); ++p) {
            if (Total(counts[p]) == 0) {
                counts[p] = votes.unplaced[p];
            }
        }
    }
    return counts;
}

// first with the other byte at the k-th alternative place wherever bit k of
// m is set, for m from 0 (first itself, when withFirst) or 1 up to 2^n - 1,
// n the number of alternatives.
std::vector<ImageIdBytes> Combinations(
    const ImageIdBytes& first, const std::vector<std::pair<std::size_t, std::uint8_t>>& others,
    bool withFirst) {
    std::vector<ImageIdBytes> ids;
    for (std::size_t mask = withFirst ? 0 : 1; mask < (std::size_t{1} << others.size()); ++mask) {
        ImageIdBytes id = first;
        for (std::size_t t = 0; t < others.size(); ++t) {
            if ((mask >> t) & 1) {
                id[others[t].first] = others[t].second;
            }
        }
        ids.push_back(id);
    }
    return ids;
}

}  // namespace

IdVotes CountIdVotes(const StreamSource& source) {
    IdVotes votes;
    votes.placed.resize(kIdBytes);
    votes.unplaced.resize(kIdBytes);
    votes.coded.resize(kIdCodeSymbols);
    for (auto& c : votes.coded) {
        c.fill(0);
    }
    for (auto& c : votes.placed) {
        c.fill(0);
    }
    for (auto& c : votes.unplaced) {
        c.fill(0);
    }
    const long long windowRows = source.rows();
    const long long windowCols = source.cols();
    votes.seen.reserve(static_cast<std::size_t>(std::max(0LL, windowRows * windowCols)));
    // Every window votes. A lattice of them would read only some of the
    // places wherever its stride shares a factor with 16, and would tell an
    // attacker which few blocks to change.
    for (long long a = 0; a < windowRows; ++a) {
        const long long i = a + source.rowShift();
        if (i < 0) {
            continue;
        }
        const long long firstB = std::max(0LL, -source.colShift());
        const long long j0 = firstB + source.colShift();
        // Place and position step with j: by 5 modulo 16 and 7 modulo 255.
        int place = IdByteOf(i, j0);
        int position = IdCodePosition(i, j0);
        const auto rowLocator = static_cast<std::uint8_t>(i & 0xff);
        const bool top = 2 * a < windowRows;
        for (long long b = firstB; b < windowCols; ++b) {
            const long long j = b + source.colShift();
            std::uint8_t bytes[3];
            source.ReadPublic(a, b, bytes);
            ++votes.windows;
            if (bytes[0] != rowLocator || bytes[1] != static_cast<std::uint8_t>(j & 0xff)) {
                ++votes.unplaced[static_cast<std::size_t>(place)][bytes[2]];
            } else {
                ++votes.speaking;
                ++votes.placed[static_cast<std::size_t>(place)][bytes[2]];
                ++votes.coded[static_cast<std::size_t>(position)][bytes[2]];
                IdVotes::Seen seen{};
                seen.place = static_cast<std::uint8_t>(place);
                seen.position = static_cast<std::uint8_t>(position);
                seen.byte = bytes[2];
                seen.top = top ? 1 : 0;
                seen.left = 2 * b < windowCols ? 1 : 0;
                votes.seen.push_back(seen);
            }
            place = (place + 5) & 15;
            position =
                position + 7 >= kIdCodeSymbols ? position + 7 - kIdCodeSymbols : position + 7;
        }
    }
    return votes;
}

std::vector<ImageIdBytes> VoteOnIds(const StreamSource& source) {
    if (source.rows() <= 0 || source.cols() <= 0) {
        return {};
    }
    return VoteOnIds(CountIdVotes(source));
}

std::vector<ImageIdBytes> VoteOnIds(const IdVotes& votes) {
    const std::vector<std::array<int, 256>> counts = Counts(votes);
    ImageIdBytes first{};
    std::vector<std::pair<std::size_t, std::uint8_t>> tied;  // place, the other byte
    for (std::size_t p = 0; p < kIdBytes; ++p) {
        std::size_t top = 0;
        std::size_t next = 0;
        Ranked(counts[p], &top, &next);
        if (counts[p][top] == 0) {
            return {};  // no window under this transform is taken for this place
        }
        first[p] = static_cast<std::uint8_t>(top);
        // A tie, as one changed block makes of a small image's two votes:
        // both bytes are tried, at up to four places.
        if (counts[p][next] == counts[p][top] && tied.size() < 4) {
            tied.emplace_back(p, static_cast<std::uint8_t>(next));
        }
    }
    std::vector<ImageIdBytes> ids = Combinations(first, tied, true);
    // A second image pasted in: the bytes most of the disagreeing blocks carry.
    std::vector<std::array<int, 256>> others(kIdBytes);
    for (auto& c : others) {
        c.fill(0);
    }
    for (const IdVotes::Seen& s : votes.seen) {
        if (s.byte != first[s.place]) {
            ++others[s.place][s.byte];
        }
    }
    ImageIdBytes second = first;
    for (std::size_t p = 0; p < kIdBytes; ++p) {
        std::size_t top = 0;
        std::size_t next = 0;
        Ranked(others[p], &top, &next);
        if (others[p][top] >= 2) {
            second[p] = static_cast<std::uint8_t>(top);
        }
    }
    if (std::find(ids.begin(), ids.end(), second) == ids.end()) {
        ids.push_back(second);
    }
    // Two images in about equal parts: the top bytes of each half's votes
    // (top, bottom, left, right), since the votes of the whole mix both
    // identifiers.
    const auto inHalf = [](const IdVotes::Seen& v, int half) {
        return half == 0 ? v.top : half == 1 ? !v.top : half == 2 ? v.left : !v.left;
    };
    for (int half = 0; half < 4; ++half) {
        std::vector<std::array<int, 256>> part(kIdBytes);
        for (auto& c : part) {
            c.fill(0);
        }
        for (const IdVotes::Seen& v : votes.seen) {
            if (inHalf(v, half)) {
                ++part[v.place][v.byte];
            }
        }
        ImageIdBytes id{};
        bool every = true;
        for (std::size_t p = 0; p < kIdBytes && every; ++p) {
            std::size_t top = 0;
            std::size_t next = 0;
            Ranked(part[p], &top, &next);
            every = part[p][top] > 0;
            id[p] = static_cast<std::uint8_t>(top);
        }
        if (every && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<ImageIdBytes> DecodeCodedIds(const IdVotes& votes) {
    std::vector<ImageIdBytes> ids;
    const auto add = [&ids](const std::optional<ImageIdBytes>& id) {
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) {
            ids.push_back(*id);
        }
    };
    const std::optional<ImageIdBytes> first = DecodeIdVotes(votes.coded);
    add(first);
    const auto fresh = [] {
        std::vector<std::array<int, 256>> counts(kIdCodeSymbols);
        for (auto& c : counts) {
            c.fill(0);
        }
        return counts;
    };
    if (first) {
        // A second image pasted in: the votes that disagree with the first.
        const IdCodeword word = EncodeId(*first);
        std::vector<std::array<int, 256>> others = fresh();
        for (const IdVotes::Seen& s : votes.seen) {
            if (s.byte != word[static_cast<std::size_t>(s.position)]) {
                ++others[static_cast<std::size_t>(s.position)][s.byte];
            }
        }
        add(DecodeIdVotes(others));
    }
    // Two images in about equal parts: each half's votes.
    const auto inHalf = [](const IdVotes::Seen& v, int half) {
        return half == 0 ? v.top : half == 1 ? !v.top : half == 2 ? v.left : !v.left;
    };
    for (int half = 0; half < 4; ++half) {
        std::vector<std::array<int, 256>> part = fresh();
        for (const IdVotes::Seen& v : votes.seen) {
            if (inHalf(v, half)) {
                ++part[static_cast<std::size_t>(v.position)][v.byte];
            }
        }
        add(DecodeIdVotes(part));
    }
    return ids;
}

bool MostWindowsSpeak(const IdVotes& votes) {
    return votes.windows > 0 && 2 * votes.speaking >= votes.windows;
}

std::vector<ImageIdBytes> RepairIds(const IdVotes& votes) {
    const std::vector<std::array<int, 256>> counts = Counts(votes);
    ImageIdBytes first{};
    struct Contested {
        std::size_t place;
        std::uint8_t byte;
        int next;  // the runner-up's votes
        int top;   // and the top's
    };
    std::vector<Contested> contested;
    for (std::size_t p = 0; p < kIdBytes; ++p) {
        std::size_t top = 0;
        std::size_t next = 0;
        Ranked(counts[p], &top, &next);
        if (counts[p][top] == 0) {
            return {};
        }
        first[p] = static_cast<std::uint8_t>(top);
        if (counts[p][next] >= kContestedVotes &&
            counts[p][next] * kContestedShare >= counts[p][top]) {
            contested.push_back(
                Contested{p, static_cast<std::uint8_t>(next), counts[p][next], counts[p][top]});
        }
    }
    // The most contested first (the largest share of the top's votes), the
    // lower place on a tie.
    std::stable_sort(
        contested.begin(), contested.end(), [](const Contested& l, const Contested& r) {
            return static_cast<long long>(l.next) * r.top > static_cast<long long>(r.next) * l.top;
        });
    if (contested.size() > kContestedPlaces) {
        contested.resize(kContestedPlaces);
    }
    std::vector<std::pair<std::size_t, std::uint8_t>> alternatives;
    for (const Contested& c : contested) {
        alternatives.emplace_back(c.place, c.byte);
    }
    std::vector<ImageIdBytes> ids = Combinations(first, alternatives, false);
    for (std::size_t p = 0; p < kIdBytes; ++p) {
        for (int value = 0; value < 256; ++value) {
            if (value != first[p]) {
                ImageIdBytes id = first;
                id[p] = static_cast<std::uint8_t>(value);
                ids.push_back(id);
            }
        }
    }
    return ids;
}

}  // namespace lumisign::keyed::v2
