// lumisign-cli: embeds and detects watermarks from the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/diag.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "image/preview.h"

int main(int argc, char** argv) {
    using namespace lumisign::cli;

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

    // Standard output carries the tool's own results; the engine's diagnostics
    // and its echo of the extracted bits go with the outcome texts instead.
    lumisign::SetDiagStream(stderr);
    lumisign::SetPreviewMode(options.preview ? lumisign::PreviewMode::Interactive
                                             : lumisign::PreviewMode::Headless);
    // The engine reports its own failures; anything thrown around it (memory
    // above all) still ends as a clear line and status 2, not as an abort.
    try {
        return options.command == Command::Embed ? RunEmbed(options) : RunDetect(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumisign-cli: %s\n", e.what());
        return kExitError;
    }
}
