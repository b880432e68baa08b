// The default scheme as the check seam runs it (engine/band_checking.h):
// every band's luma is checked, the altered blocks painted in it, and the
// message read from the painted luma, as the tamper map shows it. One read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/band_checking.h"
#include "engine/band_driver.h"
#include "engine/scheme.h"

namespace lumisign {

// What the check is asked for, which says how the bands are worked.
struct DefaultCheckAsk {
    enum class Use {
        // Band by band; the painted bands go to map when one is given.
        kBands,
        // An image in memory, as its one band (1 or 3 channels), painted where
        // it lies: a grey image becomes its tamper map, a colour one too with
        // paintMap; without, its luma overwrites its colours, which saves a
        // whole matrix.
        kInPlace,
        // A caller's pixels in memory, as their one band (1, 3 or 4 channels,
        // blue first when bgr), which never change and are never copied whole.
        kKept,
    };
    Use use = Use::kBands;
    BandWriter* map = nullptr;
    bool paintMap = false;
    bool bgr = true;
};

class DefaultChecking : public CheckingScheme {
  public:
    // message receives the message bits ('0'/'1') when the check finds them.
    DefaultChecking(const Scheme& scheme, const DefaultCheckAsk& ask, std::string* message);
    ~DefaultChecking() override;

    int Start(const ImageShape& shape, SecondThread* second, Fault* fault) override;
    int CheckBand(Band* band, int firstRow) override;
    bool ReadAgain(ImageBands* bands, Fault* fault) override;
    int Stop(DetectReport* report) override;

  private:
    class Verifier;

    const Scheme& scheme_;
    DefaultCheckAsk ask_;
    std::string* message_;
    ImageShape shape_;
    std::unique_ptr<Verifier> verifier_;
    VerifiedPlane verified_;  // kInPlace and kKept grey
    std::vector<BlockPos> altered_;
    bool mapFailed_ = false;
    Fault* fault_ = nullptr;
};

}  // namespace lumisign
