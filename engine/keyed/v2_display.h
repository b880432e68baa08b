// What a version 2 signature makes of a file's display items (its
// orientation, gamma, colour space or profile; image/band_io.h): the digest
// that the message tag covers when the signed file held any, and how a
// verdict names them. docs/keyed-format.md, "Display metadata".
#pragma once

#include <string>
#include <vector>

#include "engine/keyed/v2_header.h"
#include "image/band_io.h"

namespace lumisign::keyed::v2 {

// BLAKE2b-32, without a key, over "lumisign/keyed/v2/display" and each item
// in order: its 4-byte label, u32(value length), its value.
DisplayDigest DigestOf(const std::vector<DisplayItem>& items);

// The details of a verdict on them, naming each kind once in order: "the
// file's gAMA chunk was not signed" ("the file's gAMA chunk and iCCP chunk
// were not signed"), "the file's display metadata (gAMA chunk) is not what
// was signed", and for a file that lost every item it was signed with, "the
// file lacks the display metadata it was signed with".
std::string UnsignedText(const std::vector<DisplayItem>& items);
std::string DifferentText(const std::vector<DisplayItem>& items);
std::string MissingText();

}  // namespace lumisign::keyed::v2
