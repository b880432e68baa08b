// The batch rules that every front end shares: which files of the PATHs a
// batch takes, where embed writes each of them, which items are refused
// before they are opened, and the line of an item that failed outside the
// pipeline. lumisign-cli's batch and the library's batch calls (and through
// them lumisign-dask) use these, so their lines cannot drift apart.
#pragma once

#include <string>
#include <vector>

#include "request/detect_verdict.h"
#include "request/outcome_error.h"

namespace lumisign {

enum class BatchKind { Embed, Detect };

struct BatchItem {
    std::string path;  // the image as it is opened
    // Its name below its folder PATH, or its file name when named on the
    // command line: what its outputs are named after.
    std::string relative;
    std::string output;  // embed: the watermarked image's path
    // detect: where the image's map, overlay and restored copy go; empty for none.
    std::string mapFile;
    std::string overlayFile;
    std::string restoreFile;
    std::string error;                      // set when the item is refused before it is opened
    ErrorCode errorCode = ErrorCode::None;  // what error says, for the JSON line
};

// Files named on the command line are taken as they are. In a folder, the
// regular files (links to them included) whose names are image names
// (request/image_paths.h) and do not start with '.' (the safe save's
// temporary files among them), sorted by name; with recursive, the same in
// every sub-folder that does not start with '.' and is not a link (no loops).
// outDir empty: no outputs.
std::vector<BatchItem> CollectBatch(const std::vector<std::string>& paths, bool recursive,
                                    const std::string& outDir);

// Two inputs of one batch must not be written to the same output: the later
// one is refused.
void MarkSharedOutputs(std::vector<BatchItem>* items);

// The folders of a detect batch's pictures, one file an image in each;
// empty for a picture not asked for.
struct BatchPictureFolders {
    std::string map;
    std::string overlay;
    std::string restore;
};

// Gives every item its pictures' paths (request/batch_report.h names them)
// in the folders asked for. An item is refused when its name gives no file
// name, when a picture would be written over an image of the batch, or when
// its pictures are those of an earlier item (two images of one name from
// two folders named on the command line).
void AssignPictures(std::vector<BatchItem>* items, const BatchPictureFolders& folders);

// The folder an embed item's output goes into, made when missing; false with
// the line for standard error in *reason when it cannot be.
bool MakeOutputFolder(const BatchItem& item, std::string* reason);
// The same for the folder of any output path.
bool MakeFolderOf(const std::string& path, std::string* reason);

// The JSON line (no newline) of an item that failed outside the pipeline:
// the same members as the pipeline's own lines, from the same outcome form.
std::string FailedBatchLine(BatchKind kind, SchemeKind scheme, const BatchItem& item,
                            ErrorCode code);

}  // namespace lumisign
