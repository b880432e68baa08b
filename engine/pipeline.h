// The embedding and detection pipelines. Results are the codes of base/result_codes.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "engine/block_code.h"
#include "engine/scheme.h"

namespace lumisign {

// What embedding found, beyond the result code.
struct EmbedReport {
    long long capacity = -1;  // message bits the image can carry; -1 until it loaded
    int width = 0;            // the loaded image's size; 0 until it loaded
    int height = 0;
    bool alphaRefused = false;  // the output's format cannot hold the input's alpha
    Fault fault;                // the detail of a failure, where it was found
};

struct EmbedOptions {
    // Off: no preview is asked for, whatever the process's preview mode says,
    // so a library caller never meets a window.
    bool previews = true;
    // The keyed scheme only: sign with the recovery payload (engine/recovery/).
    bool recover = false;
};

struct DetectOptions {
    // Paint the tamper map into the image and show it as the "watermarked
    // image" preview. A grey image is its own map, so it is always shown. A
    // keyed image with the recovery payload whose blocks fail then shows the
    // "restored image" preview too.
    bool map = false;
    // Keep a copy of the map in the report (implies map).
    bool keepMap = false;
    // Off: no preview is asked for (the map is still painted and kept as asked).
    bool previews = true;
    // The keyed scheme only: where to write the image with every failing
    // block rebuilt from the recovery payload; null for no restoring.
    const char* restorePath = nullptr;
};

// What came of a restore that DetectOptions::restorePath asked for.
enum class RestoreState {
    kNotAsked,
    kWritten,      // the restored image is at the path
    kNoPayload,    // the image carries no recovery payload (nothing written)
    kNotChecked,   // nothing verified under the key, so nothing can be trusted
    kCannotWrite,  // the restored image could not be written
};

// What detection found, beyond the result code.
struct DetectReport {
    int width = 0;  // the image's size, once it loaded
    int height = 0;
    int blockRows = 0;
    int blockCols = 0;
    std::vector<BlockPos> altered;  // raster order
    // With keepMap, the painted image that the preview shows (1 or 3 channels).
    bool keepMap = false;
    cv::Mat map;
    // With keepMap, for a keyed check: 255 where no checked tag covers a pixel.
    cv::Mat unverified;
    // With a restore path: the failing blocks rebuilt and those beyond the
    // code's limit, in the signed grid's numbers.
    RestoreState restore = RestoreState::kNotAsked;
    std::vector<BlockPos> restored;
    std::vector<BlockPos> unrestorable;
    Fault fault;  // the detail of a failure, where it was found
};

// Reentrant forms for front ends: nothing is printed, every fault is recorded
// in the report, and no exception leaves. bits holds bitCount '0'/'1' characters.
int EmbedImage(const char* input, const char* output, const char* bits, int bitCount,
               const Scheme& scheme, EmbedReport* report,
               const EmbedOptions& options = EmbedOptions()) noexcept;
// message receives the message bits ('0'/'1') on kDetectOk.
int DetectImage(const char* path, const DetectOptions& options, const Scheme& scheme,
                std::string* message, DetectReport* report) noexcept;

// The same on pixels in memory: image (8-bit, 1 or 3 channels, BGR) is marked or
// painted in place, and no preview is ever asked for.
int EmbedPixels(cv::Mat& image, const char* bits, int bitCount, const Scheme& scheme,
                EmbedReport* report) noexcept;
int DetectPixels(cv::Mat& image, const DetectOptions& options, const Scheme& scheme,
                 std::string* message, DetectReport* report) noexcept;

// The found message bits on the diagnostic stream (base/diag.h), as the
// classic detection has always echoed them; front ends that echo call it.
void EchoMessage(const std::string& message);

}  // namespace lumisign

// The classic forms with today's scheme: faults go to standard error, and a
// found message is echoed to the diagnostic stream. input and output are
// paths; bits is a '0'/'1' string.
int EmbedWatermark(const char* input, const char* output, const char* bits);

// Writes the message bits and their NUL into bits, which holds capacity characters;
// a longer message gives kBufferTooSmall and leaves bits as it was. The tamper
// map is made when a preview would be seen or report->keepMap asks for it.
int DetectWatermark(const char* path, char* bits, std::size_t capacity,
                    lumisign::DetectReport* report = nullptr);
// The same with a buffer that grows to the message: no length limit but the image's.
int DetectWatermark(const char* path, std::string* bits, lumisign::DetectReport* report = nullptr);
