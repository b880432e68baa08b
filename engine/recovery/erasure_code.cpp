#include "engine/recovery/erasure_code.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include <isa-l/erasure_code.h>

namespace lumisign::recovery {
namespace {

// ISA-L expands every coefficient into a 32-byte multiplication table.
constexpr std::size_t kTableBytes = 32;

// Long buffers go through ISA-L in pieces: the sources of one piece stay in
// cache while every parity row is made from them, and the decoder's scratch
// stays small whatever the symbol length.
constexpr std::size_t kPieceBytes = 4096;

// ISA-L's vector kernels want 64 bytes a source (32 or 16 on older CPUs) and
// take a scalar loop, a table lookup for every byte and coefficient, below
// that. Symbols of a few bytes are therefore copied into 64-byte lanes: the
// vector kernels do the wasted bytes for less than the scalar loop costs.
constexpr std::size_t kLaneBytes = 64;

struct Lanes {
    std::vector<std::uint8_t> bytes;
    std::vector<const std::uint8_t*> in;
    std::vector<std::uint8_t*> out;
};

Lanes& ThreadLanes() {
    thread_local Lanes lanes;
    return lanes;
}

// Room for `sources` input and `rows` output lanes; throws when memory runs out.
void Reserve(Lanes& lanes, int sources, int rows) {
    const std::size_t count = static_cast<std::size_t>(sources) + static_cast<std::size_t>(rows);
    lanes.bytes.resize(std::max(lanes.bytes.size(), count * kLaneBytes));
    lanes.in.resize(std::max(lanes.in.size(), static_cast<std::size_t>(sources)));
    lanes.out.resize(std::max(lanes.out.size(), static_cast<std::size_t>(rows)));
}

// ec_encode_data, with symbols shorter than a lane run through lanes that
// Reserve made room for.
void Apply(Lanes& lanes, std::size_t len, int sources, int rows, std::uint8_t* tables,
           const std::uint8_t* const* in, std::uint8_t* const* out) {
    // ISA-L only reads the sources, but its interface is not const.
    if (len >= kLaneBytes) {
        ec_encode_data(static_cast<int>(len), sources, rows, tables, const_cast<std::uint8_t**>(in),
                       const_cast<std::uint8_t**>(out));
        return;
    }
    for (int i = 0; i < sources; ++i) {
        std::uint8_t* lane = lanes.bytes.data() + static_cast<std::size_t>(i) * kLaneBytes;
        std::memcpy(lane, in[i], len);
        lanes.in[i] = lane;
    }
    for (int r = 0; r < rows; ++r) {
        lanes.out[r] = lanes.bytes.data() + static_cast<std::size_t>(sources + r) * kLaneBytes;
    }
    ec_encode_data(static_cast<int>(kLaneBytes), sources, rows, tables,
                   const_cast<std::uint8_t**>(lanes.in.data()), lanes.out.data());
    for (int r = 0; r < rows; ++r) {
        std::memcpy(out[r], lanes.out[r], len);
    }
}

// What Decode keeps between calls on one thread: its buffers, and the solution
// of the last erasure pattern, so that codewords which lose the same symbols
// one after another do not repeat the matrix inversion, the costly part.
struct DecodeScratch {
    // The pattern the tables below solve; k == 0 while they solve none.
    int k = 0;
    int m = 0;
    std::vector<bool> erased;

    std::vector<int> targets;  // the erased data symbols, in order
    std::vector<int> sources;  // the known data symbols, then the parity symbols used
    // Syndromes: each parity row used, over the known data and (with
    // coefficient 1, so that ISA-L adds it in) the parity symbol itself.
    std::vector<std::uint8_t> syndromeTables;
    // The inverse of the parity rows used over the erased data columns.
    std::vector<std::uint8_t> inverseTables;

    std::vector<std::uint8_t> coefficients;
    std::vector<std::uint8_t> square;
    std::vector<std::uint8_t> inverse;
    std::vector<std::uint8_t> syndromes;
    std::vector<const std::uint8_t*> sourcePointers;
    std::vector<std::uint8_t*> syndromePointers;
    std::vector<std::uint8_t*> targetPointers;
};

}  // namespace

ErasureCode::ErasureCode(int k, int m) : k_(k), m_(m) {
    if (k < 1 || m < 0 || m > kMaxSymbols - k) {
        return;
    }
    try {
        std::vector<std::uint8_t> generator(static_cast<std::size_t>(k + m) * k);
        gf_gen_cauchy1_matrix(generator.data(), k + m, k);
        // The first k rows are the identity: the code is systematic.
        parity_rows_.assign(generator.begin() + static_cast<std::ptrdiff_t>(k) * k,
                            generator.end());
        tables_.resize(parity_rows_.size() * kTableBytes);
        if (m > 0) {
            ec_init_tables(k, m, parity_rows_.data(), tables_.data());
        }
        valid_ = true;
    } catch (const std::exception&) {
        parity_rows_.clear();
        tables_.clear();
    }
}

ErasureCode::ErasureCode(ErasureCode&& other) noexcept
    : k_(other.k_),
      m_(other.m_),
      valid_(std::exchange(other.valid_, false)),
      parity_rows_(std::move(other.parity_rows_)),
      tables_(std::move(other.tables_)) {}

ErasureCode& ErasureCode::operator=(ErasureCode&& other) noexcept {
    if (this != &other) {
        k_ = other.k_;
        m_ = other.m_;
        valid_ = std::exchange(other.valid_, false);
        parity_rows_ = std::move(other.parity_rows_);
        tables_ = std::move(other.tables_);
    }
    return *this;
}

bool ErasureCode::Encode(std::size_t bytes, const std::uint8_t* const* data,
                         std::uint8_t* const* parity) const {
    if (!valid_) {
        return false;
    }
    if (m_ == 0 || bytes == 0) {
        return true;
    }
    // ISA-L only reads the tables, but its interface is not const.
    auto* tables = const_cast<std::uint8_t*>(tables_.data());
    try {
        Lanes& lanes = ThreadLanes();
        Reserve(lanes, k_, m_);
        if (bytes <= kPieceBytes) {
            Apply(lanes, bytes, k_, m_, tables, data, parity);
            return true;
        }
        std::vector<const std::uint8_t*> sources(static_cast<std::size_t>(k_));
        std::vector<std::uint8_t*> outputs(static_cast<std::size_t>(m_));
        for (std::size_t at = 0; at < bytes; at += kPieceBytes) {
            for (int i = 0; i < k_; ++i) {
                sources[i] = data[i] + at;
            }
            for (int j = 0; j < m_; ++j) {
                outputs[j] = parity[j] + at;
            }
            Apply(lanes, std::min(kPieceBytes, bytes - at), k_, m_, tables, sources.data(),
                  outputs.data());
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ErasureCode::Decode(std::size_t len, std::uint8_t* const* symbols,
                         const std::vector<bool>& erased) const {
    if (!valid_) {
        return false;
    }
    const int n = k_ + m_;
    if (symbols == nullptr || erased.size() != static_cast<std::size_t>(n)) {
        return false;
    }
    int erasedCount = 0;
    int e = 0;  // erased data symbols
    for (int i = 0; i < n; ++i) {
        if (erased[i]) {
            ++erasedCount;
            e += i < k_;
        }
    }
    if (erasedCount > m_) {
        return false;
    }
    if (e == 0 || len == 0) {
        return true;
    }

    // With the known data moved to the left-hand side, e surviving parity rows
    // restricted to the e erased columns form a square system; its inverse
    // times the syndromes gives the erased data. A k x k inversion would be
    // needlessly large when few symbols are lost.
    try {
        thread_local DecodeScratch s;
        if (s.k != k_ || s.m != m_ || s.erased != erased) {
            s.k = 0;
            s.targets.clear();
            s.sources.clear();
            for (int i = 0; i < k_; ++i) {
                (erased[i] ? s.targets : s.sources).push_back(i);
            }
            // Any e surviving parity rows will do: every square sub-matrix of a
            // Cauchy matrix is invertible. At least e survive, since at most
            // m - e parity symbols are erased.
            for (int i = k_; i < n && static_cast<int>(s.sources.size()) < k_; ++i) {
                if (!erased[i]) {
                    s.sources.push_back(i);
                }
            }
            const int known = k_ - e;
            s.coefficients.assign(static_cast<std::size_t>(e) * k_, 0);
            s.square.resize(static_cast<std::size_t>(e) * e);
            s.inverse.resize(s.square.size());
            for (int r = 0; r < e; ++r) {
                const std::uint8_t* row =
                    parity_rows_.data() + static_cast<std::size_t>(s.sources[known + r] - k_) * k_;
                std::uint8_t* coefficients =
                    s.coefficients.data() + static_cast<std::size_t>(r) * k_;
                for (int c = 0; c < known; ++c) {
                    coefficients[c] = row[s.sources[c]];
                }
                coefficients[known + r] = 1;
                for (int c = 0; c < e; ++c) {
                    s.square[static_cast<std::size_t>(r) * e + c] = row[s.targets[c]];
                }
            }
            if (gf_invert_matrix(s.square.data(), s.inverse.data(), e) != 0) {
                return false;
            }
            s.syndromeTables.resize(s.coefficients.size() * kTableBytes);
            ec_init_tables(k_, e, s.coefficients.data(), s.syndromeTables.data());
            s.inverseTables.resize(s.inverse.size() * kTableBytes);
            ec_init_tables(e, e, s.inverse.data(), s.inverseTables.data());
            s.erased = erased;
            s.m = m_;
            s.k = k_;
        }

        Lanes& lanes = ThreadLanes();
        Reserve(lanes, k_, e);  // the second product needs fewer: e sources, e rows
        const std::size_t pieceBytes = std::min(len, kPieceBytes);
        s.syndromes.resize(static_cast<std::size_t>(e) * pieceBytes);
        s.sourcePointers.resize(static_cast<std::size_t>(k_));
        s.syndromePointers.resize(static_cast<std::size_t>(e));
        s.targetPointers.resize(static_cast<std::size_t>(e));
        for (int r = 0; r < e; ++r) {
            s.syndromePointers[r] = s.syndromes.data() + static_cast<std::size_t>(r) * pieceBytes;
        }
        // Every allocation is behind us: from here on the call succeeds, and
        // only the erased data symbols are written.
        for (std::size_t at = 0; at < len; at += pieceBytes) {
            const std::size_t piece = std::min(pieceBytes, len - at);
            for (int i = 0; i < k_; ++i) {
                s.sourcePointers[i] = symbols[s.sources[i]] + at;
            }
            for (int r = 0; r < e; ++r) {
                s.targetPointers[r] = symbols[s.targets[r]] + at;
            }
            Apply(lanes, piece, k_, e, s.syndromeTables.data(), s.sourcePointers.data(),
                  s.syndromePointers.data());
            Apply(lanes, piece, e, e, s.inverseTables.data(), s.syndromePointers.data(),
                  s.targetPointers.data());
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int ParityAgreement(int k, const std::uint8_t* data, const std::vector<int>& unknown,
                    const int* rows, const std::uint8_t* bytes, int count) {
    const int e = static_cast<int>(unknown.size());
    if (count < e) {
        return -2;
    }
    // The Cauchy coefficient of row r and column i, as gf_gen_cauchy1_matrix
    // makes it: the inverse of r XOR i.
    static const std::array<std::uint8_t, 256> inverse = [] {
        std::array<std::uint8_t, 256> table{};
        for (int a = 1; a < 256; ++a) {
            table[static_cast<std::size_t>(a)] = gf_inv(static_cast<unsigned char>(a));
        }
        return table;
    }();
    const auto coefficient = [&](int row, int column) {
        return inverse[static_cast<std::size_t>(row ^ column)];
    };
    std::vector<bool> isUnknown(static_cast<std::size_t>(k), false);
    for (const int i : unknown) {
        isUnknown[static_cast<std::size_t>(i)] = true;
    }
    // What byte t says of the unknowns: its value less the known symbols' share.
    const auto rest = [&](int t) {
        std::uint8_t sum = bytes[t];
        for (int i = 0; i < k; ++i) {
            if (!isUnknown[static_cast<std::size_t>(i)]) {
                sum ^= gf_mul(coefficient(rows[t], i), data[i]);
            }
        }
        return sum;
    };
    std::vector<std::uint8_t> solved(static_cast<std::size_t>(e), 0);
    if (e > 0) {
        std::vector<std::uint8_t> square(static_cast<std::size_t>(e) * e);
        std::vector<std::uint8_t> inverted(square.size());
        std::vector<std::uint8_t> right(static_cast<std::size_t>(e));
        for (int t = 0; t < e; ++t) {
            right[static_cast<std::size_t>(t)] = rest(t);
            for (int u = 0; u < e; ++u) {
                square[static_cast<std::size_t>(t) * e + u] = coefficient(rows[t], unknown[u]);
            }
        }
        // Distinct rows and columns of a Cauchy matrix are always invertible;
        // a repeated row is the caller's mistake, and tells nothing.
        if (gf_invert_matrix(square.data(), inverted.data(), e) != 0) {
            return -2;
        }
        for (int u = 0; u < e; ++u) {
            std::uint8_t sum = 0;
            for (int t = 0; t < e; ++t) {
                sum ^= gf_mul(inverted[static_cast<std::size_t>(u) * e + t],
                              right[static_cast<std::size_t>(t)]);
            }
            solved[static_cast<std::size_t>(u)] = sum;
        }
    }
    for (int t = e; t < count; ++t) {
        std::uint8_t sum = rest(t);
        for (int u = 0; u < e; ++u) {
            sum ^= gf_mul(coefficient(rows[t], unknown[u]), solved[static_cast<std::size_t>(u)]);
        }
        if (sum != 0) {
            return -1;
        }
    }
    return count - e;
}

}  // namespace lumisign::recovery
