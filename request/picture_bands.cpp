#include "request/picture_bands.h"

#include <algorithm>

#include <opencv2/core/core_c.h>

#include "image/image_io.h"

namespace lumisign {

bool PictureSink::Open(const std::string& path, int width, int height, Fault* fault) {
    path_ = path;
    ImageKind kind = ImageKind::Other;
    Fault ignored;
    if (BandWriterFor(path.c_str(), &kind, &ignored) && kind != ImageKind::Other) {
        BandFormat format;
        format.width = width;
        format.height = height;
        format.channels = 3;
        writer_ = CreateBandWriter(path.c_str(), format, ImageExtras(), fault);
        return writer_ != nullptr;
    }
    whole_.create(height, width, CV_8UC3);
    return true;
}

bool PictureSink::Write(const cv::Mat& rows, Fault* fault) {
    if (writer_ != nullptr) {
        return writer_->Write(rows, cv::Mat(), fault);
    }
    rows.copyTo(whole_.rowRange(next_, next_ + rows.rows));
    next_ += rows.rows;
    return true;
}

bool PictureSink::Finish(Fault* fault) {
    if (writer_ != nullptr) {
        return writer_->Finish(ImageExtras(), fault);
    }
    return SaveImageChecked(path_.c_str(), whole_, fault) == 0;
}

bool ReadPictureBands(const std::string& image, const DetectOutcome& outcome, int bandRows,
                      const std::function<bool(const cv::Mat& pixels, int top)>& draw,
                      Fault* fault) {
    // The whole-image load's pixels outlive the reader that reads them.
    std::unique_ptr<IplImage, void (*)(IplImage*)> whole(nullptr,
                                                         [](IplImage* p) { cvReleaseImage(&p); });
    cv::Mat loaded;
    std::unique_ptr<BandReader> reader;
    const OpenResult opened = OpenBandReader(image.c_str(), &reader, fault, ReadFor::kChecking);
    if (opened == OpenResult::Declined) {
        int error = 0;
        whole.reset(LoadImageWhole(image.c_str(), &error, fault, nullptr, ReadFor::kChecking));
        if (whole == nullptr) {
            return false;
        }
        loaded = cv::cvarrToMat(whole.get());
        reader = MemoryBandReader(loaded);
    } else if (opened != OpenResult::Ok) {
        return false;
    }
    const int width = reader->width();
    const int height = reader->height();
    if (width != outcome.imageWidth || height != outcome.imageHeight) {
        fault->Record("cannot draw a picture of '%s': it changed while it was checked",
                      image.c_str());
        return false;
    }
    cv::Mat pixels;
    cv::Mat alpha;
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        pixels.create(rows, width, CV_8UC(reader->channels()));
        if (reader->hasAlpha()) {
            alpha.create(rows, width, CV_8UC1);
        }
        if (!reader->Read(&pixels, reader->hasAlpha() ? &alpha : nullptr, fault) ||
            !draw(pixels, top)) {
            return false;
        }
    }
    return reader->Finish(fault);
}

}  // namespace lumisign
