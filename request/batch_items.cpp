#include "request/batch_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "request/batch_report.h"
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
        if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            BatchItem item;
            item.path = path;
            item.relative = fs::path(path).filename().string();
            if (!outDir.empty()) {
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
            item.relative = relative.string();
            if (!outDir.empty()) {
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

void AssignPictures(std::vector<BatchItem>* items, const BatchPictureFolders& folders) {
    const std::pair<const std::string*, BatchPicture> kinds[] = {
        {&folders.map, BatchPicture::Map},
        {&folders.overlay, BatchPicture::Overlay},
        {&folders.restore, BatchPicture::Restore},
    };
    std::map<std::string, std::string> inputs;  // normalised path -> the image
    for (const BatchItem& item : *items) {
        inputs.emplace(NormalisedPath(item.path), item.path);
    }
    std::map<std::string, std::string> taken;  // normalised picture -> its image
    for (BatchItem& item : *items) {
        if (!item.error.empty()) {
            continue;
        }
        std::string* const targets[] = {&item.mapFile, &item.overlayFile, &item.restoreFile};
        std::vector<std::string> paths(3);
        for (std::size_t k = 0; k < 3 && item.error.empty(); ++k) {
            if (kinds[k].first->empty()) {
                continue;
            }
            const std::string name = BatchPictureName(item.relative, kinds[k].second);
            if (name.empty()) {
                item.error = "cannot name the pictures of '" + item.path +
                             "': its name is not one a file can have in a folder";
                item.errorCode = ErrorCode::Refused;
                break;
            }
            paths[k] = Joined(*kinds[k].first, name);
            const std::string key = NormalisedPath(paths[k]);
            if (const auto input = inputs.find(key); input != inputs.end()) {
                item.error = "refusing to write '" + paths[k] + "': it is the image '" +
                             input->second + "' of this batch";
                item.errorCode = ErrorCode::Refused;
            } else if (const auto other = taken.find(key); other != taken.end()) {
                item.error = "refusing to write '" + paths[k] + "': it is a picture of '" +
                             other->second + "' as well";
                item.errorCode = ErrorCode::Refused;
            }
        }
        if (!item.error.empty()) {
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            if (!paths[k].empty()) {
                taken.emplace(NormalisedPath(paths[k]), item.path);
                *targets[k] = paths[k];
            }
        }
    }
}

bool MakeOutputFolder(const BatchItem& item, std::string* reason) {
    return MakeFolderOf(item.output, reason);
}

bool MakeFolderOf(const std::string& path, std::string* reason) {
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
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
