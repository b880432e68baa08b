// Counts in English words: "1 block", "2 blocks".
#pragma once

#include <string>

namespace lumisign {

inline std::string Count(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace lumisign
