// What a version 2 check concludes once the blocks are checked: the message
// read from its blocks, and the verdict with its one-line detail. The
// whole-image check and the band-by-band one share these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_search.h"
#include "image/band_io.h"

namespace lumisign::keyed::v2 {

struct MessageRead {
    bool read = false;  // every block of the message is among the source's
    bool authentic = false;
    std::vector<std::uint8_t> bytes;
};

// The message of the image under header (fields and identifier) from its
// blocks, when every one of them is among the source's windows; its tag
// checked in the display form over display when that is given.
MessageRead ReadMessage(const StreamSource& source, const Places& places, const SecretKey& key,
                        const std::uint8_t header[kHeaderBytes], const DisplayDigest* display);

// "1 block fails its tag", "N blocks fail their tags".
std::string FailingText(std::size_t count);

// What the file's display items alone decide, whatever its pixels, for a
// header that holds in form: items never signed (form kPlain: version 1
// images too), or none left of those signed. False when they decide nothing
// and the message's tag is to tell; else detail says why it is altered.
bool DisplayAltered(TagForm form, const std::vector<DisplayItem>& display, std::string* detail);

// Sets report's verdict and detail for a check under header, held in form,
// of an image of rows x cols pixels and channels channels whose file holds
// the display items display, and whose windows start at the transform at;
// holding is how many headers held there. The report's failed blocks and
// message must be in place.
void DecideVerdict(const Header& header, TagForm form, const std::vector<DisplayItem>& display,
                   int rows, int cols, int channels, const Transform& at, std::size_t holding,
                   const MessageRead& message, KeyedReport* report);

}  // namespace lumisign::keyed::v2
