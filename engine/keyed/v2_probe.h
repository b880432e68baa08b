// A cheap test of whether an identifier and run shift can give a header,
// before every carrier is read for it: the carriers of a few rows, picked by
// a hash under the secret key (so that nobody without it knows which), must
// include two of the same part that agree. Under a wrong identifier the
// carriers' payloads are noise and never agree, so a forged or never-signed
// image costs a probe per candidate, not a pass over the image.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/keyed/key_file.h"
#include "engine/keyed/v2_places.h"

namespace lumisign::keyed::v2 {

class StreamSource;

// The signed rows of the source's windows that probes read, in probe order:
// the kProbeRows rows (or all, when fewer) whose probe hashes are smallest.
constexpr std::size_t kProbeRows = 16;
struct ProbeRow {
    long long row;       // signed block row
    std::uint64_t hash;  // its probe hash, which also picks its runs
};
std::vector<ProbeRow> ProbeRows(const StreamSource& source, const SecretKey& key);

// On each probe row in order, reads the carriers of kProbeRuns runs of run
// shift shift, run k being (bits 16k..16k+15 of the row's hash) mod the
// number of runs the source's windows meet; true once two carriers that
// speak for their blocks carry the same part and the same value.
constexpr int kProbeRuns = 4;
bool ProbeHolds(const StreamSource& source, const Places& places, int shift,
                const std::vector<ProbeRow>& rows);

}  // namespace lumisign::keyed::v2
