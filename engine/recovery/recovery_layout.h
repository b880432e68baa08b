// Where a recoverable keyed image keeps what rebuilding its blocks needs.
// Every signed block has a reference (engine/recovery/reference_coder.h) of
// R symbols of T bytes; the references are the data of a Reed-Solomon code
// (engine/recovery/erasure_code.h) cut into codewords of k data and m parity
// symbols, and the parity symbols fill the blocks' parity bytes: in colour
// the 32 bytes of a block's recovery plane (every block), in grey the 5
// payload bytes of every filler block. A codeword's symbols are spread over
// the whole image by strides near the golden ratio from offsets derived from
// the key, so that any region takes about its share of every codeword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/keyed/key_file.h"
#include "engine/keyed/v2_header.h"

namespace lumisign::recovery {

class Layout {
  public:
    // The signed grid of blockRows x blockCols blocks of an image of colours
    // (1 or 3) colour channels, signed under key with identifier id and a
    // message of messageLength bytes.
    Layout(long long blockRows, long long blockCols, int colours, const keyed::SecretKey& key,
           const keyed::v2::ImageIdBytes& id, std::size_t messageLength);

    long long blocks() const { return blocks_; }
    int symbolBytes() const { return symbolBytes_; }            // T
    int referenceSymbols() const { return referenceSymbols_; }  // R
    std::size_t referenceBytes() const {
        return static_cast<std::size_t>(symbolBytes_) * referenceSymbols_;
    }
    int parityBytesPerBlock() const { return parityBytes_; }  // 32 colour, 5 grey
    int k() const { return k_; }
    int m() const { return m_; }
    long long codewords() const { return codewords_; }

    // The data symbol (block * R + symbol of the block; from blocks() * R on,
    // padding that is always zero) that is symbol i of codeword c.
    long long DataSymbol(long long c, int i) const;
    // The slot that holds parity symbol j of codeword c.
    long long ParitySlot(long long c, int j) const;
    // The block (signed raster index) and byte offset among its parity bytes
    // of slot q.
    void SlotPlace(long long q, long long* block, int* offset) const;
    // Whether the block's parity bytes hold parity (grey: filler blocks only).
    bool HoldsParity(long long block) const;

    // Grey: the blocks that carry no header part, in signed raster order;
    // the message takes the first of them and the rest are the filler.
    long long plainBlocks() const { return static_cast<long long>(plain_.size()); }
    // Grey: the layout as if the message took messageBlocks of them (at most
    // plainBlocks()), without walking the grid again.
    void TakeMessageBlocks(long long messageBlocks);

  private:
    // k, m, the codewords and the strides for this many slots.
    void Shape(long long slots);

    long long blocks_ = 0;
    int symbolBytes_ = 0;
    int referenceSymbols_ = 0;
    int parityBytes_ = 0;
    int k_ = 1;
    int m_ = 0;
    long long codewords_ = 0;
    long long dataSymbols_ = 0;  // codewords x k, padding included
    long long slots_ = 0;
    std::uint64_t dataStride_ = 1;
    std::uint64_t dataOffset_ = 0;
    std::uint64_t slotStride_ = 1;
    std::uint64_t slotOffset_ = 0;
    std::uint8_t derived_[16] = {};
    // Grey: only filler blocks hold parity: the plain blocks from
    // messageBlocks_ on. plainIndex_ gives each block's place among the plain
    // ones (-1 for a carrier).
    bool fillersOnly_ = false;
    long long messageBlocks_ = 0;
    std::vector<std::uint32_t> plain_;
    std::vector<std::int32_t> plainIndex_;
};

}  // namespace lumisign::recovery
