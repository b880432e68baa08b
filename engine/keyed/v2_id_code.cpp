#include "engine/keyed/v2_id_code.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <fec.h>
}

namespace lumisign::keyed::v2 {
namespace {

// CCSDS-style parameters: x^8 + x^4 + x^3 + x^2 + 1, first root 1, primitive 1.
constexpr int kPolynomial = 0x11d;

struct CodecDeleter {
    void operator()(void* rs) const { free_rs_char(rs); }
};

// One codec for the process: libfec's tables are read only once made.
void* Codec() {
    static const std::unique_ptr<void, CodecDeleter> codec(
        init_rs_char(8, kPolynomial, 1, 1, kIdCodeParity, 0));
    return codec.get();
}

}  // namespace

IdCodeword EncodeId(const ImageIdBytes& id) {
    IdCodeword word{};
    std::copy(id.begin(), id.end(), word.begin());
    encode_rs_char(Codec(), word.data(), word.data() + kIdBytes);
    return word;
}

std::optional<ImageIdBytes> DecodeIdVotes(const std::vector<std::array<int, 256>>& counts,
                                          int* support) {
    IdCodeword word{};
    int erasures[kIdCodeSymbols];
    int erased = 0;
    for (int p = 0; p < kIdCodeSymbols; ++p) {
        const std::array<int, 256>& c = counts[static_cast<std::size_t>(p)];
        int top = 0;
        int next = 1;
        for (int v = 1; v < 256; ++v) {
            if (c[v] > c[top]) {
                next = top;
                top = v;
            } else if (c[v] > c[next]) {
                next = v;
            }
        }
        // A position whose votes are split is not trusted either way.
        if (c[top] == 0 || 2 * c[next] >= c[top]) {
            erasures[erased++] = p;
        }
        word[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(top);
    }
    if (erased > kIdCodeParity) {
        return std::nullopt;
    }
    const IdCodeword voted = word;
    if (decode_rs_char(Codec(), word.data(), erasures, erased) < 0) {
        return std::nullopt;
    }
    if (support != nullptr) {
        *support = 0;
        std::vector<bool> isErased(kIdCodeSymbols, false);
        for (int e = 0; e < erased; ++e) {
            isErased[static_cast<std::size_t>(erasures[e])] = true;
        }
        for (int p = 0; p < kIdCodeSymbols; ++p) {
            *support += !isErased[static_cast<std::size_t>(p)] &&
                        voted[static_cast<std::size_t>(p)] == word[static_cast<std::size_t>(p)];
        }
    }
    ImageIdBytes id{};
    std::copy(word.begin(), word.begin() + kIdBytes, id.begin());
    return id;
}

}  // namespace lumisign::keyed::v2
