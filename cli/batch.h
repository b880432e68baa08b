// Which files of the command line's PATHs a batch takes, and where embed
// writes each of them.
#pragma once

#include <string>
#include <vector>

#include "request/outcome_error.h"

namespace lumisign::cli {

struct BatchItem {
    std::string path;    // the image as it is opened
    std::string output;  // embed: the watermarked image's path
    std::string error;   // set when the item failed before it was opened (a folder unread)
    ErrorCode errorCode = ErrorCode::None;  // what error says, for the JSON line
};

// Files named on the command line are taken as they are. In a folder, the
// regular files (links to them included) whose names are image names
// (request/image_paths.h) and do not start with '.' (the safe save's
// temporary files among them), sorted
// by name; with recursive, the same in every sub-folder that does not start
// with '.' and is not a link (no loops). outDir empty: no outputs.
std::vector<BatchItem> CollectBatch(const std::vector<std::string>& paths, bool recursive,
                                    const std::string& outDir);

}  // namespace lumisign::cli
