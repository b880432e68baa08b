/*
 * Turns block references into parity bytes and, from what survives of both, recovers references
 * that were lost. Both directions walk the codewords that Layout describes: DataSymbol picks the
 * piece of refs, while ParitySlot followed by SlotPlace picks the bytes of parity, so the two
 * functions must be given a layout built from the same inputs. Work is spread over threads without
 * locks, because Layout's strides are prime to the number of places and no two codewords share a
 * symbol or a slot.
 */
#include "engine/recovery/recovery_parity.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/recovery/erasure_code.h"

#include <opencv2/core/utility.hpp>

namespace lumisign::recovery {
namespace {

// Codewords encoded together: the gathered symbols of one, under 1 MiB,
// stay small on each of many threads.
constexpr long long kChunk = 512;

}  // namespace

// Symbols of up to kChunk codewords are gathered into one lane per symbol position, coded in a
// single call, and the parity lanes are then scattered to their slots. parity is sized and zeroed
// first, so blocks without slots, and slots left over after the last codeword, stay zero.
bool EncodeParity(const Layout& layout, const std::vector<std::uint8_t>& refs,
                  std::vector<std::uint8_t>* parity) {
    try {
        const std::size_t per = static_cast<std::size_t>(layout.parityBytesPerBlock());
        parity->assign(static_cast<std::size_t>(layout.blocks()) * per, 0);
        const int k = layout.k();
        const int m = layout.m();
        if (m == 0) {
            return true;  // no room for parity: nothing can be rebuilt
        }
        const ErasureCode code(k, m);
        const auto t = static_cast<std::size_t>(layout.symbolBytes());
        const long long dataSymbols = layout.blocks() * layout.referenceSymbols();
        // Rounded up so that a short last chunk is counted: 1000 codewords give (1000 + 511) / 512
        // = 2 chunks, the second holding 488.
        const long long chunks = (layout.codewords() + kChunk - 1) / kChunk;
        // Chunks go over every core. Each writes only its own codewords'
        // slots, which no other codeword names, so the bytes are the same on
        // any number of threads.
        std::atomic<bool> failed{false};
        const auto encode = [&](const cv::Range& range) {
            try {
                // One buffer for each range of chunks, reused between them. With 8-byte symbols
                // and k + m = 170 it takes 512 * 8 * 170 = 696320 bytes.
                std::vector<std::uint8_t> gathered(static_cast<std::size_t>(kChunk) * t * (k + m));
                std::vector<const std::uint8_t*> data(static_cast<std::size_t>(k));
                std::vector<std::uint8_t*> out(static_cast<std::size_t>(m));
                // Lane i holds symbol i of every codeword in the chunk, codeword c at byte c * t;
                // the first k lanes are data and the other m receive parity.
                for (int i = 0; i < k + m; ++i) {
                    std::uint8_t* buffer =
                        gathered.data() + static_cast<std::size_t>(i) * kChunk * t;
                    if (i < k) {
                        data[static_cast<std::size_t>(i)] = buffer;
                    } else {
                        out[static_cast<std::size_t>(i - k)] = buffer;
                    }
                }
                for (long long chunk = range.start; chunk < range.end; ++chunk) {
                    const long long first = chunk * kChunk;
                    const long long count = std::min(kChunk, layout.codewords() - first);
                    for (long long c = 0; c < count; ++c) {
                        for (int i = 0; i < k; ++i) {
                            const long long s = layout.DataSymbol(first + c, i);
                            auto* to =
                                const_cast<std::uint8_t*>(data[static_cast<std::size_t>(i)]) +
                                static_cast<std::size_t>(c) * t;
                            // The last codewords can reach past the real data. For 100 colour
                            // blocks, k is 72 and there are 5 codewords, so 360 symbols are named
                            // but only 300 exist; 300 to 359 are written as zeros, which also
                            // clears what an earlier chunk left in the lane. RebuildReferences
                            // must fill them the same way.
                            if (s < dataSymbols) {
                                std::memcpy(to, refs.data() + static_cast<std::size_t>(s) * t, t);
                            } else {
                                std::memset(to, 0, t);
                            }
                        }
                    }
                    // The length covers only the codewords gathered, so the stale tail of a lane
                    // after a short last chunk is not coded.
                    if (!code.Encode(static_cast<std::size_t>(count) * t, data.data(),
                                     out.data())) {
                        failed = true;
                        return;
                    }
                    for (long long c = 0; c < count; ++c) {
                        for (int j = 0; j < m; ++j) {
                            long long block = 0;
                            int offset = 0;
                            layout.SlotPlace(layout.ParitySlot(first + c, j), &block, &offset);
                            // In colour, slot 6 is in block 6 / 4 = 1 at offset (6 % 4) * 8 = 16,
                            // so its bytes start at 1 * 32 + 16 = 48.
                            std::memcpy(
                                parity->data() + static_cast<std::size_t>(block) * per +
                                    static_cast<std::size_t>(offset),
                                out[static_cast<std::size_t>(j)] + static_cast<std::size_t>(c) * t,
                                t);
                        }
                    }
                }
            } catch (const std::bad_alloc&) {
                // Caught here so that the exception does not leave the loop body; the shared flag
                // carries the failure to the calling thread, which reads it once all ranges are
                // done.
                failed = true;
            }
        };
        cv::parallel_for_(cv::Range(0, static_cast<int>(chunks)), encode);
        return !failed;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Each codeword with a missing data symbol is decoded on its own, then the results are tallied by
// block. True means that the pass ran to its end, not that every block came back: rebuilt tells
// which did, and with m = 0 it is false throughout.
bool RebuildReferences(const Layout& layout, std::vector<std::uint8_t>* refs,
                       const std::vector<std::uint8_t>& parity, const std::vector<bool>& known,
                       std::vector<bool>* rebuilt) {
    try {
        const long long blocks = layout.blocks();
        rebuilt->assign(static_cast<std::size_t>(blocks), false);
        const int r = layout.referenceSymbols();
        const int k = layout.k();
        const int m = layout.m();
        if (m == 0) {
            return true;
        }
        const ErasureCode code(k, m);
        const auto t = static_cast<std::size_t>(layout.symbolBytes());
        const std::size_t per = static_cast<std::size_t>(layout.parityBytesPerBlock());
        const long long dataSymbols = blocks * r;
        // Per data symbol of an unknown block: whether it was rebuilt.
        std::vector<std::uint8_t> symbolRebuilt(static_cast<std::size_t>(dataSymbols), 0);
        const auto decodeOne = [&](long long c, std::vector<std::uint8_t>& work,
                                   std::vector<std::uint8_t*>& symbols, std::vector<bool>& erased,
                                   std::vector<long long>& where) {
            bool any = false;
            for (int i = 0; i < k; ++i) {
                const long long s = layout.DataSymbol(c, i);
                where[static_cast<std::size_t>(i)] = s;
                std::uint8_t* symbol = work.data() + static_cast<std::size_t>(i) * t;
                symbols[static_cast<std::size_t>(i)] = symbol;
                // Symbol s belongs to block s / r: in colour, symbol 7 is part of block 2. Padding
                // is tested first, since its index would run past the end of known; being zero by
                // definition, it is never erased.
                const bool unknown = s < dataSymbols && !known[static_cast<std::size_t>(s / r)];
                erased[static_cast<std::size_t>(i)] = unknown;
                any = any || unknown;
                if (s >= dataSymbols) {
                    std::memset(symbol, 0, t);
                } else if (!unknown) {
                    std::memcpy(symbol, refs->data() + static_cast<std::size_t>(s) * t, t);
                }
            }
            // With no data symbol missing there is nothing to recover, even if parity was lost.
            if (!any) {
                return;
            }
            for (int j = 0; j < m; ++j) {
                long long block = 0;
                int offset = 0;
                layout.SlotPlace(layout.ParitySlot(c, j), &block, &offset);
                std::uint8_t* symbol = work.data() + static_cast<std::size_t>(k + j) * t;
                symbols[static_cast<std::size_t>(k + j)] = symbol;
                // A block that is not known loses the parity it carries as well as its own
                // reference, so both count as erasures.
                const bool unknown = !known[static_cast<std::size_t>(block)];
                erased[static_cast<std::size_t>(k + j)] = unknown;
                if (!unknown) {
                    std::memcpy(symbol,
                                parity.data() + static_cast<std::size_t>(block) * per +
                                    static_cast<std::size_t>(offset),
                                t);
                }
            }
            if (!code.Decode(t, symbols.data(), erased)) {
                return;  // beyond the code's limit: these stay unknown
            }
            for (int i = 0; i < k; ++i) {
                if (erased[static_cast<std::size_t>(i)]) {
                    const long long s = where[static_cast<std::size_t>(i)];
                    std::memcpy(refs->data() + static_cast<std::size_t>(s) * t,
                                symbols[static_cast<std::size_t>(i)], t);
                    // A byte for each symbol, since threads set these at the same time and
                    // neighbouring elements of a vector<bool> may share a word.
                    symbolRebuilt[static_cast<std::size_t>(s)] = 1;
                }
            }
        };
        // Codewords are independent, and each writes only its own symbols:
        // they are decoded on every core.
        const auto decode = [&](const cv::Range& range) {
            std::vector<std::uint8_t> work(static_cast<std::size_t>(k + m) * t);
            std::vector<std::uint8_t*> symbols(static_cast<std::size_t>(k + m));
            std::vector<bool> erased(static_cast<std::size_t>(k + m));
            std::vector<long long> where(static_cast<std::size_t>(k));
            for (long long c = range.start; c < range.end; ++c) {
                decodeOne(c, work, symbols, erased, where);
            }
        };
        cv::parallel_for_(cv::Range(0, static_cast<int>(layout.codewords())), decode);
        // Done on the calling thread after all decoding. A block's symbols may lie in different
        // codewords, of which some decode and others do not, so all r must be back: colour block 5
        // needs symbols 15, 16 and 17. Known blocks keep false.
        for (long long n = 0; n < blocks; ++n) {
            if (known[static_cast<std::size_t>(n)]) {
                continue;
            }
            bool all = true;
            for (int s = 0; s < r && all; ++s) {
                all = symbolRebuilt[static_cast<std::size_t>(n * r + s)] != 0;
            }
            (*rebuilt)[static_cast<std::size_t>(n)] = all;
        }
        return true;
    } catch (...) {
        return false;  // out of memory, here or on a thread of the pool
    }
}

}  // namespace lumisign::recovery
