// The identifier code: an image's 16 identifier bytes spread over its blocks
// as a Reed-Solomon codeword of 255 bytes (16 data, 239 parity, GF(2^8)),
// block (i, j) carrying symbol (i + 7j) mod 255 in the open. Any 16 intact
// symbols give the identifier back, and the code corrects e wrong symbols
// and s erased ones while 2e + s <= 239: rewriting the identifier bytes of a
// share of the blocks, wherever they lie, takes most of them to defeat it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/keyed/v2_header.h"

namespace lumisign::keyed::v2 {

constexpr int kIdCodeSymbols = 255;
constexpr int kIdCodeParity = kIdCodeSymbols - static_cast<int>(kIdBytes);

using IdCodeword = std::array<std::uint8_t, kIdCodeSymbols>;

// The codeword of id: its bytes, then the parity.
IdCodeword EncodeId(const ImageIdBytes& id);

// The symbol signed block (i, j) carries.
inline int IdCodePosition(long long row, long long col) {
    return static_cast<int>(((row % kIdCodeSymbols) + 7 * (col % kIdCodeSymbols)) % kIdCodeSymbols);
}

// The identifier from the votes for each symbol (counts[p][v]: windows
// carrying byte v at position p): a position is erased when it has no vote
// or its runner-up has at least half of its top byte's votes; every other
// takes its top byte. Empty when the code cannot correct what is left.
// support, when given, gets how many positions that were not erased carry
// the decoded codeword's symbol.
std::optional<ImageIdBytes> DecodeIdVotes(const std::vector<std::array<int, 256>>& counts,
                                          int* support = nullptr);

}  // namespace lumisign::keyed::v2
