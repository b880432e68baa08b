/*
 * Turns the paths a user names into a flat list of items, one per image, and carries problems
 * inside the items instead of stopping the batch. CollectBatch expands folders through ListFolder
 * and pairs each image with its output path; MarkSharedOutputs then works on that finished list,
 * since a clash shows only when all outputs are known. MakeOutputFolder and FailedBatchLine each
 * serve a single item.
 */
#include "request/batch_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "request/file_identity.h"
#include "request/image_paths.h"
#include "request/json_writer.h"
#include "request/outcome_json.h"

namespace lumisign {

namespace fs = std::filesystem;

namespace {

bool Hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// The images of one folder, as relative paths sorted by name; false with
// *error when a folder cannot be read.
bool ListFolder(const fs::path& root, bool recursive, std::vector<fs::path>* found,
                std::string* error) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        *error = "cannot read the folder '" + root.string() + "': " + ErrorText(ec.value());
        return false;
    }
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        entries.push_back(it->path());
    }
    // A failed increment leaves ec set and the iterator at its end, so this check is what tells a
    // half-read folder from a finished one.
    if (ec) {
        *error = "cannot read the folder '" + root.string() + "': " + ErrorText(ec.value());
        return false;
    }
    // Directory order is unspecified; sorting makes the item order, and so which of two clashing
    // inputs wins, repeatable.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        if (Hidden(entry)) {
            continue;
        }
        std::error_code statError;
        // symlink_status does not follow links, so a link to a folder fails this test and then the
        // regular-file test below, which does follow them. Without recursive, folders drop out the
        // same way.
        if (recursive && fs::is_directory(fs::symlink_status(entry, statError))) {
            std::vector<fs::path> inner;
            if (!ListFolder(entry, true, &inner, error)) {
                return false;
            }
            for (const fs::path& path : inner) {
                // Results stay relative to root at each level: b.png found in sub becomes
                // sub/b.png.
                found->push_back(entry.filename() / path);
            }
        } else if (fs::is_regular_file(fs::status(entry, statError)) &&
                   ImageFileName(entry.filename().string())) {
            found->push_back(entry.filename());
        }
    }
    return true;
}

std::string Joined(const std::string& folder, const fs::path& relative) {
    return (fs::path(folder) / relative).string();
}

}  // namespace

std::vector<BatchItem> CollectBatch(const std::vector<std::string>& paths, bool recursive,
                                    const std::string& outDir) {
    std::vector<BatchItem> items;
    for (const std::string& path : paths) {
        struct stat info;
        // A path that cannot be examined also becomes an ordinary item, so one missing file does
        // not end the batch.
        if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            BatchItem item;
            item.path = path;
            if (!outDir.empty()) {
                // Only the file name is kept: x/a.png and y/a.png both map to a.png in outDir,
                // which MarkSharedOutputs has to catch.
                item.output = Joined(outDir, fs::path(path).filename());
            }
            items.push_back(item);
            continue;
        }
        std::vector<fs::path> found;
        std::string error;
        if (!ListFolder(path, recursive, &found, &error)) {
            BatchItem item;
            item.path = path;
            item.error = error;
            item.errorCode = ErrorCode::CannotOpen;
            items.push_back(item);
            continue;
        }
        for (const fs::path& relative : found) {
            BatchItem item;
            item.path = Joined(path, relative);
            if (!outDir.empty()) {
                // The sub-folder is kept: in/s/a.png goes to s/a.png under outDir.
                item.output = Joined(outDir, relative);
            }
            items.push_back(item);
        }
    }
    return items;
}

void MarkSharedOutputs(std::vector<BatchItem>* items) {
    std::map<std::string, std::string> taken;  // normalised output -> input
    for (BatchItem& item : *items) {
        // Items already refused claim no output, so they cannot block a later input.
        if (!item.error.empty() || item.output.empty()) {
            continue;
        }
        const std::string key = NormalisedPath(item.output);
        // emplace leaves an existing entry alone, so a third clashing input is also told about the
        // first one.
        const auto [at, fresh] = taken.emplace(key, item.path);
        if (!fresh) {
            item.error = "refusing to write '" + item.output + "': it is the output of '" +
                         at->second + "' as well";
            item.errorCode = ErrorCode::Refused;
        }
    }
}

bool MakeOutputFolder(const BatchItem& item, std::string* reason) {
    std::error_code ec;
    const fs::path folder = fs::path(item.output).parent_path();
    // A bare file name has no parent path, and there is nothing to create for it.
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
    }
    if (ec) {
        *reason = "cannot create the folder '" + folder.string() + "': " + ErrorText(ec.value());
        return false;
    }
    return true;
}

std::string FailedBatchLine(BatchKind kind, SchemeKind scheme, const BatchItem& item,
                            ErrorCode code) {
    JsonObject json;
    json.AddString("path", item.path);
    if (kind == BatchKind::Embed) {
        json.AddString("output", item.output);
        EmbedOutcome outcome = EmbedRefused(code, 0);
        outcome.scheme = scheme;
        json.Append(EmbedJson(outcome));
    } else {
        DetectOutcome outcome = DetectRefused(code);
        outcome.scheme = scheme;
        json.Append(DetectJson(outcome));
    }
    return json.str();
}

}  // namespace lumisign
