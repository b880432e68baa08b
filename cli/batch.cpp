#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/interrupt_watch.h"
#include "base/pending_files.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "message/text_encoding.h"
#include "request/batch_process.h"
#include "request/image_paths.h"

namespace lumisign::cli {

namespace fs = std::filesystem;

namespace {

// The names a folder's images go by: the formats the command line reads band by band.
bool ImageName(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".bmp" || extension == ".png" || extension == ".tif" ||
           extension == ".tiff";
}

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
    if (ec) {
        *error = "cannot read the folder '" + root.string() + "': " + ErrorText(ec.value());
        return false;
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        if (Hidden(entry)) {
            continue;
        }
        std::error_code statError;
        if (recursive && fs::is_directory(fs::symlink_status(entry, statError))) {
            std::vector<fs::path> inner;
            if (!ListFolder(entry, true, &inner, error)) {
                return false;
            }
            for (const fs::path& path : inner) {
                found->push_back(entry.filename() / path);
            }
        } else if (fs::is_regular_file(fs::status(entry, statError)) &&
                   ImageName(entry.filename())) {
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
            items.push_back(item);
            continue;
        }
        for (const fs::path& relative : found) {
            BatchItem item;
            item.path = Joined(path, relative);
            if (!outDir.empty()) {
                item.output = Joined(outDir, relative);
            }
            items.push_back(item);
        }
    }
    return items;
}

namespace {

enum class Kind { Embed, Detect };

struct Done {
    bool ready = false;
    int status = kExitError;
    bool abandoned = false;  // failed because the batch was stopped: neither printed nor counted
    Console console;
};

// The JSON line of an item that failed outside the pipeline.
void FailItem(const BatchItem& item, const std::string& reason, Done* done) {
    JsonObject json;
    json.AddString("path", item.path);
    if (!item.output.empty()) {
        json.AddString("output", item.output);
    }
    json.AddNull("result").AddString("error", reason);
    done->console.out = json.str() + "\n";
    done->console.err = "lumisign-cli: " + reason + "\n";
    done->status = kExitError;
}

// One image, with every exception kept inside it: one failure never stops the others.
void RunItem(Kind kind, const Options& base, const BatchItem& item, Done* done) {
    if (!item.error.empty()) {
        FailItem(item, item.error, done);
        return;
    }
    try {
        Options options = base;
        options.input = item.path;
        options.inputs = {item.path};
        options.output = item.output;
        options.json = true;
        JsonObject head;
        head.AddString("path", item.path);
        if (kind == Kind::Embed) {
            head.AddString("output", item.output);
            std::error_code ec;
            const fs::path folder = fs::path(item.output).parent_path();
            if (!folder.empty()) {
                fs::create_directories(folder, ec);
            }
            if (ec) {
                FailItem(
                    item,
                    "cannot create the folder '" + folder.string() + "': " + ErrorText(ec.value()),
                    done);
                return;
            }
            done->status = EmbedImage(options, head, &done->console);
        } else {
            done->status = DetectImage(options, head, &done->console);
        }
    } catch (const std::exception& e) {
        done->console = Console();
        FailItem(item, item.path + ": " + e.what(), done);
    } catch (...) {
        done->console = Console();
        FailItem(item, item.path + ": unexpected failure", done);
    }
}

// One line redrawn in place on a terminal.
void DrawProgress(std::size_t finished, std::size_t total) {
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = total == 0 ? kWidth : finished * kWidth / total;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), finished, total);
    std::fflush(stderr);
}

void ClearProgress() {
    std::fputs("\r\033[K", stderr);
}

// Two inputs of one batch must not be written to the same output.
void MarkSharedOutputs(std::vector<BatchItem>* items) {
    std::map<std::string, std::string> taken;  // normalised output -> input
    for (BatchItem& item : *items) {
        if (!item.error.empty() || item.output.empty()) {
            continue;
        }
        const std::string key = NormalisedPath(item.output);
        const auto [at, fresh] = taken.emplace(key, item.path);
        if (!fresh) {
            item.error = "refusing to write '" + item.output + "': it is the output of '" +
                         at->second + "' as well";
        }
    }
}

int RunBatch(Kind kind, const Options& options) {
    const std::string refusal = BatchOptionsError(options);
    if (!refusal.empty()) {
        std::fprintf(stderr, "lumisign-cli: %s\n%s", refusal.c_str(), kUsageText);
        return kExitError;
    }
    if (kind == Kind::Embed) {
        std::error_code ec;
        fs::create_directories(options.outDir, ec);
        if (ec || !fs::is_directory(options.outDir)) {
            std::fprintf(stderr, "lumisign-cli: cannot use '%s' as the output folder: %s\n",
                         options.outDir.c_str(),
                         ec ? ErrorText(ec.value()).c_str() : "it is not a folder");
            return kExitError;
        }
    }
    std::vector<BatchItem> items =
        CollectBatch(options.inputs, options.recursive, kind == Kind::Embed ? options.outDir : "");
    MarkSharedOutputs(&items);

    KeepConvertersLoaded();
    PrepareBatchProcess();
    std::size_t workers = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                           : std::max(1U, std::thread::hardware_concurrency());
    workers = std::max<std::size_t>(1, std::min(workers, items.size()));
    std::vector<Done> done(items.size());
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    // Ctrl-C or SIGTERM: no image starts any more, the files being written
    // are removed and their writers fail at their next write; every image
    // finished is still reported, and the summary says the batch was stopped.
    std::atomic<int> stopSignal{0};
    const InterruptWatch watch([&](int signal) {
        AbandonPendingFiles();
        int none = 0;
        stopSignal.compare_exchange_strong(none, signal);
        const std::lock_guard<std::mutex> guard(lock);
        ready.notify_all();
    });
    const auto joinWorkers = [&] {
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    };
    for (std::size_t w = 0; w < workers && !items.empty(); ++w) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < items.size() && stopSignal == 0; i = next++) {
                Done result;
                RunItem(kind, options, items[i], &result);
                result.abandoned = result.status == kExitError && stopSignal != 0;
                std::lock_guard<std::mutex> guard(lock);
                done[i] = std::move(result);
                done[i].ready = true;
                ready.notify_one();
            }
        });
    }

    // Lines go out whole and in the order of the items, each as soon as
    // every item before it is done.
    const bool progress = isatty(STDERR_FILENO) == 1;
    std::size_t counts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < items.size(); ++i) {
        Console console;
        int status = kExitError;
        {
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [&] { return done[i].ready || stopSignal != 0; });
            if (!done[i].ready) {
                // Stopped: the images in flight end first, then all that is done is known.
                guard.unlock();
                joinWorkers();
                guard.lock();
            }
            if (!done[i].ready || done[i].abandoned) {
                continue;
            }
            console = std::move(done[i].console);
            status = done[i].status;
        }
        ++counts[std::min(std::max(status, 0), 2)];
        if (progress) {
            ClearProgress();
        }
        // A failure keeps its lines on standard error; the other outcomes
        // are in the JSON line.
        if (status == kExitError) {
            std::fputs(console.err.c_str(), stderr);
        }
        std::fputs(console.out.c_str(), stdout);
        std::fflush(stdout);
        if (progress) {
            DrawProgress(i + 1, items.size());
        }
    }
    joinWorkers();
    if (progress) {
        ClearProgress();
    }
    if (stopSignal != 0) {
        // A line that says so, then the usual summary of the images done.
        const std::size_t finished = counts[0] + counts[1] + counts[2];
        std::fprintf(stderr, "lumisign-cli: interrupted by %s: %zu of %zu images done\n",
                     stopSignal == SIGINT ? "SIGINT" : "SIGTERM", finished, items.size());
        if (kind == Kind::Detect) {
            std::fprintf(stderr,
                         Tr("lumisign-cli: %zu images: %zu authentic, %zu altered or without "
                            "a message, %zu failed\n"),
                         finished, counts[0], counts[1], counts[2]);
        } else {
            std::fprintf(stderr, Tr("lumisign-cli: %zu images: %zu watermarked, %zu failed\n"),
                         finished, counts[0], counts[2]);
        }
        return 128 + stopSignal;  // as a shell reports a process that the signal ended
    }
    if (kind == Kind::Detect) {
        std::fprintf(stderr,
                     Tr("lumisign-cli: %zu images: %zu authentic, %zu altered or without "
                        "a message, %zu failed\n"),
                     items.size(), counts[0], counts[1], counts[2]);
    } else {
        std::fprintf(stderr, Tr("lumisign-cli: %zu images: %zu watermarked, %zu failed\n"),
                     items.size(), counts[0], counts[2]);
    }
    if (items.empty()) {
        std::fprintf(stderr, "%s", Tr("lumisign-cli: no images found\n"));
        return kExitError;
    }
    return counts[2] > 0 ? kExitError : counts[1] > 0 ? kExitFindings : kExitOk;
}

}  // namespace

int RunEmbedBatch(const Options& options) {
    return RunBatch(Kind::Embed, options);
}

int RunDetectBatch(const Options& options) {
    return RunBatch(Kind::Detect, options);
}

}  // namespace lumisign::cli
