// Signing with the recovery payload, as the band driver runs it: a first
// read takes every block's reference, the code turns them into parity, and
// the marking pass signs each band with its blocks' parity in place. Memory:
// the references and the parity, 56 bytes a colour block, 9 a grey one, a
// stage of 6 MiB of gathered bands, and under 1 MiB a thread for the code.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/band_scheme.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/recovery/recovery_layout.h"

namespace lumisign::recovery {

class RecoveryMarking : public MarkingScheme {
  public:
    // signer has started under payload kind 1 for the image; layout is its grid's.
    RecoveryMarking(keyed::v2::BandSigner* signer, const Layout& layout, int colours);
    bool Survey(ImageBands* bands, Fault* fault) override;
    void MarkBand(Band* band, int firstRow, SecondThread* second) override;

  private:
    keyed::v2::BandSigner* signer_;
    const Layout& layout_;
    int colours_;
    std::vector<std::uint8_t> parity_;
};

// Every block's reference from one band of colours (whole block rows from
// firstRow, a multiple of 8) into refs, in signed raster order, spread over
// OpenCV's threads.
void ReferencesOfBand(const cv::Mat& colours, int colours_count, int firstRow, long long blockRows,
                      long long blockCols, std::size_t referenceBytes, std::uint8_t* refs);

}  // namespace lumisign::recovery
