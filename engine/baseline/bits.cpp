#include "engine/baseline/bits.h"

#include "lumisign.h"

void ByteToBits(int value, int bits[8]) {
    int v = value & 0xFF;
    for (int i = 0; i < 8; ++i) {
        const int power = multi(2, 7 - i);
        bits[i] = v / power;
        v %= power;
    }
}

unsigned char BitsToByte(const int bits[8]) {
    unsigned char sum = 0;
    for (int i = 0; i < 8; ++i) {
        sum = static_cast<unsigned char>(sum + bits[i] * multi(2, 7 - i));
    }
    return sum;
}
