// Which image identifiers the blocks of a grid carry. Every block holds one
// byte of its image's identifier in the open, at place (i + 5j) mod 16, so
// the identifier is voted for; what the vote cannot settle (a place whose
// blocks were all rewritten, places where another byte won) is repaired by
// trying the bytes the vote leaves open, each confirmed by the header search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"

namespace lumisign::keyed::v2 {

class StreamSource;

// The votes of every window of a source: per place, how many windows that
// speak for their block carry each byte, and how many that do not.
struct IdVotes {
    // Four bytes a window: a large image has millions.
    struct Seen {
        std::uint8_t place;
        std::uint8_t position;  // of the identifier code's symbol the block carries
        std::uint8_t byte;
        std::uint8_t top : 1;   // the window lies in the top half of the rows of windows
        std::uint8_t left : 1;  // in the left half of the columns
    };
    std::vector<std::array<int, 256>> placed;
    // The same speaking votes by the identifier code's positions.
    std::vector<std::array<int, 256>> coded;
    std::vector<std::array<int, 256>> unplaced;
    std::vector<Seen> seen;  // the windows that speak, in raster order
    long long windows = 0;   // windows taken for a signed block (i, j >= 0)
    long long speaking = 0;  // of those, the ones whose locators are right
};
IdVotes CountIdVotes(const StreamSource& source);

// The identifiers the blocks carry: at each of its 16 places the byte most
// blocks agree on, both bytes at up to four tied places; then, when some
// blocks disagree, the byte most of those agree on (a second image's, pasted
// in); then each half's (two images in about equal parts).
std::vector<ImageIdBytes> VoteOnIds(const StreamSource& source);
std::vector<ImageIdBytes> VoteOnIds(const IdVotes& votes);

// The identifiers the identifier code gives (images signed with it): the
// code over every vote, then over the votes that disagree with its codeword
// (a second image pasted in), then over each half's votes; each once.
std::vector<ImageIdBytes> DecodeCodedIds(const IdVotes& votes);

// Whether most windows of the source speak for their blocks: a grid at the
// signed one, whatever was changed in fewer than half of its blocks.
bool MostWindowsSpeak(const IdVotes& votes);

// Identifiers for a grid whose vote gave none that holds, in order: the top
// bytes with the runner-up taken at the contested places (a runner-up of at
// least 2 votes and an eighth of the top's; the eight most contested, every
// combination), then the top bytes with one place set to each other value.
// Between them they undo a rewrite of the identifier bytes at one place
// whatever its extent, or of at most eight-ninths of the blocks of up to
// eight places.
std::vector<ImageIdBytes> RepairIds(const IdVotes& votes);

}  // namespace lumisign::keyed::v2
