#include "engine/keyed/v2_probe.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sodium.h>

#include "engine/keyed/keyed_hash.h"
#include "engine/keyed/v2_search.h"

namespace lumisign::keyed::v2 {
namespace {

constexpr char kProbeDomain[] = "lumisign/keyed/v2/probe";

}  // namespace

std::vector<ProbeRow> ProbeRows(const StreamSource& source, const SecretKey& key) {
    std::uint8_t probeKey[crypto_shorthash_KEYBYTES];
    KeyedHash(key, kProbeDomain, nullptr, 0, nullptr, 0, probeKey, sizeof(probeKey));
    std::vector<std::pair<std::uint64_t, long long>> rows;
    for (long long a = 0; a < source.rows(); ++a) {
        const long long i = a + source.rowShift();
        if (i < 0) {
            continue;
        }
        std::uint8_t input[4];
        PutU32(input, static_cast<std::uint32_t>(i));
        std::uint8_t out[crypto_shorthash_BYTES];
        crypto_shorthash(out, input, sizeof(input), probeKey);
        std::uint64_t value = 0;
        for (int n = 7; n >= 0; --n) {
            value = (value << 8) | out[n];
        }
        rows.emplace_back(value, i);
    }
    sodium_memzero(probeKey, sizeof(probeKey));
    const std::size_t keep = std::min(kProbeRows, rows.size());
    std::partial_sort(rows.begin(), rows.begin() + static_cast<long>(keep), rows.end());
    std::vector<ProbeRow> out;
    for (std::size_t n = 0; n < keep; ++n) {
        out.push_back(ProbeRow{rows[n].second, rows[n].first});
    }
    return out;
}

bool ProbeHolds(const StreamSource& source, const Places& places, int shift,
                const std::vector<ProbeRow>& rows) {
    const long long colShift = source.colShift();
    const long long firstCol = std::max(0LL, colShift);
    const long long lastCol = colShift + source.cols() - 1;
    if (lastCol < firstCol) {
        return false;
    }
    // The runs that meet the windows: firstRun .. firstRun + runs - 1.
    const long long firstRun = firstCol >> shift;
    const long long runs = (lastCol >> shift) - firstRun + 1;
    std::vector<std::uint64_t> seen[kParts];
    for (const ProbeRow& probe : rows) {
        const long long i = probe.row;
        const long long a = i - source.rowShift();
        const Places::Row row = places.RowOf(shift, i);
        long long picked[kProbeRuns];
        for (int k = 0; k < kProbeRuns; ++k) {
            const long long run =
                firstRun + static_cast<long long>((probe.hash >> (16 * k)) & 0xffff) % runs;
            // A run picked twice is read once: one carrier never agrees with itself.
            picked[k] = run;
            if (std::find(picked, picked + k, run) != picked + k) {
                continue;
            }
            const long long j = row.Column(run);
            const long long b = j - colShift;
            if (b < 0 || b >= source.cols()) {
                continue;
            }
            std::uint64_t value = 0;
            if (!CarrierPayload(source, places, a, b, i, j, &value)) {
                continue;
            }
            std::vector<std::uint64_t>& part = seen[row.Part(run)];
            if (std::find(part.begin(), part.end(), value) != part.end()) {
                return true;
            }
            part.push_back(value);
        }
    }
    return false;
}

}  // namespace lumisign::keyed::v2
