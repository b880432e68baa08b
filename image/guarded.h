// Runs image-layer work so that no exception escapes: OpenCV's cv::Exception
// and the standard ones (bad_alloc above all) are written to standard error
// and turned into the caller's failure result.
#pragma once

#include <cstdio>
#include <exception>
#include <utility>

#include <opencv2/core.hpp>

namespace lumisign {

template <typename Result, typename Work>
Result Guarded(Result failed, Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (const cv::Exception& e) {
        // Its description only: what() adds the library's version, source file and line.
        std::fprintf(stderr, "lumisign: image library failure: %s\n", e.err.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumisign: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "lumisign: unexpected failure in the image layer\n");
    }
    return failed;
}

}  // namespace lumisign
