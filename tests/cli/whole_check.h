// The check of an image loaded whole, as the dialog runs it and as a watched
// preview needs it: lumisign-cli itself checks band by band, its map and
// overlay included, so the tests that compare the two ways ask the request
// for this one.
#pragma once

#include <string>

#include "base/fault.h"
#include "cli/run_cli.h"
#include "request/detect_request.h"
#include "request/outcome_json.h"

namespace lumisign::test {

// What lumisign-cli detect PATH [--key KEYFILE] --json would print and
// return, had it loaded the image whole.
inline CliRun DetectWhole(const std::string& path, const std::string& keyFile) {
    DetectRequest request;
    request.image = path;
    request.keyFile = keyFile;
    request.paths = ImagePathRule::Lossless;
    request.previews = false;
    request.keepMap = true;  // painted whole, as a preview shows it
    const DetectOutcome outcome = Detect(request);
    CliRun run;
    run.status = static_cast<int>(outcome.exit);
    run.out = DetectJson(outcome).str() + "\n";
    run.err = PrefixedLines(outcome.fault);
    return run;
}

}  // namespace lumisign::test
