// Checking and restoring through the C interface: files, caller's pixels,
// and a file's JSON report.

#include "request/outcome_json.h"
#include "request/request_key.h"

#include "capi/api_support.h"

using namespace lumisign::capi;

extern "C" {

int lumisign_detect_file(const char* path, const lumisign_options* options,
                         lumisign_report** report, lumisign_error* error) {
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
    if (json == nullptr) {
        return static_cast<int>(lumisign::ExitClass::Error);
    }
    *json = nullptr;
    lumisign::DetectOutcome outcome;
    lumisign_error ignored{};
    const int code = Guard(&ignored, [&] {
        outcome = path != nullptr ? DetectFile(path, options)
                                  : lumisign::DetectRefused(lumisign::ErrorCode::Incomplete);
        return LUMISIGN_OK;
    });
    if (code != LUMISIGN_OK) {
        outcome = lumisign::DetectRefused(lumisign::ErrorCode::Internal);
    }
    try {
        *json = HeapText(lumisign::DetectJson(outcome).str());
    } catch (...) {
        *json = nullptr;
    }
    return static_cast<int>(outcome.exit);
}

}  // extern "C"
