// The C interface of lumisign_api.h over the request layer. Every entry
// checks its arguments, catches everything, and keeps nothing between calls.
#include "lumisign_api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "base/replacing_file.h"
#include "base/result_codes.h"
#include "engine/keyed/key_file.h"
#include "image/image_io.h"
#include "message/text_encoding.h"
#include "request/batch_items.h"
#include "request/batch_process.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/file_identity.h"
#include "request/image_paths.h"
#include "request/json_writer.h"
#include "request/outcome_json.h"
#include "request/output_conflicts.h"
#include "request/request_key.h"

// The header tells programs the prefix the library's temporary files carry.
static_assert(std::string_view(LUMISIGN_TEMPORARY_PREFIX) == lumisign::kTemporaryPrefix,
              "lumisign_api.h names another temporary prefix than the one files are written with");

namespace {

using lumisign::keyed::SecretKey;

// Fills the caller's error, when there is one, and hands the code back, so that an entry can end
// with "return Report(...)". The text is the code's general sentence followed by the detail:
// LUMISIGN_ERR_ARGUMENT with "no pixels" gives "invalid argument: no pixels". LUMISIGN_OK without
// a detail leaves an empty text, which wipes the message of an earlier call.
int Report(lumisign_error* error, int code, const std::string& detail = std::string()) {
    if (error != nullptr) {
        error->code = code;
        std::string text = code == LUMISIGN_OK ? std::string() : lumisign_strerror(code);
        if (!detail.empty()) {
            text += ": " + detail;
        }
        // One line: the fault's later lines add nothing a caller can act on.
        text = text.substr(0, text.find('\n'));
        // Cuts a long text to the size of the field and still ends it with a NUL. The "%s"
        // matters: the detail may hold a file name, and a percent sign in it must not be read as a
        // format.
        std::snprintf(error->text, sizeof error->text, "%s", text.c_str());
    }
    return code;
}

// The pipelines' codes as this interface's.
int FromResult(int result) {
    switch (result) {
        case lumisign::kEmbedOk:
        case lumisign::kDetectOk:
        case lumisign::kNoEndMarker:
            return LUMISIGN_OK;
        case lumisign::kCannotOpen:
            return LUMISIGN_ERR_OPEN;
        case lumisign::kMessageTooLong:
            return LUMISIGN_ERR_TOO_LONG;
        case lumisign::kCannotWrite:
            return LUMISIGN_ERR_WRITE;
        case lumisign::kBadChannels:
            return LUMISIGN_ERR_CHANNELS;
        case lumisign::kNotAnImage:
        case lumisign::kWideSamples:  // samples that no 8-bit image has
            return LUMISIGN_ERR_NOT_IMAGE;
        case lumisign::kImageTooLarge:
            return LUMISIGN_ERR_TOO_LARGE;
        default:
            return LUMISIGN_ERR_INTERNAL;
    }
}

// The stage is looked at before the result, because it tells whose fault a failure is: at
// Stage::Key the answer is LUMISIGN_ERR_KEY whatever the result says. Only the stages that leave
// the switch have their result translated by FromResult.
int FromStage(lumisign::Stage stage, int result) {
    switch (stage) {
        case lumisign::Stage::Message:
        case lumisign::Stage::Incomplete:
            return LUMISIGN_ERR_ARGUMENT;
        case lumisign::Stage::Extension:
            // An output whose folder is missing is refused with the paths, yet
            // it is a file that cannot be written, not a bad argument.
            return result == lumisign::kCannotWrite ? LUMISIGN_ERR_WRITE : LUMISIGN_ERR_ARGUMENT;
        case lumisign::Stage::Key:
            return LUMISIGN_ERR_KEY;
        case lumisign::Stage::Engine:
        case lumisign::Stage::MessageFile:
            break;
    }
    return FromResult(result);
}

// Runs an entry so that no exception leaves it.
template <typename Work>
int Guard(lumisign_error* error, Work&& work) noexcept {
    // The handlers go from the narrow type to the wide one. std::bad_alloc derives from
    // std::exception, so it has to be caught first or running out of memory would be reported as
    // an internal error.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Report(error, LUMISIGN_ERR_MEMORY);
    } catch (const std::exception& e) {
        // OpenCV's exceptions arrive here as well, since they derive from std::exception. Their
        // what() can span several lines, of which Report keeps the first.
        return Report(error, LUMISIGN_ERR_INTERNAL, e.what());
    } catch (...) {
        return Report(error, LUMISIGN_ERR_INTERNAL);
    }
}

// An empty path counts as no key file, so the callers go on to look at options->key.
bool HasKeyFile(const lumisign_options* options) {
    return options != nullptr && options->key_file != nullptr && options->key_file[0] != '\0';
}

// What the options name, as a request takes it: the key file's path, and a
// copy of the caller's bytes in storage; which of them is used is the
// request's rule (request/request_key.h).
struct NamedKey {
    std::string file;
    const SecretKey* bytes = nullptr;
};

NamedKey KeyNamed(const lumisign_options* options, SecretKey* storage) {
    NamedKey named;
    if (HasKeyFile(options)) {
        named.file = options->key_file;
    }
    if (options != nullptr && options->key != nullptr) {
        std::memcpy(storage->data(), options->key, lumisign::keyed::kKeyBytes);
        named.bytes = storage;
    }
    return named;
}

// The key of a pixel request, or null for the default scheme; false with the
// error reported when the key file cannot be used.
bool ResolveKey(const lumisign_options* options, SecretKey* storage, const SecretKey** key,
                lumisign_error* error, int* code) {
    SecretKey bytes;
    const NamedKey named = KeyNamed(options, &bytes);
    bool shared = false;
    lumisign::Fault fault;
    if (!lumisign::ResolveRequestKey(named.file, named.bytes, storage, key, &shared, &fault)) {
        *code = Report(error, LUMISIGN_ERR_KEY, fault.detail());
        return false;
    }
    if (*key == named.bytes && *key != nullptr) {
        *storage = bytes;
        *key = storage;
    }
    return true;
}

// Checks a pixel buffer's description; 0 or the error's code.
int CheckPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                int channels, const lumisign_options* options, lumisign_error* error) {
    // The order of the checks counts. Width and height are known to be positive before they are
    // multiplied or cast to an unsigned size, where a negative value would turn into a huge one.
    // The pixel count is taken in long long because 50000 x 50000 = 2,500,000,000 does not fit a
    // 32-bit int.
    if (pixels == nullptr) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "no pixels");
    }
    if (width <= 0 || height <= 0) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "width and height must be positive");
    }
    if (channels != 1 && channels != 3 && channels != 4) {
        return Report(error, LUMISIGN_ERR_CHANNELS, "channels must be 1, 3 or 4");
    }
    // The cap on image files holds for pixels too, before any copy is made.
    if (static_cast<long long>(width) * height > lumisign::MaxImagePixels()) {
        return Report(error, LUMISIGN_ERR_TOO_LARGE);
    }
    // The stride is in bytes and may be longer than a row, for padded images. At width 100 with 3
    // channels, 300 is the least that passes.
    if (stride < static_cast<std::size_t>(width) * channels) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "stride is shorter than a row");
    }
    // The order is checked even for one-channel images. Without options nothing is checked, and
    // IsBgr then answers false.
    if (options != nullptr && options->channel_order != LUMISIGN_ORDER_RGB &&
        options->channel_order != LUMISIGN_ORDER_BGR) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "unknown channel order");
    }
    return 0;
}

// Whatever is not BGR is treated as RGB, so this relies on CheckPixels having turned unknown
// orders away.
bool IsBgr(const lumisign_options* options) {
    return options != nullptr && options->channel_order == LUMISIGN_ORDER_BGR;
}

lumisign_verdict VerdictOf(lumisign::Verdict verdict) {
    switch (verdict) {
        case lumisign::Verdict::Authentic:
            return LUMISIGN_AUTHENTIC;
        case lumisign::Verdict::ResizedOrCropped:
            return LUMISIGN_RESIZED_OR_CROPPED;
        case lumisign::Verdict::NoWatermarkForKey:
            return LUMISIGN_NO_WATERMARK_FOR_KEY;
        case lumisign::Verdict::NoWatermark:
            return LUMISIGN_NO_WATERMARK;
        case lumisign::Verdict::NeedsKey:
            return LUMISIGN_NEEDS_KEY;
        case lumisign::Verdict::Unprotected:
            return LUMISIGN_UNPROTECTED;
        // A verdict without a case of its own is reported as altered, so one added to
        // lumisign::Verdict needs a case here to reach C callers under its own name.
        default:
            return LUMISIGN_ALTERED;
    }
}

// A copy of text on the heap for the caller; null when memory ran out.
char* HeapText(const std::string& text) {
    // The extra byte is for the terminating NUL, which c_str() supplies to the copy. The memory
    // comes from malloc because it is given back through std::free, in lumisign_free,
    // lumisign_batch_free or lumisign_report_free; new would not match them.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

// The key of a file request: what the options name, the caller's bytes
// kept in storage; the request decides which is used.
template <typename Request>
void TakeFileKey(const lumisign_options* options, SecretKey* storage, Request* request) {
    const NamedKey named = KeyNamed(options, storage);
    request->keyFile = named.file;
    request->key = named.bytes;
}

// A file's detection as the command line runs it: any lossless format, band
// by band, without previews; with restore (not null) the restored image is
// written there.
lumisign::DetectOutcome DetectFile(const char* path, const lumisign_options* options,
                                   const char* restore = nullptr) {
    SecretKey storage;
    lumisign::DetectRequest request;
    request.image = path;
    request.previews = false;
    lumisign::AsProgram(&request);
    if (restore != nullptr) {
        request.restoreFile = restore;
    }
    TakeFileKey(options, &storage, &request);
    return lumisign::Detect(request);
}

// A block list as row, column pairs; never null when memory suffices, so that
// a restore's empty list is told from no restore.
int* BlockPairs(const std::vector<lumisign::BlockPos>& blocks) {
    // At least one pair is allocated: malloc(0) may return null, which NewReport would take for a
    // lack of memory. An empty list thus gets room for two ints, and its count of 0 tells the
    // caller not to read them.
    auto* pairs =
        static_cast<int*>(std::malloc(std::max<std::size_t>(1, blocks.size()) * 2 * sizeof(int)));
    if (pairs != nullptr) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Pairs lie flat, one after the other: the second block of a list, at row 2 and column
            // 5, is stored as pairs[2] = 2 and pairs[3] = 5.
            pairs[2 * i] = blocks[i].row;
            pairs[2 * i + 1] = blocks[i].col;
        }
    }
    return pairs;
}

// A new report from a detection's outcome; null when memory ran out.
lumisign_report* NewReport(const lumisign::DetectOutcome& outcome) {
    // calloc leaves every pointer null and every count 0. That is what lets lumisign_report_free
    // take a report of which only some parts were allocated.
    auto* report = static_cast<lumisign_report*>(std::calloc(1, sizeof(lumisign_report)));
    if (report == nullptr) {
        return nullptr;
    }
    report->verdict = VerdictOf(outcome.verdict);
    // This name and the scheme's are stored as they are returned, and lumisign_report_free does
    // not free them. Both functions must therefore return text that outlives the report.
    report->verdict_name = lumisign::VerdictName(outcome.verdict);
    report->scheme_name = lumisign::SchemeName(outcome.scheme);
    report->keyed = outcome.scheme == lumisign::SchemeKind::Keyed ? 1 : 0;
    report->unprotected_pixels = outcome.unprotectedPixels;
    report->json = HeapText(lumisign::DetectJson(outcome).str());
    // Stays 0 for kNoEndMarker, which Deliver also lets through as a success, so a caller has to
    // look at this field before it uses the message.
    report->message_found = outcome.result == lumisign::kDetectOk ? 1 : 0;
    report->message_authentic = outcome.messageAuthentic ? 1 : 0;
    report->message_size = outcome.messageBytes.size();
    // One byte more than message_size, for the NUL set below; it also keeps the request above zero
    // when the message is empty. The NUL is not counted in message_size, and the message itself
    // may contain zero bytes.
    report->message = static_cast<unsigned char*>(std::malloc(report->message_size + 1));
    // Kept in a local pointer as well, because the text is written only after all allocations have
    // been checked, and report->detail is const for the caller.
    char* detail = static_cast<char*>(std::malloc(outcome.verdictDetail.size() + 1));
    report->detail = detail;
    // Widened before the multiplication so that the product is not formed in int. Without a block
    // grid it is 0, and altered stays null without that being a failure.
    const std::size_t blocks = static_cast<std::size_t>(outcome.blockRows) * outcome.blockCols;
    if (blocks != 0) {
        report->altered = static_cast<unsigned char*>(std::calloc(blocks, 1));
    }
    // The two lists exist only when a restored image was written. For a plain check they stay
    // null, which is how a caller tells "no restore" from a restore that changed no block.
    const bool restored = outcome.restore == lumisign::RestoreState::kWritten;
    if (restored) {
        report->restored_blocks = BlockPairs(outcome.restored);
        report->unrestorable_blocks = BlockPairs(outcome.unrestorable);
        report->restored_count = outcome.restored.size();
        report->unrestorable_count = outcome.unrestorable.size();
    }
    // One check for all the allocations above, so that there is a single way out that frees them.
    // The conditions on blocks and restored keep a pointer that is null on purpose from counting
    // as a failure.
    if (report->message == nullptr || detail == nullptr || report->json == nullptr ||
        (blocks != 0 && report->altered == nullptr) ||
        (restored &&
         (report->restored_blocks == nullptr || report->unrestorable_blocks == nullptr))) {
        lumisign_report_free(report);
        return nullptr;
    }
    std::memcpy(report->message, outcome.messageBytes.data(), report->message_size);
    report->message[report->message_size] = '\0';
    std::memcpy(detail, outcome.verdictDetail.c_str(), outcome.verdictDetail.size() + 1);
    report->block_rows = outcome.blockRows;
    report->block_cols = outcome.blockCols;
    report->grid_top = outcome.gridTop;
    report->grid_left = outcome.gridLeft;
    for (const lumisign::BlockPos& block : outcome.altered) {
        // The map has one byte per block, row by row. In a grid of 4 rows and 6 columns, block (2,
        // 3) sets index 2 * 6 + 3 = 15. A position outside the grid is passed over, as it would
        // write outside the buffer.
        if (block.row >= 0 && block.row < outcome.blockRows && block.col >= 0 &&
            block.col < outcome.blockCols) {
            report->altered[static_cast<std::size_t>(block.row) * outcome.blockCols + block.col] =
                1;
        }
    }
    // The length of the outcome's list, not the number of bytes set in the map: an entry that was
    // passed over above still counts.
    report->altered_count = outcome.altered.size();
    return report;
}

// path names the image when the outcome's fault does not.
int Deliver(const lumisign::DetectOutcome& outcome, const char* path, lumisign_report** report,
            lumisign_error* error) {
    // Turns an outcome into what an entry returns: a report on success, an error otherwise. First
    // the stage and result are translated, then a failed restore can still turn a success into an
    // error, because the detection's own result says nothing about the restored image.
    int code = FromStage(outcome.stage, outcome.result);
    // A restore that fails leaves the check itself a success.
    if (code == LUMISIGN_OK && outcome.error == lumisign::ErrorCode::NotRecoverable) {
        code = LUMISIGN_ERR_NOT_RECOVERABLE;
    } else if (code == LUMISIGN_OK && outcome.error == lumisign::ErrorCode::RestoreSave) {
        code = LUMISIGN_ERR_WRITE;
    }
    if (code != LUMISIGN_OK) {
        // *report is not touched on this path. It is null all the same, because each entry that
        // calls Deliver clears it before any work starts.
        return Report(error, code, outcome.fault.empty() ? path : outcome.fault.detail());
    }
    *report = NewReport(outcome);
    // A null from NewReport means that memory ran out; the finished outcome is then dropped and
    // the caller gets only the error.
    return Report(error, *report != nullptr ? LUMISIGN_OK : LUMISIGN_ERR_MEMORY);
}

// Tells only that a key was given, not that it can be used: a key file that does not load is found
// later, by ResolveKey or the request layer.
bool HasKey(const lumisign_options* options) {
    return HasKeyFile(options) || (options != nullptr && options->key != nullptr);
}

// Works out the scheme from the options alone. The batch functions need it for the lines of images
// that failed before an outcome could name the scheme.
lumisign::SchemeKind SchemeOf(const lumisign_options* options) {
    return HasKey(options) ? lumisign::SchemeKind::Keyed : lumisign::SchemeKind::Default;
}

int EmbedFile(const char* input, const char* output, const unsigned char* message,
              std::size_t message_size, const lumisign_options* options, bool recover,
              lumisign_error* error) {
    if (input == nullptr || output == nullptr || message == nullptr || message_size == 0) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "paths and a message are required");
    }
    if (lumisign::RecoveryLacksKey(recover, HasKey(options))) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "the recovery payload needs a key");
    }
    SecretKey storage;
    lumisign::EmbedRequest request;
    request.input = input;
    request.output = output;
    request.source = lumisign::MessageChannel::Bytes;
    request.text.assign(reinterpret_cast<const char*>(message), message_size);
    request.previews = false;
    // The command line's files: the same formats, and the same bytes written.
    lumisign::AsProgram(&request);
    request.recover = recover;
    TakeFileKey(options, &storage, &request);
    const lumisign::EmbedOutcome outcome = lumisign::Embed(request);
    const int code = FromStage(outcome.stage, outcome.result);
    // A file that does not open leaves no detail: name it.
    const std::string detail = !outcome.fault.empty()       ? outcome.fault.detail()
                               : code == LUMISIGN_ERR_OPEN  ? std::string(input)
                               : code == LUMISIGN_ERR_WRITE ? std::string(output)
                                                            : std::string();
    return Report(error, code, detail);
}

int EmbedPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                int channels, const unsigned char* message, std::size_t message_size,
                const lumisign_options* options, unsigned char* out, std::size_t out_stride,
                bool recover, lumisign_error* error) {
    if (const int code = CheckPixels(pixels, width, height, stride, channels, options, error);
        code != 0) {
        return code;
    }
    if (out == nullptr || out_stride < static_cast<std::size_t>(width) * channels) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "no room for the output pixels");
    }
    if (message == nullptr || message_size == 0) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "the message is empty");
    }
    if (lumisign::RecoveryLacksKey(recover, HasKey(options))) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "the recovery payload needs a key");
    }
    SecretKey storage;
    const SecretKey* key = nullptr;
    int code = 0;
    if (!ResolveKey(options, &storage, &key, error, &code)) {
        return code;
    }
    const bool bgr = IsBgr(options);
    const std::string bytes(reinterpret_cast<const char*>(message), message_size);
    // Band by band from the caller's rows into out.
    const cv::Mat view(height, width, CV_8UC(channels), const_cast<unsigned char*>(pixels), stride);
    cv::Mat target(height, width, CV_8UC(channels), out, out_stride);
    const lumisign::EmbedOutcome outcome = lumisign::EmbedPixelsInBands(
        view, bgr, target, bytes, key, lumisign::ColumnParityScheme(), recover);
    code = FromStage(outcome.stage, outcome.result);
    return code != LUMISIGN_OK ? Report(error, code, outcome.fault.detail())
                               : Report(error, LUMISIGN_OK);
}

// Runs one(i) for i in [0, count) on threads threads (0: one per core), each
// item taken by the next free thread, as the command line's batch does.
template <typename One>
void RunOnThreads(std::size_t count, int threads, One&& one) {
    // Any threads value that is not positive means one per core. hardware_concurrency() may return
    // 0 when the number is not known, hence the lower bound of 1.
    std::size_t workers = threads > 0 ? static_cast<std::size_t>(threads)
                                      : std::max(1U, std::thread::hardware_concurrency());
    // No more workers than items, yet at least one: 3 items on 8 threads get 3 workers, and with 0
    // items the calling thread enters the loop and leaves it at once.
    workers = std::max<std::size_t>(1, std::min(workers, count));
    // The one piece of state that the workers share. The atomic increment gives each index to
    // exactly one of them, so long items do not hold up a share fixed in advance.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Each worker stops at the first index past the end, so next finishes above count. Indexes
        // are handed out in order, but items may finish in any order.
        for (std::size_t i = next++; i < count; i = next++) {
            one(i);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: 4 workers mean 3 new threads.
    for (std::size_t w = 1; w < workers; ++w) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& thread : pool) {
        // All threads must have ended before this function returns, since they use next and one by
        // reference. An exception that leaves a pool thread's function ends the process, so one(i)
        // has to keep its exceptions inside, as BatchLines does.
        thread.join();
    }
}

// One line per item, each made by line(i) with every exception kept inside
// its item; on a failure to store any of them, none is kept.
template <typename Line>
int BatchLines(std::size_t count, int threads, int* statuses, char** lines, Line&& line) {
    // Atomic because several workers may set it at the same time. The arrays need no lock: each
    // item writes only its own statuses[i] and lines[i].
    std::atomic<bool> failed{false};
    RunOnThreads(count, threads, [&](std::size_t i) {
        std::string text;
        int status = static_cast<int>(lumisign::ExitClass::Error);
        try {
            status = line(i, &text);
        } catch (...) {
            status = static_cast<int>(lumisign::ExitClass::Error);
            // Drops a line that was half made when the exception came. The empty text then counts
            // as a line that could not be stored and fails the whole batch, which is why the
            // callers catch an image's own failure themselves and write a line for it.
            text.clear();
        }
        statuses[i] = status;
        lines[i] = text.empty() ? nullptr : HeapText(text);
        if (lines[i] == nullptr) {
            failed = true;
        }
    });
    // Read after RunOnThreads has joined its threads, so every lines[i] has been set, to text or
    // to null. If one line of five is missing, the other four are freed and all five entries
    // become null; the caller has nothing to release. The statuses stay as written.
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
    // Under the folder "/data", "a.png" becomes "/data/a.png", while "/b.png" stays as it is. path
    // is read without a null check, so the batch functions refuse null paths before they come
    // here.
    if (folder == nullptr || folder[0] == '\0' || path[0] == '/') {
        return path;
    }
    return std::string(folder) + "/" + path;
}

}  // namespace

extern "C" {

// Returns string literals, which last as long as the library is loaded and must not be freed.
// Report puts these sentences in front of its details, so they carry no full stop. An unknown code
// reads as an internal error.
const char* lumisign_strerror(int code) {
    switch (code) {
        case LUMISIGN_OK:
            return "success";
        case LUMISIGN_ERR_OPEN:
            return "the image file cannot be opened";
        case LUMISIGN_ERR_TOO_LONG:
            return "the message does not fit the image";
        case LUMISIGN_ERR_WRITE:
            return "the output image cannot be written";
        case LUMISIGN_ERR_CHANNELS:
            return "the image has an unsupported number of channels";
        case LUMISIGN_ERR_NOT_IMAGE:
            return "the file is not an image that loads";
        case LUMISIGN_ERR_TOO_LARGE:
            return "the image is too large";
        case LUMISIGN_ERR_ARGUMENT:
            return "invalid argument";
        case LUMISIGN_ERR_KEY:
            return "the key cannot be used";
        case LUMISIGN_ERR_MEMORY:
            return "out of memory";
        case LUMISIGN_ERR_NOT_RECOVERABLE:
            return "the image carries no recovery payload that can be trusted";
        default:
            return "internal error";
    }
}

int lumisign_embed_file(const char* input, const char* output, const unsigned char* message,
                        std::size_t message_size, const lumisign_options* options,
                        lumisign_error* error) {
    // The argument checks run inside Guard too, because Report builds strings and can itself run
    // out of memory.
    return Guard(error, [&] {
        return EmbedFile(input, output, message, message_size, options, false, error);
    });
}

int lumisign_embed_file_recoverable(const char* input, const char* output,
                                    const unsigned char* message, std::size_t message_size,
                                    const lumisign_options* options, lumisign_error* error) {
    // Differs from lumisign_embed_file only in recover, which makes a key compulsory.
    return Guard(error, [&] {
        return EmbedFile(input, output, message, message_size, options, true, error);
    });
}

int lumisign_embed_pixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                          int channels, const unsigned char* message, std::size_t message_size,
                          const lumisign_options* options, unsigned char* out,
                          std::size_t out_stride, lumisign_error* error) {
    // The out buffer may be partly written when this fails, since the image is embedded band by
    // band straight into it.
    return Guard(error, [&] {
        return EmbedPixels(pixels, width, height, stride, channels, message, message_size, options,
                           out, out_stride, false, error);
    });
}

int lumisign_embed_pixels_recoverable(const unsigned char* pixels, int width, int height,
                                      std::size_t stride, int channels,
                                      const unsigned char* message, std::size_t message_size,
                                      const lumisign_options* options, unsigned char* out,
                                      std::size_t out_stride, lumisign_error* error) {
    // As with the file variant, recover makes a key compulsory; without one nothing is written to
    // out.
    return Guard(error, [&] {
        return EmbedPixels(pixels, width, height, stride, channels, message, message_size, options,
                           out, out_stride, true, error);
    });
}

int lumisign_detect_file(const char* path, const lumisign_options* options,
                         lumisign_report** report, lumisign_error* error) {
    // Cleared before anything can fail, so that after an error the caller finds null and can pass
    // it to lumisign_report_free without harm.
    if (report != nullptr) {
        *report = nullptr;
    }
    return Guard(error, [&] {
        if (path == nullptr || report == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "a path and a report are required");
        }
        return Deliver(DetectFile(path, options), path, report, error);
    });
}

int lumisign_restore_file(const char* path, const char* output, const lumisign_options* options,
                          lumisign_report** report, lumisign_error* error) {
    if (report != nullptr) {
        *report = nullptr;
    }
    return Guard(error, [&] {
        if (path == nullptr || output == nullptr || report == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT,
                          "a path, an output and a report are required");
        }
        if (lumisign::RestoreLacksKey(true, HasKey(options))) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "restoring needs the image's key");
        }
        // The request refuses an output it cannot write (a folder, a lossy
        // format) before the image is read, as lumisign_embed_file's.
        return Deliver(DetectFile(path, options, output), path, report, error);
    });
}

int lumisign_restore_pixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                            int channels, const lumisign_options* options, unsigned char* out,
                            std::size_t out_stride, lumisign_report** report,
                            lumisign_error* error) {
    if (report != nullptr) {
        *report = nullptr;
    }
    return Guard(error, [&] {
        if (report == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "a report is required");
        }
        if (const int code = CheckPixels(pixels, width, height, stride, channels, options, error);
            code != 0) {
            return code;
        }
        const std::size_t row = static_cast<std::size_t>(width) * channels;
        if (out == nullptr || out_stride < row) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "no room for the output pixels");
        }
        if (lumisign::RestoreLacksKey(true, HasKey(options))) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "restoring needs the image's key");
        }
        SecretKey storage;
        const SecretKey* key = nullptr;
        int code = 0;
        if (!ResolveKey(options, &storage, &key, error, &code)) {
            return code;
        }
        cv::Mat view(height, width, CV_8UC(channels), const_cast<unsigned char*>(pixels), stride);
        cv::Mat target(height, width, CV_8UC(channels), out, out_stride);
        return Deliver(lumisign::RestoreCallerPixels(view, IsBgr(options), *key, target),
                       "the pixels", report, error);
    });
}

int lumisign_detect_file_json(const char* path, const lumisign_options* options, char** json) {
    // Unlike most entries, this one returns an exit class and not a LUMISIGN_ code, as the command
    // line does. The reason for a failure is in the JSON.
    if (json == nullptr) {
        return static_cast<int>(lumisign::ExitClass::Error);
    }
    *json = nullptr;
    lumisign::DetectOutcome outcome;
    // Takes the text that Guard writes on an exception; it is dropped, as the caller has no error
    // to fill.
    lumisign_error ignored{};
    const int code = Guard(&ignored, [&] {
        // Assigned to the variable outside the lambda, so that the outcome is still there for the
        // JSON and the exit class. A null path becomes a refused outcome and so gets JSON like any
        // other failure.
        outcome = path != nullptr ? DetectFile(path, options)
                                  : lumisign::DetectRefused(lumisign::ErrorCode::Incomplete);
        return LUMISIGN_OK;
    });
    if (code != LUMISIGN_OK) {
        // Replaces whatever the interrupted detection left, so that the JSON and the exit class
        // both speak of an internal failure.
        outcome = lumisign::DetectRefused(lumisign::ErrorCode::Internal);
    }
    // Outside Guard, so it needs its own handler. When the text cannot be made, *json is null
    // while the return value is still the detection's exit class; a caller has to check both.
    try {
        *json = HeapText(lumisign::DetectJson(outcome).str());
    } catch (...) {
        *json = nullptr;
    }
    return static_cast<int>(outcome.exit);
}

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

// Takes the pointer and count exactly as lumisign_collect_batch gave them; a smaller count would
// leak strings and a larger one would read past the list. Members that were not set are null,
// which free accepts.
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
    // With a count of 0 the arrays may be null. Null paths are looked for before any thread
    // starts, so a bad call is refused as a whole and leaves statuses and lines untouched.
    if ((count > 0 && (paths == nullptr || statuses == nullptr || lines == nullptr)) ||
        (paths != nullptr &&
         std::any_of(paths, paths + count, [](const char* path) { return path == nullptr; }))) {
        return LUMISIGN_ERR_ARGUMENT;
    }
    // LUMISIGN_OK from here means that every image has its line, not that every detection went
    // well; that is in statuses. The options are only read, and all threads share them.
    return BatchLines(count, threads, statuses, lines, [&](std::size_t i, std::string* line) {
        lumisign::DetectOutcome outcome;
        // Caught here and not left to BatchLines, which would then throw away the lines of all
        // images. One image that fails this way gets an ordinary line with an internal error.
        try {
            outcome = DetectFile(Opened(folder, paths[i]).c_str(), options);
        } catch (...) {
            outcome = lumisign::DetectRefused(lumisign::ErrorCode::Internal);
            // The refused outcome was made without the options, so the scheme is filled in from
            // them.
            outcome.scheme = SchemeOf(options);
        }
        lumisign::JsonObject json;
        // The path as the caller gave it, without the folder, so that lines can be matched to the
        // request.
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
    // A null name and a check that throws both count as "not an image", so the caller needs no
    // third answer.
    try {
        return name != nullptr && lumisign::ImageFileName(name) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// For the single texts handed out by this interface, such as the JSON and the batch lines. They
// must come back here because a program may use another C runtime than the library, whose free
// would not know the memory. Reports and batch lists own further memory and have their own
// functions.
void lumisign_free(void* text) {
    std::free(text);
}

int lumisign_detect_pixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                           int channels, const lumisign_options* options, lumisign_report** report,
                           lumisign_error* error) {
    if (report != nullptr) {
        *report = nullptr;
    }
    return Guard(error, [&] {
        if (report == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT, "a report is required");
        }
        if (const int code = CheckPixels(pixels, width, height, stride, channels, options, error);
            code != 0) {
            return code;
        }
        SecretKey storage;
        const SecretKey* key = nullptr;
        int code = 0;
        // Unlike the restore, a detection accepts no key at all: key then stays null and is passed
        // on as a pointer, for the default scheme.
        if (!ResolveKey(options, &storage, &key, error, &code)) {
            return code;
        }
        // Read where they are; the request layer decides when a copy is needed.
        const cv::Mat view(height, width, CV_8UC(channels), const_cast<unsigned char*>(pixels),
                           stride);
        return Deliver(lumisign::DetectCallerPixels(view, IsBgr(options), key), "the pixels",
                       report, error);
    });
}

int lumisign_text_to_message(const char* utf8, std::size_t size, unsigned char* out,
                             std::size_t capacity, std::size_t* written, lumisign_error* error) {
    return Guard(error, [&] {
        // A null text is accepted when its size is 0. written is always required, since it is the
        // only way to learn the length: no NUL is added to out.
        if ((utf8 == nullptr && size != 0) || written == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT,
                          "a text and a place for its size are needed");
        }
        *written = 0;
        // The converter stays loaded from here on, whichever thread converts next.
        lumisign::KeepConvertersLoaded();
        std::string bytes;
        if (!lumisign::Utf8ToGb18030(std::string(utf8 != nullptr ? utf8 : "", size), &bytes)) {
            // *written is still 0 here, so a text that cannot be converted does not leave a size
            // behind.
            return Report(error, LUMISIGN_ERR_ARGUMENT,
                          "the text is not valid UTF-8 or has no GB18030 form");
        }
        *written = bytes.size();
        // A null out asks for the size only, and capacity is then ignored. A caller can call once
        // for the size, allocate, and call again.
        if (out != nullptr) {
            // *written was set before this check, so a call that fails for lack of room also tells
            // the size needed. Two common Chinese characters are 6 bytes in UTF-8 and 4 in
            // GB18030: with a capacity of 3 the call fails, *written is 4, and out is not touched.
            if (bytes.size() > capacity) {
                return Report(error, LUMISIGN_ERR_ARGUMENT,
                              "the text takes " + std::to_string(bytes.size()) +
                                  " bytes, but the buffer holds " + std::to_string(capacity));
            }
            std::memcpy(out, bytes.data(), bytes.size());
        }
        return Report(error, LUMISIGN_OK);
    });
}

// Releases what NewReport allocated, and serves it as well when an allocation fails halfway, so
// any member may still be null. A new heap member of the report has to be freed here. verdict_name
// and scheme_name are left alone because the report does not own them.
void lumisign_report_free(lumisign_report* report) {
    if (report == nullptr) {
        return;
    }
    std::free(report->message);
    std::free(const_cast<char*>(report->detail));
    std::free(report->altered);
    std::free(report->json);
    std::free(report->restored_blocks);
    std::free(report->unrestorable_blocks);
    std::free(report);
}

}  // extern "C"
