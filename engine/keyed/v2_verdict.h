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

namespace lumisign::keyed::v2 {

struct MessageRead {
    bool read = false;  // every block of the message is among the source's
    bool authentic = false;
    std::vector<std::uint8_t> bytes;
};

// The message of the image under header (fields and identifier) from its
// blocks, when every one of them is among the source's windows.
MessageRead ReadMessage(const StreamSource& source, const Places& places, const SecretKey& key,
                        const std::uint8_t header[kHeaderBytes]);

// "1 block fails its tag", "N blocks fail their tags".
std::string FailingText(std::size_t count);

// Sets report's verdict and detail for a check under header of an image of
// rows x cols pixels and channels channels, whose windows start at the
// transform at; holding is how many headers held there. The report's failed
// blocks and message must be in place.
void DecideVerdict(const Header& header, int rows, int cols, int channels, const Transform& at,
                   std::size_t holding, const MessageRead& message, KeyedReport* report);

}  // namespace lumisign::keyed::v2
