// Batches through the C interface: collecting a batch's images, running
// them on threads with a line each, and the names a batch takes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "request/batch_items.h"
#include "request/batch_process.h"
#include "request/outcome_json.h"
#include "request/output_conflicts.h"

#include "capi/api_support.h"
#include "request/batch_summary.h"

namespace {

using namespace lumisign::capi;

// Runs one(i) for i in [0, count) on threads threads (0: one per core), each
// item taken by the next free thread, as the command line's batch does.
template <typename One>
void RunOnThreads(std::size_t count, int threads, One&& one) {
    std::size_t workers = threads > 0 ? static_cast<std::size_t>(threads)
                                      : std::max(1U, std::thread::hardware_concurrency());
    workers = std::max<std::size_t>(1, std::min(workers, count));
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            one(i);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 1; w < workers; ++w) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& thread : pool) {
        thread.join();
    }
}

// One line per item, each made by line(i) with every exception kept inside
// its item; on a failure to store any of them, none is kept.
template <typename Line>
int BatchLines(std::size_t count, int threads, int* statuses, char** lines, Line&& line) {
    std::atomic<bool> failed{false};
    RunOnThreads(count, threads, [&](std::size_t i) {
        std::string text;
        int status = static_cast<int>(lumisign::ExitClass::Error);
        try {
            status = line(i, &text);
        } catch (...) {
            status = static_cast<int>(lumisign::ExitClass::Error);
            text.clear();
        }
        statuses[i] = status;
        lines[i] = text.empty() ? nullptr : HeapText(text);
        if (lines[i] == nullptr) {
            failed = true;
        }
    });
    if (failed) {
        for (std::size_t i = 0; i < count; ++i) {
            std::free(lines[i]);
            lines[i] = nullptr;
        }
        return LUMISIGN_ERR_MEMORY;
    }
    return LUMISIGN_OK;
}

// The path a batch opens: relative ones under folder, when there is one.
std::string Opened(const char* folder, const char* path) {
    if (folder == nullptr || folder[0] == '\0' || path[0] == '/') {
        return path;
    }
    return std::string(folder) + "/" + path;
}

}  // namespace

using namespace lumisign::capi;

extern "C" {

int lumisign_collect_batch(const char* const* paths, std::size_t path_count, int recursive,
                           const char* out_dir, const char* message_file,
                           const lumisign_options* options, lumisign_batch_item** items,
                           std::size_t* count) {
    if (items == nullptr || count == nullptr) {
        return LUMISIGN_ERR_ARGUMENT;
    }
    *items = nullptr;
    *count = 0;
    if (paths == nullptr && path_count > 0) {
        return LUMISIGN_ERR_ARGUMENT;
    }
    lumisign_error ignored{};
    return Guard(&ignored, [&] {
        std::vector<std::string> named;
        for (std::size_t i = 0; i < path_count; ++i) {
            if (paths[i] == nullptr) {
                return LUMISIGN_ERR_ARGUMENT;
            }
            named.emplace_back(paths[i]);
        }
        const bool embed = out_dir != nullptr;
        std::vector<lumisign::BatchItem> found =
            lumisign::CollectBatch(named, recursive != 0, embed ? out_dir : "");
        lumisign::MarkSharedOutputs(&found);
        // As the command line does, image by image: an output that is one
        // of the files the message or the key is read from.
        const std::string keyFile = HasKeyFile(options) ? options->key_file : "";
        const std::string messageFile = message_file != nullptr ? message_file : "";
        for (lumisign::BatchItem& item : found) {
            if (!embed || !item.error.empty()) {
                continue;
            }
            const std::string conflict = lumisign::OverwriteConflict(
                lumisign::EmbedRoles(item.output, messageFile, keyFile));
            if (!conflict.empty()) {
                item.error = conflict;
                item.errorCode = lumisign::ErrorCode::Refused;
            }
        }
        auto* out = static_cast<lumisign_batch_item*>(
            std::calloc(std::max<std::size_t>(1, found.size()), sizeof(lumisign_batch_item)));
        if (out == nullptr) {
            return LUMISIGN_ERR_MEMORY;
        }
        bool complete = true;
        const lumisign::BatchKind kind =
            embed ? lumisign::BatchKind::Embed : lumisign::BatchKind::Detect;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const lumisign::BatchItem& item = found[i];
            out[i].path = HeapText(item.path);
            complete = complete && out[i].path != nullptr;
            if (embed) {
                out[i].output = HeapText(item.output);
                complete = complete && out[i].output != nullptr;
            }
            if (!item.error.empty()) {
                out[i].line = HeapText(
                    lumisign::FailedBatchLine(kind, SchemeOf(options), item, item.errorCode));
                out[i].reason = HeapText(item.error);
                complete = complete && out[i].line != nullptr && out[i].reason != nullptr;
            }
        }
        if (!complete) {
            lumisign_batch_free(out, found.size());
            return LUMISIGN_ERR_MEMORY;
        }
        *items = out;
        *count = found.size();
        return LUMISIGN_OK;
    });
}

void lumisign_batch_free(lumisign_batch_item* items, std::size_t count) {
    if (items == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::free(items[i].path);
        std::free(items[i].output);
        std::free(items[i].line);
        std::free(items[i].reason);
    }
    std::free(items);
}

int lumisign_detect_files_json(const char* folder, const char* const* paths, std::size_t count,
                               const lumisign_options* options, int threads, int* statuses,
                               char** lines) {
    if ((count > 0 && (paths == nullptr || statuses == nullptr || lines == nullptr)) ||
        (paths != nullptr &&
         std::any_of(paths, paths + count, [](const char* path) { return path == nullptr; }))) {
        return LUMISIGN_ERR_ARGUMENT;
    }
    return BatchLines(count, threads, statuses, lines, [&](std::size_t i, std::string* line) {
        lumisign::DetectOutcome outcome;
        try {
            outcome = DetectFile(Opened(folder, paths[i]).c_str(), options);
        } catch (...) {
            outcome = lumisign::DetectRefused(lumisign::ErrorCode::Internal);
            outcome.scheme = SchemeOf(options);
        }
        lumisign::JsonObject json;
        json.AddString("path", paths[i]);
        *line = json.Append(lumisign::DetectJson(outcome)).str();
        return static_cast<int>(outcome.exit);
    });
}

int lumisign_embed_files_json(const char* folder, const char* const* inputs,
                              const char* const* outputs, std::size_t count,
                              const unsigned char* message, std::size_t message_size,
                              const lumisign_options* options, int threads, int* statuses,
                              char** lines) {
    const auto missing = [](const char* path) { return path == nullptr; };
    if ((count > 0 &&
         (inputs == nullptr || outputs == nullptr || statuses == nullptr || lines == nullptr)) ||
        (message == nullptr && message_size > 0) ||
        (count > 0 && (std::any_of(inputs, inputs + count, missing) ||
                       std::any_of(outputs, outputs + count, missing)))) {
        return LUMISIGN_ERR_ARGUMENT;
    }
    const std::string bytes(reinterpret_cast<const char*>(message), message_size);
    return BatchLines(count, threads, statuses, lines, [&](std::size_t i, std::string* line) {
        lumisign::BatchItem item;
        item.path = inputs[i];
        item.output = outputs[i];
        lumisign::BatchItem opened;
        opened.path = Opened(folder, inputs[i]);
        opened.output = Opened(folder, outputs[i]);
        std::string reason;
        if (!lumisign::MakeOutputFolder(opened, &reason)) {
            *line = lumisign::FailedBatchLine(lumisign::BatchKind::Embed, SchemeOf(options), item,
                                              lumisign::ErrorCode::CannotWrite);
            return static_cast<int>(lumisign::ExitClass::Error);
        }
        SecretKey storage;
        lumisign::EmbedRequest request;
        request.input = opened.path;
        request.output = opened.output;
        request.source = lumisign::MessageChannel::Bytes;
        request.text = bytes;
        request.previews = false;
        lumisign::AsProgram(&request);
        TakeFileKey(options, &storage, &request);
        lumisign::EmbedOutcome outcome;
        try {
            outcome = lumisign::Embed(request);
        } catch (...) {
            *line = lumisign::FailedBatchLine(lumisign::BatchKind::Embed, SchemeOf(options), item,
                                              lumisign::ErrorCode::Internal);
            return static_cast<int>(lumisign::ExitClass::Error);
        }
        lumisign::JsonObject json;
        json.AddString("path", item.path);
        json.AddString("output", item.output);
        *line = json.Append(lumisign::EmbedJson(outcome)).str();
        return static_cast<int>(outcome.ok ? lumisign::ExitClass::Ok : lumisign::ExitClass::Error);
    });
}

void lumisign_prepare_batch_process(void) {
    try {
        lumisign::PrepareBatchProcess();
    } catch (...) {
        // Settings for speed only: the batch runs as well without them.
    }
}

int lumisign_is_image_name(const char* name) {
    try {
        return name != nullptr && lumisign::ImageFileName(name) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int lumisign_batch_summary(int detect, const int* statuses, const char* const* verdicts,
                           const long long* unverified_pixels, std::size_t count, char** lines) {
    return lumisign_batch_summary_schemes(detect, statuses, verdicts, nullptr, unverified_pixels,
                                          count, lines);
}

int lumisign_batch_summary_schemes(int detect, const int* statuses, const char* const* verdicts,
                                   const char* const* schemes, const long long* unverified_pixels,
                                   std::size_t count, char** lines) {
    if (lines == nullptr) {
        return 2;
    }
    *lines = nullptr;
    if (count > 0 && statuses == nullptr) {
        return 2;
    }
    try {
        lumisign::BatchSummary summary(detect != 0 ? lumisign::BatchKind::Detect
                                                   : lumisign::BatchKind::Embed);
        for (std::size_t i = 0; i < count; ++i) {
            const lumisign::Verdict verdict = verdicts != nullptr
                                                  ? lumisign::VerdictNamed(verdicts[i])
                                                  : lumisign::Verdict::NotChecked;
            lumisign::SchemeKind scheme = lumisign::SchemeKind::Default;
            const bool named = schemes != nullptr && lumisign::SchemeNamed(schemes[i], &scheme);
            summary.Add(statuses[i], verdict,
                        unverified_pixels != nullptr ? unverified_pixels[i] : 0,
                        named ? lumisign::VerdictCaveat(scheme, verdict) : nullptr);
        }
        std::string text;
        for (const std::string& line : summary.Lines()) {
            text += line + "\n";
        }
        *lines = HeapText(text);
        return *lines != nullptr ? summary.ExitStatus() : 2;
    } catch (...) {
        return 2;
    }
}

}  // extern "C"
