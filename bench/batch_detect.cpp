// lumisign_batch_detect FOLDER: the work of `lumisign-cli detect --jobs 1
// FOLDER` in one process, without the process: the same detect request (band
// by band, any lossless format, no previews) on each *.bmp in the folder, in
// name order, one after another, in a process prepared as the batch's.
// Prints "<files> <seconds>"; exit status 1 when an image holds no message.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "request/batch_process.h"
#include "request/detect_request.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: lumisign_batch_detect FOLDER\n");
        return 2;
    }
    // The process set up as the command line's batch sets up its own.
    lumisign::PrepareBatchProcess();
    namespace fs = std::filesystem;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator it(argv[1], error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".bmp") {
            files.push_back(it->path().string());
        }
    }
    if (error) {
        std::fprintf(stderr, "lumisign_batch_detect: cannot read %s\n", argv[1]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    int missing = 0;
    for (const std::string& file : files) {
        lumisign::DetectRequest request;
        request.image = file;
        request.streaming = true;
        request.paths = lumisign::ImagePathRule::Lossless;
        request.previews = false;
        missing += lumisign::Detect(request).ok ? 0 : 1;
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%zu %.6f\n", files.size(), seconds.count());
    return missing == 0 ? 0 : 1;
}
