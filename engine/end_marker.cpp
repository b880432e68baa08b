#include "engine/end_marker.h"

#include <cstdlib>
#include <cstring>

#include "lumisign.h"

namespace {
char g_not_found[] = "wrong";
}  // namespace

char* AppendEndMarker(const char* bits) {
    const int length = findend(bits);
    char* marked = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 33));
    if (marked == nullptr) {
        return nullptr;
    }
    std::memcpy(marked, bits, static_cast<std::size_t>(length));
    std::memcpy(marked + length, EndMarker, kEndMarkerLength + 1);
    return marked;
}

char* StripEndMarker(const char* text) {
    const int n = findend(text);
    int found = 0;
    for (int a = n - kEndMarkerLength; a >= 1; --a) {
        int differences = 0;
        for (int k = 0; k < kEndMarkerLength && differences < 2; ++k) {
            if (text[a + k] != EndMarker[k]) {
                ++differences;
            }
        }
        if (differences < 2) {
            found = a;
            break;
        }
    }
    if (found == 0) {
        return g_not_found;
    }
    char* message = static_cast<char*>(std::malloc(static_cast<std::size_t>(found) + 1));
    if (message == nullptr) {
        return g_not_found;
    }
    std::memcpy(message, text, static_cast<std::size_t>(found));
    message[found] = '\0';
    return message;
}

bool IsMarkerNotFound(const char* stripped) {
    return stripped == g_not_found;
}

void ReleaseStripped(char* stripped) {
    if (!IsMarkerNotFound(stripped)) {
        std::free(stripped);
    }
}
