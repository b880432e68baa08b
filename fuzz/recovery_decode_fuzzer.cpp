// The recovery erasure code on arbitrary sizes, data and erasures: with at
// most m symbols erased the data comes back bit-exact, with more the decoder
// refuses and writes nothing.
// Input: k, m, the symbol length and a flags byte, then the erasure mask one
// bit a symbol, then the data of two codewords (repeated to fill them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/recovery/erasure_code.h"

namespace {

using lumisign::recovery::ErasureCode;

// Aborts naming the line of the check that failed, so a finding says which.
void Require(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "recovery_decode_fuzzer.cpp: check on line %d failed\n", line);
        std::abort();
    }
}

constexpr std::size_t kHeaderBytes = 4;
constexpr int kCodewords = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    const int k = 1 + data[0] % ErasureCode::kMaxSymbols;
    const int m = data[1] % (ErasureCode::kMaxSymbols - k + 1);
    const std::size_t len = 1 + data[2] % 32;
    // Random masks mostly erase more than m; this flag keeps the first m only,
    // so that rebuilding is exercised as often as refusing.
    const bool clip = (data[3] & 1) != 0;
    const int n = k + m;
    const std::size_t maskBytes = (static_cast<std::size_t>(n) + 7) / 8;
    const std::uint8_t* mask = data + kHeaderBytes;
    const std::size_t maskAvailable = std::min(maskBytes, size - kHeaderBytes);
    const std::uint8_t* fill = mask + maskAvailable;
    const std::size_t fillBytes = size - kHeaderBytes - maskAvailable;

    const ErasureCode code(k, m);
    Require(code.valid());

    std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(n),
                                                   std::vector<std::uint8_t>(len * kCodewords));
    std::size_t next = 0;
    for (int i = 0; i < k; ++i) {
        for (std::uint8_t& byte : buffers[i]) {
            byte = fillBytes > 0 ? fill[next++ % fillBytes] : static_cast<std::uint8_t>(next++);
        }
    }
    std::vector<const std::uint8_t*> sources;
    std::vector<std::uint8_t*> outputs;
    for (int i = 0; i < n; ++i) {
        if (i < k) {
            sources.push_back(buffers[i].data());
        } else {
            outputs.push_back(buffers[i].data());
        }
    }
    Require(code.Encode(len * kCodewords, sources.data(), outputs.data()));

    // The second codeword alone has the parity the batch gave it.
    std::vector<const std::uint8_t*> second;
    for (int i = 0; i < k; ++i) {
        second.push_back(buffers[i].data() + len);
    }
    std::vector<std::vector<std::uint8_t>> alone(static_cast<std::size_t>(m),
                                                 std::vector<std::uint8_t>(len));
    std::vector<std::uint8_t*> alonePointers;
    for (auto& symbol : alone) {
        alonePointers.push_back(symbol.data());
    }
    Require(code.Encode(len, second.data(), alonePointers.data()));
    for (int j = 0; j < m; ++j) {
        Require(std::equal(alone[j].begin(), alone[j].end(), buffers[k + j].begin() + len));
    }

    std::vector<bool> erased(static_cast<std::size_t>(n), false);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t byte = static_cast<std::size_t>(i) / 8;
        if (byte < maskAvailable && (mask[byte] >> (i % 8) & 1) != 0 && !(clip && count == m)) {
            erased[i] = true;
            ++count;
        }
    }

    // Both codewords under one mask: the second decode reuses the first's solution.
    for (int c = 0; c < kCodewords; ++c) {
        std::vector<std::vector<std::uint8_t>> symbols;
        for (int i = 0; i < n; ++i) {
            const auto begin = buffers[i].begin() + static_cast<std::ptrdiff_t>(c * len);
            symbols.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(len));
            if (erased[i]) {
                std::fill(symbols.back().begin(), symbols.back().end(),
                          static_cast<std::uint8_t>(0xC3 ^ i));
            }
        }
        const std::vector<std::vector<std::uint8_t>> before = symbols;
        std::vector<std::uint8_t*> pointers;
        for (auto& symbol : symbols) {
            pointers.push_back(symbol.data());
        }
        const bool rebuilt = code.Decode(len, pointers.data(), erased);
        Require(rebuilt == (count <= m));
        for (int i = 0; i < n; ++i) {
            if (rebuilt && i < k) {
                Require(std::equal(symbols[i].begin(), symbols[i].end(),
                                   buffers[i].begin() + static_cast<std::ptrdiff_t>(c * len)));
            } else {
                Require(symbols[i] == before[i]);
            }
        }
    }
    return 0;
}
