// StripEndMarker on arbitrary texts: either the not-found text, or a prefix
// of the input that is followed by the marker with at most one difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/end_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A NUL-terminated text; an embedded zero byte ends it early, as in C.
    const std::string text(reinterpret_cast<const char*>(data), size);
    char* stripped = StripEndMarker(text.c_str());
    if (stripped == nullptr) {
        std::abort();
    }
    if (!IsMarkerNotFound(stripped)) {
        const std::size_t length = std::strlen(text.c_str());
        const std::size_t at = std::strlen(stripped);
        if (at == 0 || at + kEndMarkerLength > length ||
            std::memcmp(stripped, text.data(), at) != 0) {
            std::abort();
        }
        int differences = 0;
        for (int k = 0; k < kEndMarkerLength; ++k) {
            differences += text[at + k] != EndMarker[k];
        }
        if (differences > 1) {
            std::abort();
        }
    }
    ReleaseStripped(stripped);
    return 0;
}
