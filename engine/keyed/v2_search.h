// Finding a version 2 header in an image that may have been cropped or
// damaged: where the signed block grid lies in the image, and which headers
// the carriers of the header parts agree on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/stream_plane.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_id_vote.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_probe.h"

namespace lumisign::keyed::v2 {

// The full 8x8 windows of the image from (gridY, gridX); window (a, b) at
// image pixel (gridY + 8a, gridX + 8b) is signed block (a + rowShift,
// b + colShift).
struct Transform {
    int gridY = 0;
    int gridX = 0;
    long long rowShift = 0;
    long long colShift = 0;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderBytes>;

// A header (fields and identifier) whose copies hold, and the form of the
// tag they hold under.
struct HeldHeader {
    HeaderBytes bytes{};
    TagForm form = TagForm::kPlain;
};

struct FoundHeaders {
    Transform at;
    // Headers that hold and are plausible at their run shift: one, or more
    // when the image is made of several signed images; best supported first.
    std::vector<HeldHeader> headers;
};

// The grids to try, in order: the image's own, then the grid and block
// shifts that most blocks' row and column numbers agree on.
std::vector<Transform> CandidateTransforms(const StreamPlane& plane);

// Where the header search reads blocks' stream bytes: rows() x cols()
// windows, window (a, b) being signed block (a + rowShift(), b + colShift()).
class StreamSource {
  public:
    virtual ~StreamSource() = default;
    virtual long long rows() const = 0;
    virtual long long cols() const = 0;
    virtual long long rowShift() const { return 0; }
    virtual long long colShift() const { return 0; }
    virtual void Read(long long a, long long b, std::uint8_t out[kStreamBytes]) const = 0;
    // Bytes 0 to 2 only: the locators and the identifier byte.
    virtual void ReadPublic(long long a, long long b, std::uint8_t out[3]) const {
        std::uint8_t bytes[kStreamBytes];
        Read(a, b, bytes);
        out[0] = bytes[0];
        out[1] = bytes[1];
        out[2] = bytes[2];
    }
};

// The payload signed block (i, j) carries, read from window (a, b) and freed
// of its pad, as a 5-byte big-endian number; false when the window does not
// speak for (i, j).
bool CarrierPayload(const StreamSource& source, const Places& places, long long a, long long b,
                    long long i, long long j, std::uint64_t* value);

// The windows of an image's stream plane under a transform.
class PlaneStreams : public StreamSource {
  public:
    PlaneStreams(const StreamPlane& plane, const Transform& at);
    long long rows() const override;
    long long cols() const override;
    long long rowShift() const override { return at_.rowShift; }
    long long colShift() const override { return at_.colShift; }
    void Read(long long a, long long b, std::uint8_t out[kStreamBytes]) const override;
    void ReadPublic(long long a, long long b, std::uint8_t out[3]) const override;

  private:
    const StreamPlane& plane_;
    Transform at_;
};

// A transform the search looked at, with the identifiers voted under it and
// its probe rows, for the checks that follow a search that found nothing.
struct SearchedGrid {
    Transform at;
    std::vector<ImageIdBytes> ids;
    std::vector<ProbeRow> probeRows;
};

// The headers whose copies hold among the blocks, under every identifier
// voted for (and, on a grid at the signed one, the repairs): best supported
// first; empty when none holds. searched, when given, gets the identifiers
// and probe rows.
std::vector<HeldHeader> HeadersIn(const StreamSource& source, const SecretKey& key,
                                  SearchedGrid* searched = nullptr);

// Tries the candidate transforms in order and, under each, the identifiers
// voted for; stops at the first transform under which a header holds. False
// when none does. searched, when given, gets every transform looked at.
bool FindHeaders(const StreamPlane& plane, const SecretKey& key, FoundHeaders* found,
                 std::vector<SearchedGrid>* searched = nullptr);

// The grid offset and block shift (modulo 256) that most sampled windows'
// row and column numbers agree on, with how many agreed out of how many;
// false when no grid has at least a quarter of its samples in agreement.
struct LocatorVote {
    int gridY = 0;
    int gridX = 0;
    int rowShift = 0;  // 0..255
    int colShift = 0;
    int agreeing = 0;
    int sampled = 0;
};
bool VoteOnLocators(const StreamPlane& plane, int gridY0, int gridY1, int gridX0, int gridX1,
                    LocatorVote* vote);

}  // namespace lumisign::keyed::v2
