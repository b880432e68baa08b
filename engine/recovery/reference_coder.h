// The reference of one 8x8 block: a few bytes from which a coarse copy of the
// block is rebuilt once the block itself has been altered. It reads only the
// bits above the two lowest of every sample, which the marking may change, so
// the checker computes the same bytes on an intact block as the embedder did.
// Integer arithmetic only: every machine gives the same bytes. The format is
// described at the top of reference_coder.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace lumisign::recovery {

// Bytes of one block's reference for an image of 1 (grey) or 3 (colour) colour channels.
constexpr std::size_t kGreyReferenceBytes = 4;
constexpr std::size_t kColourReferenceBytes = 24;
// 0 for any other number of colours.
std::size_t ReferenceBytes(int colours) noexcept;

// The reference of the 8x8 core whose top-left pixel is (y, x) in samples
// (CV_8UC(n), n >= colours; the first `colours` channels are the colour
// samples, blue-green-red order when 3; a further channel, alpha, is ignored),
// computed only from sample & 0xFC. out gets ReferenceBytes(colours) bytes,
// all zero when the block or the image does not fit these rules.
void EncodeReference(const cv::Mat& samples, int colours, int y, int x, std::uint8_t* out) noexcept;

// The block a reference describes: its 8x8 reconstruction goes into the first
// `colours` channels of out at (y, x), other channels untouched. Every byte
// string decodes to some block; out is left alone when the block does not fit.
void DecodeReference(const std::uint8_t* in, int colours, cv::Mat& out, int y, int x) noexcept;

// The pieces of the coder, for measuring allocations other than the fixed ones.
namespace coder {

// Transform coefficients of one core, in units of 1/16 of the orthonormal
// DCT's: luma as 8x8, the two colour differences as 4x4, row-major (row is the
// vertical frequency). Grey blocks fill luma only.
struct BlockCoefficients {
    std::int32_t luma[64];
    std::int32_t blue[16];  // Cb
    std::int32_t red[16];   // Cr
};

enum class Plane : std::uint8_t { kLuma, kBlue, kRed };

// One coefficient's field of a reference: bits of an offset code of the
// quantised value (see reference_coder.cpp) and the quantiser's step.
struct CoefficientCode {
    Plane plane;
    std::uint8_t index;  // row * width + column within the plane
    std::uint8_t bits;   // 0 (no field) .. 16
    std::uint16_t step;  // 0 counts as 1
};

// The quantiser of one field: Quantise gives the number in -2^(bits-1) ..
// 2^(bits-1) - 1 that a coefficient is sent as, Dequantise the coefficient a
// number stands for (levels n step for the DC, index 0; n (n + 2) step for
// the others).
std::int32_t Quantise(const CoefficientCode& code, std::int32_t coefficient) noexcept;
std::int32_t Dequantise(const CoefficientCode& code, std::int32_t q) noexcept;

// False, with all coefficients zero, unless colours is 1 or 3, samples is 8-bit
// with at least that many channels and the core lies inside it.
bool ForwardTransform(const cv::Mat& samples, int colours, int y, int x,
                      BlockCoefficients& out) noexcept;
// The fields of codes[0..count) in turn, most significant bit first; out gets
// (sum of bits + 7) / 8 bytes, the unused low bits of the last one zero.
// A code naming no coefficient packs the value 0; bits above 16 count as 16.
void PackCoefficients(const BlockCoefficients& coefficients, const CoefficientCode* codes,
                      std::size_t count, std::uint8_t* out) noexcept;
// The inverse: coefficients that have no field are zero.
void UnpackCoefficients(const std::uint8_t* in, const CoefficientCode* codes, std::size_t count,
                        BlockCoefficients& out) noexcept;
// Inverse transforms and colour conversion into the first `colours` channels of
// out at (y, x); nothing is written unless the core fits out as above.
void InverseTransform(const BlockCoefficients& coefficients, int colours, cv::Mat& out, int y,
                      int x) noexcept;

// The fixed allocations that EncodeReference uses.
struct Allocation {
    const CoefficientCode* codes;
    std::size_t count;
};
Allocation FixedAllocation(int colours) noexcept;  // {nullptr, 0} for other counts
// PackCoefficients under FixedAllocation(colours), for coefficients within
// +-2^23 (every transform's), faster; nothing for other colour counts.
void PackFixed(const BlockCoefficients& coefficients, int colours, std::uint8_t* out) noexcept;

}  // namespace coder

}  // namespace lumisign::recovery
