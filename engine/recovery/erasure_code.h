// A systematic Reed-Solomon erasure code over GF(2^8), on ISA-L. It protects
// the recovery references: the references of the blocks are the data symbols,
// the parity is spread over the image, and whatever k symbols survive an edit
// give back the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumisign::recovery {

// k data and m parity symbols a codeword, each symbol `len` bytes. The parity
// rows are ISA-L's Cauchy matrix (gf_gen_cauchy1_matrix), every square
// sub-matrix of which is invertible, so any k of the k + m symbols determine
// the rest.
//
// A code needs 1 <= k, 0 <= m and k + m <= kMaxSymbols; other sizes, or a
// construction that ran out of memory, make a code that is not valid(): its
// Encode and Decode return false and touch nothing. k() and m() report the
// sizes as given either way.
//
// Encode and Decode may be called from several threads at once.
class ErasureCode {
  public:
    static constexpr int kMaxSymbols = 255;

    ErasureCode(int k, int m);
    // Move-only: a copy would have to allocate, and could only fail by throwing.
    ErasureCode(const ErasureCode&) = delete;
    ErasureCode& operator=(const ErasureCode&) = delete;
    // The code moved from is left not valid().
    ErasureCode(ErasureCode&& other) noexcept;
    ErasureCode& operator=(ErasureCode&& other) noexcept;
    ~ErasureCode() = default;

    bool valid() const { return valid_; }
    int k() const { return k_; }
    int m() const { return m_; }

    // The parity of many codewords in one call: data[i] (i < k) holds symbol i
    // of every codeword one after another, parity[j] (j < m) receives symbol
    // k + j of every codeword; each buffer is `bytes` long (codewords x len).
    // False only when the code is not valid() or memory ran out.
    bool Encode(std::size_t bytes, const std::uint8_t* const* data,
                std::uint8_t* const* parity) const;

    // One codeword: symbols[0..k+m) each `len` bytes, erased[i] true for the
    // unknown ones. When at most m symbols are erased, rebuilds every erased
    // data symbol (0..k-1) in place and returns true; erased parity symbols are
    // neither read nor rebuilt, and symbols that are not erased are only read.
    // Returns false and writes nothing when more than m are erased, when
    // erased.size() != k + m, when the code is not valid() or memory ran out.
    bool Decode(std::size_t len, std::uint8_t* const* symbols,
                const std::vector<bool>& erased) const;

  private:
    int k_;
    int m_;
    bool valid_ = false;
    std::vector<std::uint8_t> parity_rows_;  // m x k, row j gives symbol k + j
    std::vector<std::uint8_t> tables_;       // ISA-L's expansion of parity_rows_
};

// Whether parity bytes read from an image can belong to one codeword of k
// one-byte data symbols (parity symbol j is the Cauchy row k + j). data[i]
// is data symbol i, for i not in unknown; rows[t] and bytes[t] (t < count)
// say which parity symbol was read and its value. The unknown data symbols
// are solved from the first unknown.size() bytes; every further byte must
// then agree. Returns how many further bytes agreed, -1 when one did not,
// and -2 when fewer bytes than unknowns were given (nothing can be told).
// Costs about count x k multiplications and the cube of the unknowns.
int ParityAgreement(int k, const std::uint8_t* data, const std::vector<int>& unknown,
                    const int* rows, const std::uint8_t* bytes, int count);

}  // namespace lumisign::recovery
