// The smallest bit tools of the engine: a byte split into eight 0/1 values and
// back. Index 0 is the most significant bit, the order of a '0'/'1' bit string.
#pragma once

// Element i of bits receives bit (7 - i) of the value's low eight bits.
void ByteToBits(int value, int bits[8]);
// Sum of bits[i] * 2^(7 - i), modulo 256.
unsigned char BitsToByte(const int bits[8]);
