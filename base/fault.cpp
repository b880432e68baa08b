#include "base/fault.h"

#include <sys/stat.h>

#include <cerrno>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lumisign {

void Fault::Record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the formatting pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        // One byte more for the terminating null, which is not appended to detail_.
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

namespace {
const char* g_programName = "lumisign";
}  // namespace

std::string SystemReason(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

void SetProgramName(const char* name) {
    // Only the pointer is kept, so the string must outlive every later use of the name.
    g_programName = name;
}

const char* ProgramName() {
    return g_programName;
}

std::string PrefixedLines(const Fault& fault) {
    std::string out;
    const std::string& detail = fault.detail();
    std::size_t start = 0;
    while (start < detail.size()) {
        std::size_t end = detail.find('\n', start);
        end = end == std::string::npos ? detail.size() : end;
        out += g_programName;
        out += ": ";
        out.append(detail, start, end - start);
        out += '\n';
        // For "a\nb\n" start goes 0, 2, 4 and stops at the size, so the last newline adds no empty
        // line.
        start = end + 1;
    }
    return out;
}

void PrintFault(const Fault& fault) {
    if (!fault.empty()) {
        const std::string lines = PrefixedLines(fault);
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        std::fflush(stderr);
    }
}

std::string CreateFailureReason(const std::string& path, int error) {
    const std::size_t slash = path.find_last_of('/');
    if ((error != ENOENT && error != ENOTDIR) || slash == std::string::npos || slash == 0) {
        return SystemReason(error);
    }
    const std::string folder = path.substr(0, slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return "the folder '" + folder + "' does not exist";
        }
    } else if (!S_ISDIR(info.st_mode)) {
        return "'" + folder + "' is not a folder";
    }
    return SystemReason(error);
}

}  // namespace lumisign
