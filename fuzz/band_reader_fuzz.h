// One band decoder on arbitrary file bytes: it opens or refuses, and an
// opened file reads band by band to its end or fails cleanly. What it reports
// must hold together: a size, 1 or 3 channels.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "base/unique_fd.h"
#include "fuzz/fuzz_support.h"
#include "image/band_io.h"

namespace lumisign::fuzz {

using Decoder = OpenResult (*)(int, const char*, std::unique_ptr<BandReader>*, Fault*, ReadFor);

inline int FuzzBandDecoder(Decoder open, const char* name, const std::uint8_t* data,
                           std::size_t size) {
    Setup();
    static const std::string path = ScratchFile(name);
    WriteScratch(path, data, size);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        std::abort();
    }
    std::unique_ptr<BandReader> reader;
    Fault fault;
    // A check's reading, which takes the most: 16-bit samples too.
    const OpenResult result = open(fd.get(), path.c_str(), &reader, &fault, ReadFor::kChecking);
    if (result == OpenResult::Refused || result == OpenResult::TooLarge) {
        if (fault.empty() || reader != nullptr) {
            std::abort();  // a refusal always says why
        }
        return 0;
    }
    if (result != OpenResult::Ok) {
        return 0;
    }
    if (reader == nullptr || reader->width() <= 0 || reader->height() <= 0 ||
        (reader->channels() != 1 && reader->channels() != 3)) {
        std::abort();
    }
    // A small file may still claim many rows that decode to little; bound the time.
    if (static_cast<std::int64_t>(reader->width()) * reader->height() > (1 << 22)) {
        return 0;
    }
    const int bandRows = BandRowsFor(reader->width());
    cv::Mat pixels;
    cv::Mat alpha;
    for (int first = 0; first < reader->height(); first += bandRows) {
        const int rows = std::min(bandRows, reader->height() - first);
        pixels.create(rows, reader->width(), CV_8UC(reader->channels()));
        alpha.create(rows, reader->width(), CV_8UC1);
        if (!reader->Read(&pixels, &alpha, &fault)) {
            if (fault.empty()) {
                std::abort();
            }
            return 0;
        }
    }
    if (!reader->Finish(&fault) && fault.empty()) {
        std::abort();
    }
    return 0;
}

}  // namespace lumisign::fuzz
