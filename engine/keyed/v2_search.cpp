#include "engine/keyed/v2_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "engine/keyed/v2_probe.h"

namespace lumisign::keyed::v2 {
namespace {

// At most this many windows are read per grid offset when voting on the grid.
constexpr long long kVoteSamples = 4096;

std::uint64_t PayloadValue(const std::uint8_t payload[kPayloadBytes]) {
    std::uint64_t value = 0;
    for (std::size_t n = 0; n < kPayloadBytes; ++n) {
        value = (value << 8) | payload[n];
    }
    return value;
}

void ValueBytes(std::uint64_t value, std::uint8_t out[kPayloadBytes]) {
    for (int n = static_cast<int>(kPayloadBytes) - 1; n >= 0; --n) {
        out[n] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

struct Choice {
    std::uint64_t value = 0;
    int votes = 0;
};

struct Holding {
    HeldHeader header;
    int votes;
};

// The carriers' votes for each part under a transform and run shift; only
// blocks whose own row and column numbers are right may vote.
bool CollectVotes(const StreamSource& source, const Places& places, int shift,
                  std::vector<Choice> best[kParts]) {
    const long long windowRows = source.rows();
    const long long windowCols = source.cols();
    const long long rowShift = source.rowShift();
    const long long colShift = source.colShift();
    if (windowRows <= 0 || windowCols <= 0) {
        return false;
    }
    std::unordered_map<std::uint64_t, int> votes[kParts];
    for (long long a = 0; a < windowRows; ++a) {
        const long long i = a + rowShift;
        if (i < 0) {
            continue;
        }
        const Places::Row row = places.RowOf(shift, i);
        const long long firstCol = std::max(0LL, colShift);
        const long long lastCol = colShift + windowCols - 1;
        if (lastCol < firstCol) {
            continue;
        }
        for (long long run = firstCol >> shift; run <= lastCol >> shift; ++run) {
            const long long j = row.Column(run);
            const long long b = j - colShift;
            if (b < 0 || b >= windowCols) {
                continue;
            }
            std::uint64_t value = 0;
            if (CarrierPayload(source, places, a, b, i, j, &value)) {
                ++votes[row.Part(run)][value];
            }
        }
    }
    for (int p = 0; p < kParts; ++p) {
        if (votes[p].empty()) {
            return false;
        }
        // The two values with most votes; ties go to the smaller value, so the
        // outcome does not depend on the map's order.
        std::vector<Choice> all;
        all.reserve(votes[p].size());
        for (const auto& [value, count] : votes[p]) {
            all.push_back(Choice{value, count});
        }
        const auto better = [](const Choice& l, const Choice& r) {
            return l.votes != r.votes ? l.votes > r.votes : l.value < r.value;
        };
        const std::size_t keep = std::min<std::size_t>(2, all.size());
        std::partial_sort(all.begin(), all.begin() + static_cast<long>(keep), all.end(), better);
        all.resize(keep);
        best[p] = std::move(all);
    }
    return true;
}

// Every combination of each part's two best values whose tag holds over the
// fields and the identifier, and that is plausible at this run shift.
void AddHoldingHeaders(const SecretKey& key, const ImageIdBytes& id, int shift,
                       const std::vector<Choice> best[kParts], std::vector<Holding>* holding) {
    int combinations = 1;
    for (int p = 0; p < kParts; ++p) {
        combinations *= static_cast<int>(best[p].size());
    }
    for (int c = 0; c < combinations; ++c) {
        std::uint8_t copy[kCopyBytes];
        int votes = 0;
        int rest = c;
        for (int p = 0; p < kParts; ++p) {
            const int size = static_cast<int>(best[p].size());
            const Choice& choice = best[p][static_cast<std::size_t>(rest % size)];
            rest /= size;
            ValueBytes(choice.value, copy + static_cast<std::size_t>(p) * kPayloadBytes);
            votes += choice.votes;
        }
        HeldHeader header;
        std::memcpy(header.bytes.data(), copy, kFieldBytes);
        std::memcpy(header.bytes.data() + kFieldBytes, id.data(), kIdBytes);
        // The tag says whether the signed file's display items were signed too.
        bool holds = false;
        for (const TagForm form : {TagForm::kPlain, TagForm::kDisplay}) {
            std::uint8_t expected[kHeaderTagBytes];
            HeaderTag(key, header.bytes.data(), form, expected);
            if (sodium_memcmp(expected, copy + kFieldBytes, kHeaderTagBytes) == 0) {
                header.form = form;
                holds = true;
                break;
            }
        }
        if (!holds) {
            continue;
        }
        const Header parsed = Parse(header.bytes.data());
        if (!Plausible(parsed) ||
            RunShift(parsed.height / kBlock, parsed.width / kBlock) != shift) {
            continue;
        }
        holding->push_back(Holding{header, votes});
    }
}

// A shift modulo 256 read as the nearest whole shift, then the next ones
// out: crops of up to 639 block rows or columns from the top or left are found.
std::vector<long long> ShiftsFor(int modular, long long windows) {
    const long long nearest = modular >= 128 ? modular - 256 : modular;
    std::vector<long long> shifts;
    for (const long long shift : {nearest, nearest + 256, nearest - 256, nearest + 512}) {
        // A shift that leaves no window a signed index is none.
        if (shift + windows > 0) {
            shifts.push_back(shift);
        }
    }
    return shifts;
}

}  // namespace

bool VoteOnLocators(const StreamPlane& plane, int gridY0, int gridY1, int gridX0, int gridX1,
                    LocatorVote* vote) {
    std::vector<int> counts(65536, 0);
    bool any = false;
    LocatorVote best;
    for (int gy = gridY0; gy < gridY1; ++gy) {
        for (int gx = gridX0; gx < gridX1; ++gx) {
            const long long windowRows = (plane.rows() - gy) / kBlock;
            const long long windowCols = (plane.cols() - gx) / kBlock;
            if (windowRows <= 0 || windowCols <= 0) {
                continue;
            }
            const long long stride = std::max<long long>(
                1, static_cast<long long>(std::ceil(
                       std::sqrt(static_cast<double>(windowRows * windowCols) / kVoteSamples))));
            std::vector<int> touched;
            int sampled = 0;
            for (long long a = 0; a < windowRows; a += stride) {
                for (long long b = 0; b < windowCols; b += stride) {
                    std::uint8_t bytes[kStreamBytes];
                    plane.Read(static_cast<int>(gy + a * kBlock), static_cast<int>(gx + b * kBlock),
                               bytes);
                    const int key =
                        static_cast<int>(((bytes[0] - a) & 0xff) << 8 | ((bytes[1] - b) & 0xff));
                    if (counts[static_cast<std::size_t>(key)]++ == 0) {
                        touched.push_back(key);
                    }
                    ++sampled;
                }
            }
            for (const int key : touched) {
                const int count = counts[static_cast<std::size_t>(key)];
                if (count > best.agreeing) {
                    best = LocatorVote{gy, gx, key >> 8, key & 0xff, count, sampled};
                    any = true;
                }
                counts[static_cast<std::size_t>(key)] = 0;
            }
        }
    }
    if (!any || best.agreeing < 4 || best.agreeing * 4 < best.sampled) {
        return false;
    }
    *vote = best;
    return true;
}

bool CarrierPayload(const StreamSource& source, const Places& places, long long a, long long b,
                    long long i, long long j, std::uint64_t* value) {
    std::uint8_t bytes[kStreamBytes];
    source.Read(a, b, bytes);
    if (bytes[0] != (i & 0xff) || bytes[1] != (j & 0xff)) {
        return false;
    }
    std::uint8_t pad[kPayloadBytes];
    places.Pad(i, j, pad);
    for (std::size_t n = 0; n < kPayloadBytes; ++n) {
        bytes[kPayloadOffset + n] ^= pad[n];
    }
    *value = PayloadValue(bytes + kPayloadOffset);
    return true;
}

std::vector<Transform> CandidateTransforms(const StreamPlane& plane) {
    std::vector<Transform> transforms = {Transform()};
    // The top or left was cut off, or the blocks were moved: most blocks
    // still say where they were signed.
    LocatorVote vote;
    if (!VoteOnLocators(plane, 0, kBlock, 0, kBlock, &vote)) {
        return transforms;
    }
    const long long windowRows = (plane.rows() - vote.gridY) / kBlock;
    const long long windowCols = (plane.cols() - vote.gridX) / kBlock;
    for (const long long rowShift : ShiftsFor(vote.rowShift, windowRows)) {
        for (const long long colShift : ShiftsFor(vote.colShift, windowCols)) {
            if (vote.gridY != 0 || vote.gridX != 0 || rowShift != 0 || colShift != 0) {
                transforms.push_back(Transform{vote.gridY, vote.gridX, rowShift, colShift});
            }
        }
    }
    return transforms;
}

namespace {

// The holding headers under one identifier: for run shifts 3, 2, 1, the
// first whose carriers give any, each shift read whole only when its probe
// holds.
void HoldingUnder(const StreamSource& source, const SecretKey& key, const ImageIdBytes& id,
                  const std::vector<ProbeRow>& probeRows, int firstShift, int lastShift,
                  std::vector<Holding>* holding) {
    const Places places(key, id);
    // The sparsest run first: it is what large images use.
    for (int shift = firstShift; shift >= lastShift; --shift) {
        if (!ProbeHolds(source, places, shift, probeRows)) {
            continue;
        }
        std::vector<Choice> best[kParts];
        const std::size_t before = holding->size();
        if (CollectVotes(source, places, shift, best)) {
            AddHoldingHeaders(key, id, shift, best, holding);
        }
        if (holding->size() > before) {
            break;
        }
    }
}

std::vector<HeldHeader> Ordered(std::vector<Holding> holding) {
    std::stable_sort(holding.begin(), holding.end(),
                     [](const Holding& l, const Holding& r) { return l.votes > r.votes; });
    std::vector<HeldHeader> headers;
    for (const Holding& h : holding) {
        headers.push_back(h.header);
    }
    return headers;
}

}  // namespace

std::vector<HeldHeader> HeadersIn(const StreamSource& source, const SecretKey& key,
                                  SearchedGrid* searched) {
    if (source.rows() <= 0 || source.cols() <= 0) {
        return {};
    }
    const IdVotes votes = CountIdVotes(source);
    const std::vector<ProbeRow> probeRows = ProbeRows(source, key);
    // Images signed with the identifier code, then those signed before it,
    // whose blocks carry the identifier's bytes themselves.
    std::vector<ImageIdBytes> ids = DecodeCodedIds(votes);
    for (const ImageIdBytes& id : VoteOnIds(votes)) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    if (searched != nullptr) {
        searched->ids = ids;
        searched->probeRows = probeRows;
    }
    std::vector<Holding> holding;
    for (const ImageIdBytes& id : ids) {
        HoldingUnder(source, key, id, probeRows, 3, 1, &holding);
    }
    if (holding.empty() && MostWindowsSpeak(votes) && source.rowShift() == 0 &&
        source.colShift() == 0) {
        // A grid at the signed one whose identifier bytes were rewritten:
        // the repairs, at the run shift of a grid of this size, up to the
        // first that holds.
        const int shift = RunShift(source.rows(), source.cols());
        for (const ImageIdBytes& id : RepairIds(votes)) {
            if (shift > 0) {
                HoldingUnder(source, key, id, probeRows, shift, shift, &holding);
            }
            if (!holding.empty()) {
                break;
            }
        }
    }
    return Ordered(std::move(holding));
}

PlaneStreams::PlaneStreams(const StreamPlane& plane, const Transform& at)
    : plane_(plane), at_(at) {}

long long PlaneStreams::rows() const {
    return (plane_.rows() - at_.gridY) / kBlock;
}
long long PlaneStreams::cols() const {
    return (plane_.cols() - at_.gridX) / kBlock;
}

void PlaneStreams::Read(long long a, long long b, std::uint8_t out[kStreamBytes]) const {
    plane_.Read(static_cast<int>(at_.gridY + a * kBlock), static_cast<int>(at_.gridX + b * kBlock),
                out);
}

void PlaneStreams::ReadPublic(long long a, long long b, std::uint8_t out[3]) const {
    plane_.Read(static_cast<int>(at_.gridY + a * kBlock), static_cast<int>(at_.gridX + b * kBlock),
                3, out);
}

bool FindHeaders(const StreamPlane& plane, const SecretKey& key, FoundHeaders* found,
                 std::vector<SearchedGrid>* searched) {
    for (const Transform& at : CandidateTransforms(plane)) {
        SearchedGrid grid;
        grid.at = at;
        std::vector<HeldHeader> headers = HeadersIn(PlaneStreams(plane, at), key, &grid);
        if (searched != nullptr) {
            searched->push_back(std::move(grid));
        }
        if (!headers.empty()) {
            found->at = at;
            found->headers = std::move(headers);
            return true;
        }
    }
    return false;
}

}  // namespace lumisign::keyed::v2
