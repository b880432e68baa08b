// Checking a signed image through the check seam (engine/band_checking.h):
// one read checks every tile where it lies; a second read gathers the
// message only when the first could not (its first tiles carried no header
// copy to say how long it is).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/band_checking.h"
#include "engine/signed/signed_findings.h"
#include "engine/signed/signed_report.h"
#include "engine/signed/signing_keys.h"
#include "engine/signed/tile_pool.h"

namespace lumisign::signed_scheme {

// What one tile shows under its own header copy, found apart from the
// other tiles (so on any thread).
struct TileLook {
    HeaderBytes copy{};
    bool carries = false;
    Header header;
    std::vector<bool> differs;  // per block, under the copy; empty without one
    bool signatureOk = false;
};

class SignedChecking : public CheckingScheme {
  public:
    // trusted: the public keys the image may be signed with (none: the check
    // says which key it needs). out receives the report.
    SignedChecking(const std::vector<signed_keys::PublicSigningKey>& trusted, SignedReport* out);

    int Start(const ImageShape& shape, SecondThread* second, Fault* fault) override;
    int CheckBand(Band* band, int firstRow) override;
    bool ReadAgain(ImageBands* bands, Fault* fault) override;
    int Stop(DetectReport* report) override;

  private:
    std::vector<BlockHash> TileHashes(const Band& band, int top, int areaRows, int blockRow,
                                      int tile, const HeaderBytes& header) const;
    TileLook Examine(const Band& band, int top, int areaRows, int blockRow, int tile) const;
    void Record(const Band& band, int top, int areaRows, int blockRow, int tile,
                const TileLook& look);
    void TakeMessage(const Band& band, int top, int first, int width, std::size_t upTo);
    // A further read for the tiles in unhashed_; false when it failed.
    bool HashUnhashed(ImageBands* bands, Fault* fault);
    const signed_keys::PublicSigningKey* TrustedKey(const signed_keys::KeyId& id) const;

    const std::vector<signed_keys::PublicSigningKey>& trusted_;
    SignedReport* out_;
    Findings findings_;
    std::unique_ptr<TilePool> pool_;
    // The message stream as gathered: contiguous from its start unless gap_.
    std::vector<std::uint8_t> message_;
    std::size_t longest_ = 0;  // the longest message length of the copies seen
    // Tiles without a copy met before any copy was seen: (block row, tile).
    std::vector<std::pair<int, int>> unhashed_;
    bool skipped_ = false;  // a tile's message bytes were passed over
    bool gap_ = false;
};

// Checks bands (a file's, a caller's pixels, an image in memory) under the
// trusted keys: kDetectOk when the message is authentic, kNoEndMarker
// otherwise (report->verdict says why), a read's failure code.
int CheckSignedBands(ImageBands* bands, const std::vector<signed_keys::PublicSigningKey>& trusted,
                     SignedReport* signedReport, DetectReport* report) noexcept;

// The same of a file, band by band; kNotAnImage, with the reason, for one
// that does not open band by band.
int CheckSignedFile(const char* path, const std::vector<signed_keys::PublicSigningKey>& trusted,
                    SignedReport* signedReport, DetectReport* report) noexcept;

}  // namespace lumisign::signed_scheme
