// No output of a command may be another file the same command reads or
// writes: the message file, the key, the image being checked, or another
// output. One rule for the command line, its batches, the C API, Python and
// the dialog.
#pragma once

#include <string>
#include <vector>

namespace lumisign {

// A path a command reads or writes.
struct PathRole {
    const char* what;  // "the key file", "the tamper map", ...
    std::string path;
    bool output;
};

// The refusal line when an output is another path of the command, else "".
// Empty paths are left to the checks that report missing input.
std::string OverwriteConflict(const std::vector<PathRole>& roles);

// An embedding's paths: the watermarked image may replace its input (the
// dialog allows that), but not the message file or the key it is made from.
// Empty messageFile or keyFile: not used.
std::vector<PathRole> EmbedRoles(const std::string& output, const std::string& messageFile,
                                 const std::string& keyFile);

// A detection's paths: the image and the key are read; the tamper map, the
// restored image, the overlay and the message file are written. Empty: not
// used.
std::vector<PathRole> DetectRoles(const std::string& image, const std::string& keyFile,
                                  const std::string& mapFile, const std::string& restoreFile,
                                  const std::string& messageFile,
                                  const std::string& overlayFile = "");

}  // namespace lumisign
