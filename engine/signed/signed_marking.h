// Signing through the marking seam (engine/band_scheme.h): each tile lies
// in one block row, so each band is signed as it goes by, with no survey.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/band_scheme.h"
#include "engine/pipeline.h"
#include "engine/signed/signed_layout.h"
#include "engine/signed/signing_keys.h"
#include "engine/signed/tile_pool.h"
#include "image/band_io.h"

namespace lumisign::signed_scheme {

class SignedMarking : public MarkingScheme {
  public:
    // The header's message and the secret key stay the caller's while the
    // bands are marked.
    SignedMarking(const Header& header, const std::vector<std::uint8_t>& message,
                  const signed_keys::SecretSigningKey& key);
    void MarkBand(Band* band, int firstRow, SecondThread* second) override;

  private:
    void MarkTile(Band* band, int top, int areaRows, int blockRow, int tile) const;
    // Where tile (blockRow, tile)'s message bytes start in the message stream.
    std::size_t MessageStart(int blockRow, int tile) const;

    HeaderBytes headerBytes_;
    RowHasher hasher_;
    const std::vector<std::uint8_t>& message_;
    const signed_keys::SecretSigningKey& key_;
    int rows_;
    int blockRows_;
    int blockCols_;
    TileRow tiles_;
    TilePool pool_;
};

// What a signing needs beyond the pixels. fixedId and signedAt of 0 are
// drawn (a random identifier, the clock); only test vectors fix them.
struct SignOptions {
    const ImageId* fixedId = nullptr;
    std::uint64_t signedAt = 0;
};

// Signs bands: refusals first (kBadChannels for samples other than 8-bit,
// the too-small image and the too-long message with their words in fault),
// then open() makes the output (null: kCannotWrite; open null marks the
// bands where they lie). display is what the output file holds that viewers
// apply to the picture, which the header's digest covers.
int SignBands(ImageBands* bands, const std::function<BandWriter*()>& open,
              const std::vector<std::uint8_t>& message, const signed_keys::SecretSigningKey& key,
              const std::vector<DisplayItem>& display, const SignOptions& options,
              EmbedReport* report);

// Signs the file input into output band by band: the codes of SignBands,
// kNotAnImage when input does not open band by band.
int SignFileBands(const char* input, const char* output, const std::vector<std::uint8_t>& message,
                  const signed_keys::SecretSigningKey& key, EmbedReport* report) noexcept;

}  // namespace lumisign::signed_scheme
