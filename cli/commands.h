// The embed and detect commands: the dialog's checks and texts, on a terminal.
#pragma once

#include <string>

#include "cli/options.h"
#include "request/batch_report.h"
#include "request/detect_verdict.h"
#include "request/json_writer.h"

namespace lumisign::cli {

using lumisign::JsonObject;

// Exit statuses of lumisign-cli.
constexpr int kExitOk = 0;
constexpr int kExitFindings = 1;  // detect: any verdict but authentic
constexpr int kExitError = 2;     // usage, unreadable or unsupported input, failed write

// Each returns the exit status. Outcome texts go to standard error; results
// (the message, or the JSON object) to standard output.
int RunKeygen(const Options& options);
int RunEmbed(const Options& options);
int RunDetect(const Options& options);

// What one command prints, kept until it is written whole: results for
// standard output, outcomes for standard error.
struct Console {
    std::string out;
    std::string err;
    // What a batch's summary counts of a detection.
    long long unprotectedPixels = 0;
    Verdict verdict = Verdict::NotChecked;
    const char* caveat = nullptr;  // said once by the summary, not by each image
    // The image's row of a batch's report page; overlayWritten when its
    // overlay is on disk.
    ReportRow row;
    bool overlayWritten = false;
    // Standard error first, then standard output, control characters escaped.
    void Flush();
};

// One image, its lines collected in *con; every JSON object starts with head's
// members. Return the exit status as RunEmbed and RunDetect do.
int RunEmbed(const Options& options, const JsonObject& head, Console* con);
int RunDetect(const Options& options, const JsonObject& head, Console* con);

// The batch forms (IsBatch): one JSON line per image on standard output.
int RunEmbedBatch(const Options& options);
int RunDetectBatch(const Options& options);

}  // namespace lumisign::cli
