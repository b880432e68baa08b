// lumisign-cli: embeds and detects watermarks from the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "base/diag.h"
#include "base/fault.h"
#include "base/interrupt_watch.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "request/pixel_cap.h"
#include "request/preview_windows.h"

namespace {

// Takes every character and keeps none.
class DiscardBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

ssize_t DiscardWrite(void*, const char*, size_t size) {
    return static_cast<ssize_t>(size);
}

// A stream that swallows what is written to it, without relying on /dev/null.
FILE* DiscardStream() {
    static FILE* const stream =
        fopencookie(nullptr, "w", {nullptr, DiscardWrite, nullptr, nullptr});
    return stream;
}

// The image library writes its own complaints about broken files, with its
// source file names, to std::cerr and its log; the tool says what failed in
// its own words instead. The tool itself writes through stdio only.
void SilenceImageLibrary() {
    // Never destroyed: the standard streams are flushed after static objects
    // are gone, and a destroyed buffer behind std::cerr crashes the exit.
    static DiscardBuffer* const discard = new DiscardBuffer;
    std::cerr.rdbuf(discard);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumisign::cli;

    lumisign::SetProgramName("lumisign-cli");
    SetUpMessages(LocaleDirBesideProgram());
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, &options, &error)) {
        std::fprintf(stderr, "lumisign-cli: %s\n%s", error.c_str(), kUsageText);
        return kExitError;
    }
    switch (options.command) {
        case Command::Help:
            std::printf("%s\n%s", kUsageText, kHelpText);
            return kExitOk;
        case Command::Version:
            std::printf("%s", kVersionText);
            return kExitOk;
        default:
            break;
    }

    if (std::string cap; lumisign::PixelCapMisset(&cap)) {
        std::fprintf(stderr,
                     "lumisign-cli: %s is '%s'; it must be a positive whole number of "
                     "pixels\n",
                     lumisign::PixelCapVariable(), cap.c_str());
        return kExitError;
    }

    SilenceImageLibrary();
    // Standard output carries the tool's own results. The engine's echo of the
    // extracted bits is a diagnostic: shown on standard error with --verbose only
    // (never in a batch, whose workers must not share a stream).
    FILE* diagnostics = options.verbose ? stderr : DiscardStream();
    lumisign::SetDiagStream(diagnostics != nullptr ? diagnostics : stderr);
    lumisign::ShowPreviewWindows(options.preview);
    // Ctrl-C ends a single command as it always did, but takes the temporary
    // file of an image being written with it; a batch watches for itself.
    std::optional<lumisign::InterruptWatch> watch;
    if (!IsBatch(options)) {
        watch.emplace(lumisign::EndBySignal);
    }
    // The engine reports its own failures; anything thrown around it (memory
    // above all) still ends as a clear line and status 2, not as an abort.
    try {
        switch (options.command) {
            case Command::Keygen:
                return RunKeygen(options);
            case Command::Embed:
                return IsBatch(options) ? RunEmbedBatch(options) : RunEmbed(options);
            default:
                return IsBatch(options) ? RunDetectBatch(options) : RunDetect(options);
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "lumisign-cli: image library failure: %s\n", e.err.c_str());
        return kExitError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumisign-cli: %s\n", e.what());
        return kExitError;
    }
}
