// Pictures of a detection drawn band by band: the checked image read again a
// band at a time, and the picture written the same way, so that neither is
// ever held whole (but for formats that only whole-image code reads or writes).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "base/fault.h"
#include "image/band_io.h"
#include "request/detect_request.h"

namespace lumisign {

// Where a picture goes: a band writer for the formats that have one, or the
// picture collected in memory for the whole-image saver. BGR rows.
class PictureSink {
  public:
    bool Open(const std::string& path, int width, int height, Fault* fault);
    bool Write(const cv::Mat& rows, Fault* fault);
    bool Finish(Fault* fault);

  private:
    std::string path_;
    std::unique_ptr<BandWriter> writer_;
    cv::Mat whole_;
    int next_ = 0;
};

// Reads image again, bandRows rows at a time (the last band fewer), and hands
// each band (1 or 3 channels, alpha left out) with its top row to draw. False
// with the reason in fault when the file fails, when it is no longer the size
// the outcome checked, or when draw returns false.
bool ReadPictureBands(const std::string& image, const DetectOutcome& outcome, int bandRows,
                      const std::function<bool(const cv::Mat& pixels, int top)>& draw,
                      Fault* fault);

}  // namespace lumisign
