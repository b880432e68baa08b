// Runs image-layer work so that no exception escapes: OpenCV's cv::Exception
// and the standard ones (bad_alloc above all) become the caller's failure
// result. What was thrown is recorded in fault when one is given, else written
// to standard error.
#pragma once

#include <cstdio>
#include <exception>
#include <utility>

#include <opencv2/core.hpp>

#include "base/fault.h"

namespace lumisign {

template <typename Result, typename Work>
Result Guarded(Result failed, Work&& work, Fault* fault = nullptr) noexcept {
    Fault local;
    Fault* record = fault != nullptr ? fault : &local;
    try {
        return std::forward<Work>(work)();
    } catch (const cv::Exception& e) {
        // Its description only: what() adds the library's version, source file and line.
        record->Record("image library failure: %s", e.err.c_str());
    } catch (const std::exception& e) {
        record->Record("%s", e.what());
    } catch (...) {
        record->Record("unexpected failure in the image layer");
    }
    if (fault == nullptr) {
        PrintFault(local);
    }
    return failed;
}

}  // namespace lumisign
