#include "engine/baseline/bit_plane.h"

#include "engine/baseline/bits.h"
#include "lumisign.h"

namespace {
bool ValidPlane(int plane) {
    return plane >= 1 && plane <= 8;
}
}  // namespace

int EmbedBitPlane(const unsigned char* src, const char* bits, unsigned char* dst, int length,
                  int plane) {
    const int n = findend(bits);
    for (int i = 0; i < length; ++i) {
        int vector[8];
        ByteToBits(src[i], vector);
        // An out-of-range plane leaves the byte as it was.
        if (ValidPlane(plane)) {
            vector[8 - plane] = (i < n && bits[i] == '1') ? 1 : 0;
        }
        dst[i] = BitsToByte(vector);
    }
    return 0;
}

void ExtractBitPlane(const unsigned char* src, char* out, int length, int plane) {
    int i = 0;
    for (; i < length; ++i) {
        int vector[8];
        ByteToBits(src[i], vector);
        out[i] = (ValidPlane(plane) && vector[8 - plane] == 1) ? '1' : '0';
    }
    out[i] = '\0';
}
