#include "base/fault.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lumisign {

void Fault::Record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::vector<char> line(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, again);
        detail_.append(line.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    detail_ += '\n';
}

void Fault::Append(const Fault& other) {
    detail_ += other.detail_;
}

void PrintFault(const Fault& fault) {
    if (!fault.empty()) {
        std::fwrite(fault.detail().data(), 1, fault.detail().size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace lumisign
