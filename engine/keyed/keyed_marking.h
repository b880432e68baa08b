// The keyed scheme's marking as the band driver runs it: each band's
// samples, alpha included, signed in version 2; the colours change, alpha
// never does.
#pragma once

#include "engine/band_scheme.h"
#include "engine/keyed/v2_scheme.h"

namespace lumisign::keyed {

class KeyedMarking : public MarkingScheme {
  public:
    // signer must have started for the image's shape and outlive the marking.
    explicit KeyedMarking(const v2::BandSigner& signer) : signer_(signer) {}
    void MarkBand(Band* band, int firstRow, SecondThread* second) override;

  private:
    const v2::BandSigner& signer_;
};

}  // namespace lumisign::keyed
