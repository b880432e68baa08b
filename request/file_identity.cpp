/*
 * Decides whether two paths name one file and gives paths a comparable absolute form. SameFile
 * asks the file system first and falls back to comparing normalised paths when either path cannot
 * be examined. Normalising prefixes the current folder to a relative path, cleans the text, then
 * resolves just the folder part, so the last component need not exist. Relative paths therefore
 * depend on the working directory at the time of the call.
 */
#include "request/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fault.h"

namespace lumisign {

namespace {

std::string CurrentFolder() {
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        return "/";
    }
    return buffer.data();
}

// Lexical clean-up of an absolute path.
std::string Collapse(const std::string& absolute) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // The bound is inclusive: a trailing slash yields one last empty part, which is skipped.
    // "/a/./b//../c" collapses to "/a/c".
    while (from <= absolute.size()) {
        std::size_t slash = absolute.find('/', from);
        if (slash == std::string::npos) {
            slash = absolute.size();
        }
        const std::string part = absolute.substr(from, slash - from);
        if (part == "..") {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) {
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

bool RealPath(const std::string& path, std::string* resolved) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return false;
    }
    *resolved = buffer;
    return true;
}

}  // namespace

std::string NormalisedPath(const std::string& path) {
    const std::string absolute =
        Collapse(!path.empty() && path[0] == '/' ? path : CurrentFolder() + "/" + path);
    if (absolute == "/") {
        return absolute;
    }
    const std::size_t slash = absolute.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
    std::string resolved;
    if (!RealPath(folder, &resolved)) {
        // Without a folder that can be resolved, the cleaned text is the answer.
        return absolute;
    }
    // The slash already starts the appended name, so a root folder is dropped to get "/x" and not
    // "//x".
    return (resolved == "/" ? "" : resolved) + absolute.substr(slash);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
        // Inode numbers are unique only within one device, so both fields must match.
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return NormalisedPath(a) == NormalisedPath(b);
}

std::string ErrorText(int error) {
    return SystemReason(error);
}

}  // namespace lumisign
