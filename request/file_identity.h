// File identity and failure reasons for the front ends' own checks and messages.
#pragma once

#include <string>

namespace lumisign {

// True when both paths name the same file: by device and inode where both
// exist (so hard and symbolic links are caught), else by normalised path.
bool SameFile(const std::string& a, const std::string& b);

// The absolute path with ".", ".." and repeated slashes resolved; the folder
// part through the file system where it exists, so that links to folders and
// "dir/../x" name what the system would open.
std::string NormalisedPath(const std::string& path);

// strerror's text with a lower-case first letter, to follow a colon.
std::string ErrorText(int error);

}  // namespace lumisign
