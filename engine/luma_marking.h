// The default scheme's marking as the band driver runs it: a grey band is
// its own working plane; a colour band's luma is marked and every pixel
// corrected so that it converts back to exactly the marked luma. Alpha is
// carried unchanged.
#pragma once

#include <memory>

#include "engine/band_scheme.h"
#include "engine/scheme.h"
#include "image/luma_bands.h"

namespace lumisign {

class LumaMarking : public MarkingScheme {
  public:
    // bits: bitCount '0'/'1' characters, which must outlive the marking.
    LumaMarking(const Scheme& scheme, const char* bits, int bitCount, std::size_t cols);
    ~LumaMarking() override;
    void MarkBand(Band* band, int firstRow, SecondThread* second) override;

  private:
    const Scheme& scheme_;
    const char* bits_;
    int bitCount_;
    std::size_t cols_;
    std::unique_ptr<LumaBandWorker> luma_;
};

}  // namespace lumisign
