// Version 2 of the keyed watermark, as the keyed scheme's entry points use
// it: signing an image's own pixels, verifying an image, and the public sign
// of a version 2 image that needs no key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/image_bands.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_header.h"

namespace lumisign::keyed::v2 {

// Signs an image band by band, in any order or on any thread: each band is
// whole block rows of the image from firstRow (a multiple of 8), the band
// holding the last block row also the strip below it. Bands signed one by one
// give the bytes of Embed over the whole image.
class BandSigner {
  public:
    BandSigner();
    ~BandSigner();
    BandSigner(const BandSigner&) = delete;
    BandSigner& operator=(const BandSigner&) = delete;

    // For an image of rows x cols samples of channels (1 to 4, 8 bits);
    // refuses as Embed does, with detail saying why. display, when given,
    // is the digest of the display items of the file the image goes into
    // (engine/keyed/v2_display.h): its header copies and message tag are
    // then of the display form.
    KeyedStatus Start(int rows, int cols, int channels, const std::vector<std::uint8_t>& message,
                      const SecretKey& key, const ImageId& id, std::string* detail,
                      std::uint8_t payloadKind = 0, const DisplayDigest* display = nullptr);
    // For payload kind 1: each signed block's parity bytes, bytesPerBlock of
    // them in signed raster order (engine/recovery/recovery_layout.h), which
    // must be in place, and stay, before any band is signed.
    void UseParity(const std::vector<std::uint8_t>* parity, int bytesPerBlock);
    // Writes the stream bits and tags of the band's block rows.
    void SignBand(cv::Mat& band, int firstRow) const;
    // The same for signed block rows firstBlock..endBlock-1 of the band only.
    void SignRows(cv::Mat& band, int firstRow, int firstBlock, int endBlock) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Signs image (8-bit, 1 to 4 channels) in place under id. On a refusal the
// image is left as it was and detail says why.
KeyedStatus Embed(cv::Mat& image, const std::vector<std::uint8_t>& message, const SecretKey& key,
                  const ImageId& id, std::string* detail);

struct FirstPass;

enum class Outcome {
    kFound,       // the report says what the watermark of this key shows
    kNone,        // nothing of a version 2 watermark of this key; the report is untouched
    kUnreadable,  // a later read of the image failed (the reason in the fault)
};

// Verifies an image of 1 to 4 channels of 8 bits from its bands, after the
// first pass over them (engine/keyed/v2_first_pass.h); reads them again
// only when that pass did not check the blocks under the header found.
Outcome Verify(ImageBands* bands, const FirstPass& first, const SecretKey& key, KeyedReport* report,
               Fault* fault);

// Whether most blocks of the image's own grid carry their row and column in
// their first 16 stream bits, which every version 2 image does and others
// do by chance with probability 2^-16 a block.
bool CarriesLocators(const cv::Mat& image, bool rgbOrder);

}  // namespace lumisign::keyed::v2
