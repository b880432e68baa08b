// One bit plane of a run of pixel bytes. Plane p (1..8) is bit p - 1 of every byte.
#pragma once

// Bit p - 1 of destination byte i takes character i of bits while i < findend(bits)
// ('1' sets it, any other character clears it) and 0 beyond; the other bits come
// from source byte i. src and dst may be the same run. Always returns 0.
int EmbedBitPlane(const unsigned char* src, const char* bits, unsigned char* dst, int length,
                  int plane);

// out receives length '0'/'1' characters and a NUL.
void ExtractBitPlane(const unsigned char* src, char* out, int length, int plane);
