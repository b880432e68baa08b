// The exported bit-string helpers of lumisign.h.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "lumisign.h"

namespace {

// A small seeded LCG (the classic ANSI C constants) giving 0..32767, so that
// RandSequence depends on its seed alone and not on the process's rand() state.
class Rand15 {
  public:
    explicit Rand15(int seed) : state_(static_cast<std::uint32_t>(seed)) {}
    int Next() {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

  private:
    std::uint32_t state_;
};

}  // namespace

extern "C" {

int multi(int base, int exponent) {
    if (exponent == 0) {
        return 1;
    }
    if (exponent < 2) {
        return base;  // exponent 1, and negative exponents: no reciprocal
    }
    // Unsigned arithmetic wraps like 32-bit two's complement without overflow UB.
    std::uint32_t product = static_cast<std::uint32_t>(base);
    for (int i = 1; i < exponent; ++i) {
        product *= static_cast<std::uint32_t>(base);
    }
    return static_cast<int>(product);
}

int findend(const char* text) {
    int n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

int Round(double value) {
    if (!(value >= 0.0)) {
        return 0;  // negative values and NaN
    }
    // Values that do not fit an int have no defined result; saturate rather than overflow.
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    const double whole = std::trunc(value);
    const int t = static_cast<int>(whole);
    return value - whole >= 0.5 ? t + 1 : t;
}

char* RandSequence(int seed, int count) {
    if (count < 0) {
        count = 0;
    }
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(count) + 1));
    if (text == nullptr) {
        return nullptr;
    }
    Rand15 generator(seed);
    for (int i = 0; i < count; ++i) {
        const int q = (2 * generator.Next()) / 32767;
        text[i] = q == 0 ? '0' : '1';
    }
    text[count] = '\0';
    return text;
}

}  // extern "C"
