// Which files of the command line's PATHs a batch takes, and where embed
// writes each of them.
#pragma once

#include <string>
#include <vector>

namespace lumisign::cli {

struct BatchItem {
    std::string path;    // the image as it is opened
    std::string output;  // embed: the watermarked image's path
    std::string error;   // set when the item failed before it was opened (a folder unread)
};

// Files named on the command line are taken as they are. In a folder, the
// regular files (links to them included) whose names end in .bmp or .BMP and
// do not start with '.' (the safe save's temporary files among them), sorted
// by name; with recursive, the same in every sub-folder that does not start
// with '.' and is not a link (no loops). outDir empty: no outputs.
std::vector<BatchItem> CollectBatch(const std::vector<std::string>& paths, bool recursive,
                                    const std::string& outDir);

}  // namespace lumisign::cli
