// The command line's batch: the shared rules of request/batch_items.h, run on
// the tool's own threads, with its lines on standard error.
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
#include "base/printable.h"
#include "base/replacing_file.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "request/batch_items.h"
#include "request/batch_process.h"
#include "request/batch_report.h"
#include "request/batch_summary.h"
#include "request/file_identity.h"
#include "request/image_paths.h"
#include "request/json_writer.h"
#include "request/message_text.h"
#include "request/outcome_json.h"
#include "request/plural.h"

namespace lumisign::cli {

namespace fs = std::filesystem;

namespace {

using Kind = BatchKind;

struct Done {
    bool ready = false;
    int status = kExitError;
    bool abandoned = false;  // failed because the batch was stopped: neither printed nor counted
    Console console;
};

// An item that failed outside the pipeline: its line, and the reason on
// standard error.
void FailItem(Kind kind, const Options& options, const BatchItem& item, const std::string& reason,
              ErrorCode code, Done* done) {
    const SchemeKind scheme = options.hasKey ? SchemeKind::Keyed : SchemeKind::Default;
    done->console.out = FailedBatchLine(kind, scheme, item, code) + "\n";
    done->console.err = "lumisign-cli: " + reason + "\n";
    done->console.row = FailedReportRow(item.path, scheme, reason);
    done->status = kExitError;
}

// One image, with every exception kept inside it: one failure never stops the others.
void RunItem(Kind kind, const Options& base, const BatchItem& item, Done* done) {
    if (!item.error.empty()) {
        FailItem(kind, base, item, item.error, item.errorCode, done);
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
            std::string reason;
            if (!MakeOutputFolder(item, &reason)) {
                FailItem(kind, base, item, reason, ErrorCode::CannotWrite, done);
                return;
            }
            done->status = RunEmbed(options, head, &done->console);
        } else {
            // One file an image in each folder asked for, under the names
            // AssignPictures gave; their sub-folders made as embed's are.
            options.hasMap = !item.mapFile.empty();
            options.mapFile = item.mapFile;
            options.hasOverlay = !item.overlayFile.empty();
            options.overlayFile = item.overlayFile;
            options.hasRestore = !item.restoreFile.empty();
            options.restoreFile = item.restoreFile;
            for (const std::string* picture :
                 {&item.mapFile, &item.overlayFile, &item.restoreFile}) {
                std::string reason;
                if (!picture->empty() && !MakeFolderOf(*picture, &reason)) {
                    FailItem(kind, base, item, reason, ErrorCode::CannotWrite, done);
                    return;
                }
            }
            done->status = RunDetect(options, head, &done->console);
        }
    } catch (const std::exception& e) {
        done->console = Console();
        FailItem(kind, base, item, item.path + ": " + e.what(), ErrorCode::Internal, done);
    } catch (...) {
        done->console = Console();
        FailItem(kind, base, item, item.path + ": unexpected failure", ErrorCode::Internal, done);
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

// The batch's summary on standard error, under the tool's name.
void PrintSummary(const BatchSummary& summary) {
    for (const std::string& line : summary.Lines()) {
        std::fprintf(stderr, "lumisign-cli: %s\n", line.c_str());
    }
}

// The last of an image's lines on standard error, without the tool's name.
std::string LastReason(const std::string& err) {
    std::string text = err;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const std::size_t start = text.rfind('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    const std::string prefix = "lumisign-cli: ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

// The folder, made when missing; false, with the line said, when it is no folder.
bool UsableFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        std::fprintf(stderr, "lumisign-cli: cannot use '%s' as the output folder: %s\n",
                     folder.c_str(), ec ? ErrorText(ec.value()).c_str() : "it is not a folder");
        return false;
    }
    return true;
}

// The report page into its folder, whole or not at all.
bool WriteReportPage(const std::string& folder, const std::vector<ReportRow>& rows) {
    const std::string path = (fs::path(folder) / "index.html").string();
    const std::string page = ReportPage(rows);
    Fault fault;
    ReplacingFile file;
    if (file.Open(path, &fault) && file.Write(page.data(), page.size(), &fault) &&
        file.Commit(&fault)) {
        return true;
    }
    std::fputs(Printable(PrefixedLines(fault)).c_str(), stderr);
    std::fprintf(stderr, "lumisign-cli: the report '%s' was not written\n",
                 Printable(path).c_str());
    return false;
}

// The batch's images with their outputs and pictures; false, with the
// reason said, when an option or a folder rules the batch out.
bool BatchItems(Kind kind, const Options& options, std::vector<BatchItem>* items) {
    const std::string refusal = BatchOptionsError(options);
    if (!refusal.empty()) {
        std::fprintf(stderr, "lumisign-cli: %s\n%s", refusal.c_str(), kUsageText);
        return false;
    }
    if (kind == Kind::Embed && !UsableFolder(options.outDir)) {
        return false;
    }
    BatchPictureFolders pictures;
    if (kind == Kind::Detect) {
        pictures.map = options.hasMap ? options.mapFile : "";
        // The report's thumbnails are the overlays, beside its page.
        pictures.overlay = options.hasReport    ? options.reportDir
                           : options.hasOverlay ? options.overlayFile
                                                : "";
        pictures.restore = options.hasRestore ? options.restoreFile : "";
        for (const std::string* folder : {&pictures.map, &pictures.overlay, &pictures.restore}) {
            if (!folder->empty() && !UsableFolder(*folder)) {
                return false;
            }
        }
    }
    *items =
        CollectBatch(options.inputs, options.recursive, kind == Kind::Embed ? options.outDir : "");
    MarkSharedOutputs(items);
    AssignPictures(items, pictures);
    return true;
}

// The images run on worker threads, each result kept for its turn to be
// printed. Ctrl-C or SIGTERM: no image starts any more, the files being
// written are removed and their writers fail at their next write; every
// image finished is still reported.
class Workers {
  public:
    Workers(Kind kind, const Options& options, const std::vector<BatchItem>& items)
        : items_(items), done_(items.size()), watch_([this](int signal) {
              AbandonPendingFiles();
              int none = 0;
              stopSignal_.compare_exchange_strong(none, signal);
              const std::lock_guard<std::mutex> guard(lock_);
              ready_.notify_all();
          }) {
        std::size_t workers = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                               : std::max(1U, std::thread::hardware_concurrency());
        workers = std::max<std::size_t>(1, std::min(workers, items.size()));
        for (std::size_t w = 0; w < workers && !items.empty(); ++w) {
            threads_.emplace_back([this, kind, &options] {
                for (std::size_t i = next_++; i < items_.size() && stopSignal_ == 0; i = next_++) {
                    Done result;
                    RunItem(kind, options, items_[i], &result);
                    result.abandoned = result.status == kExitError && stopSignal_ != 0;
                    std::lock_guard<std::mutex> guard(lock_);
                    done_[i] = std::move(result);
                    done_[i].ready = true;
                    ready_.notify_one();
                }
            });
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { Join(); }

    // Image i's result once it is done; false when the batch was stopped
    // before it finished (or it failed because of the stop).
    bool Take(std::size_t i, Done* result) {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&] { return done_[i].ready || stopSignal_ != 0; });
        if (!done_[i].ready) {
            // Stopped: the images in flight end first, then all that is done is known.
            guard.unlock();
            Join();
            guard.lock();
        }
        if (!done_[i].ready || done_[i].abandoned) {
            return false;
        }
        *result = std::move(done_[i]);
        return true;
    }

    void Join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    int stopSignal() const { return stopSignal_; }

  private:
    const std::vector<BatchItem>& items_;
    std::vector<Done> done_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::atomic<std::size_t> next_{0};
    std::atomic<int> stopSignal_{0};
    std::vector<std::thread> threads_;
    const InterruptWatch watch_;
};

// An image's row of the report page, from what its check left.
ReportRow RowOf(const Options& options, const BatchItem& item, Console* console) {
    ReportRow row = std::move(console->row);
    if (row.verdict.empty()) {
        // Refused before the check: the reason is its last line.
        row = FailedReportRow(item.path, options.hasKey ? SchemeKind::Keyed : SchemeKind::Default,
                              LastReason(console->err));
    }
    row.path = item.path;
    if (console->overlayWritten) {
        row.overlay = BatchPictureName(item.relative, BatchPicture::Overlay);
    }
    return row;
}

int RunBatch(Kind kind, const Options& options) {
    std::vector<BatchItem> items;
    if (!BatchItems(kind, options, &items)) {
        return kExitError;
    }
    KeepMessageConvertersLoaded();
    PrepareBatchProcess();
    Workers workers(kind, options, items);

    // Lines go out whole and in the order of the items, each as soon as
    // every item before it is done.
    const bool progress = isatty(STDERR_FILENO) == 1;
    BatchSummary summary(kind == Kind::Embed ? BatchKind::Embed : BatchKind::Detect);
    std::vector<ReportRow> rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Done done;
        if (!workers.Take(i, &done)) {
            continue;
        }
        summary.Add(done.status, done.console.verdict, done.console.unprotectedPixels,
                    done.console.caveat);
        if (options.hasReport) {
            rows.push_back(RowOf(options, items[i], &done.console));
        }
        if (progress) {
            ClearProgress();
        }
        // A failure keeps its lines on standard error; the other outcomes
        // are in the JSON line.
        if (done.status == kExitError) {
            std::fputs(Printable(done.console.err).c_str(), stderr);
        }
        std::fputs(done.console.out.c_str(), stdout);
        std::fflush(stdout);
        if (progress) {
            DrawProgress(i + 1, items.size());
        }
    }
    workers.Join();
    if (progress) {
        ClearProgress();
    }
    // The images that were done, interrupted or not.
    const bool reported = !options.hasReport || WriteReportPage(options.reportDir, rows);
    if (const int stopSignal = workers.stopSignal(); stopSignal != 0) {
        // A line that says so, then the usual summary of the images done.
        std::fprintf(stderr, "lumisign-cli: interrupted by %s: %zu of %s done\n",
                     stopSignal == SIGINT ? "SIGINT" : "SIGTERM", summary.images(),
                     Count(static_cast<long long>(items.size()), "image", "images").c_str());
        PrintSummary(summary);
        return 128 + stopSignal;  // as a shell reports a process that the signal ended
    }
    PrintSummary(summary);
    if (items.empty()) {
        std::fprintf(stderr, "%s", Tr("lumisign-cli: no images found\n"));
    }
    return !reported ? kExitError : summary.ExitStatus();
}

}  // namespace

int RunEmbedBatch(const Options& options) {
    return RunBatch(Kind::Embed, options);
}

int RunDetectBatch(const Options& options) {
    return RunBatch(Kind::Detect, options);
}

}  // namespace lumisign::cli
