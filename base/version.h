// The product's version, for every front end: the project's own, which the
// build passes in, so that no file states it a second time.
#pragma once

#ifndef LUMISIGN_VERSION
#error "the build defines LUMISIGN_VERSION"
#endif

namespace lumisign {

inline constexpr char kProductVersion[] = LUMISIGN_VERSION;

}  // namespace lumisign
