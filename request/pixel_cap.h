// The cap on the pixels of an image that is loaded whole, or handed over as
// pixels, as every front end reads and checks it.
#pragma once

#include <cstdint>
#include <string>

namespace lumisign {

// The cap in force: the environment's, or the default.
std::int64_t PixelCap();

// The environment variable that sets it.
const char* PixelCapVariable();

// Whether the variable is set to something other than a positive whole
// number, with what it says in *text. A front end refuses to run then: the
// loaders would fall back to the default, which is not what the person who
// set it asked for.
bool PixelCapMisset(std::string* text);

}  // namespace lumisign
