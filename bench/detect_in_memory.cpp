// lumisign_detect_in_memory IMAGE: loads IMAGE once and, for each line read
// from standard input, detects on a fresh copy of its pixels in memory
// (DetectInMemory, the whole-image detection in C++) and prints the
// milliseconds of that call alone. Driven line by line, so that a caller can
// interleave its own runs with these.
#include <chrono>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "request/detect_request.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: lumisign_detect_in_memory IMAGE\n");
        return 2;
    }
    const cv::Mat pristine = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (pristine.empty()) {
        std::fprintf(stderr, "lumisign_detect_in_memory: cannot load %s\n", argv[1]);
        return 1;
    }
    // One working copy, refilled before each call: detection may paint it.
    cv::Mat work = pristine.clone();
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        pristine.copyTo(work);
        const auto start = std::chrono::steady_clock::now();
        const lumisign::DetectOutcome outcome = lumisign::DetectInMemory(work, nullptr);
        const std::chrono::duration<double, std::milli> ms =
            std::chrono::steady_clock::now() - start;
        if (!outcome.ok) {
            std::fprintf(stderr, "lumisign_detect_in_memory: no message in %s\n", argv[1]);
            return 1;
        }
        std::printf("%.3f\n", ms.count());
        std::fflush(stdout);
    }
    return 0;
}
