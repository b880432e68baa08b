// zlib's compress() of test data: a PNG's rows for its IDAT, or a chunk's
// compressed text or profile.
#pragma once

#include <string>

namespace lumisign::test {

std::string Deflated(const std::string& data);

}  // namespace lumisign::test
