#include "engine/default_checking.h"

#include <algorithm>
#include <utility>

#include <opencv2/core/core_c.h>

#include "base/result_codes.h"
#include "base/second_thread.h"
#include "engine/split_band.h"
#include "image/luma_bands.h"

namespace lumisign {

// What a band-wise check keeps from band to band: the altered blocks and the
// message plane, read from the painted bands as the tamper map shows them.
class DefaultChecking::Verifier {
  public:
    // shared: the second thread of the bands being read, when they have one;
    // else the verifier keeps its own.
    Verifier(const Scheme& scheme, int rows, int cols, std::vector<BlockPos>* altered,
             SecondThread* shared)
        : scheme_(scheme),
          plane_(scheme.StartMessage(rows, cols)),
          own_(shared == nullptr ? SecondThreadFor(static_cast<long long>(rows) * cols) : nullptr),
          second_(shared != nullptr ? shared : own_.get()),
          altered_(altered),
          luma_(second_) {}

    bool ready() const { return plane_ != nullptr; }

    // One band of the luma, painted where it lies.
    void operator()(BMAT* band, int firstRow) {
        // Each half records its blocks apart; the top half's come first.
        SplitBand(second_, band, firstRow, [&](BMAT* part, int partRow, int half) {
            scheme_.VerifyBand(part, partRow, half == 0 ? altered_ : &lower_);
        });
        altered_->insert(altered_->end(), lower_.begin(), lower_.end());
        lower_.clear();
        plane_->AddBand(band, firstRow);
    }

    // A band with all its channels; with merge, the painted luma goes back
    // into the colours as MergeImage puts it.
    void Colours(Band* band, int firstRow, MergeBack merge) {
        if (band->pixels.channels() == 1) {
            band->view.Reset(band->pixels.data, band->pixels.rows, band->pixels.cols,
                             band->pixels.step);
            (*this)(band->view.mat(), firstRow);
            return;
        }
        luma_.Run(band->pixels, firstRow, merge,
                  [&](BMAT* luma, int lumaRow) { (*this)(luma, lumaRow); });
    }

    // A caller's colour pixels, only read: each thread takes its own run of
    // bands, with buffers of its own, and the two meet once: meeting for
    // every band costs a wake-up whenever the other thread has just gone to
    // sleep, which on a machine coming out of idle made a call up to twice as
    // slow. The runs meet at a multiple of 64 rows (Scheme::MessageReader).
    void KeptColours(const cv::Mat& pixels, bool bgr) {
        const int rows = pixels.rows;
        const int bandRows = BandRowsFor(pixels.cols);
        const auto run = [&](int begin, int end, std::vector<BlockPos>* altered) {
            LumaBandWorker luma(nullptr);
            for (int first = begin; first < end; first += bandRows) {
                const int count = std::min(bandRows, end - first);
                luma.RunOnPixels(pixels.rowRange(first, first + count), bgr, first,
                                 [&](BMAT* band, int bandRow) {
                                     scheme_.VerifyBand(band, bandRow, altered);
                                     plane_->AddBand(band, bandRow);
                                 });
            }
        };
        const int middle = rows / 2 / 64 * 64;
        if (second_ == nullptr || middle == 0) {
            run(0, rows, altered_);
            return;
        }
        second_->Both([&](int half) {
            if (half == 0) {
                run(0, middle, altered_);
            } else {
                run(middle, rows, &lower_);
            }
        });
        altered_->insert(altered_->end(), lower_.begin(), lower_.end());
        lower_.clear();
    }

    bool Finish(std::string* message) const { return plane_->Finish(message); }

  private:
    const Scheme& scheme_;
    std::unique_ptr<Scheme::MessageReader> plane_;
    std::unique_ptr<SecondThread> own_;
    SecondThread* second_;
    std::vector<BlockPos>* altered_;
    std::vector<BlockPos> lower_;
    LumaBandWorker luma_;
};

DefaultChecking::DefaultChecking(const Scheme& scheme, const DefaultCheckAsk& ask,
                                 std::string* message)
    : scheme_(scheme), ask_(ask), message_(message) {}

DefaultChecking::~DefaultChecking() = default;

int DefaultChecking::Start(const ImageShape& shape, SecondThread* second, Fault* fault) {
    shape_ = shape;
    fault_ = fault;
    const bool kept = ask_.use == DefaultCheckAsk::Use::kKept;
    if (shape.colours != 1 && shape.colours != 3 && !(kept && shape.colours == 4)) {
        return kBadChannels;
    }
    const bool planeWise =
        ask_.use == DefaultCheckAsk::Use::kInPlace || (kept && shape.colours == 1);
    if (planeWise) {
        return 0;
    }
    verifier_ = std::make_unique<Verifier>(scheme_, shape.rows, shape.cols, &altered_, second);
    if (!verifier_->ready()) {
        fault->Record("this scheme cannot read an image band by band");
        return kNotAnImage;
    }
    return 0;
}

int DefaultChecking::CheckBand(Band* band, int firstRow) {
    switch (ask_.use) {
        case DefaultCheckAsk::Use::kBands:
            verifier_->Colours(band, firstRow,
                               ask_.map != nullptr ? MergeBack::Plain : MergeBack::No);
            return ask_.map == nullptr || ask_.map->Write(band->pixels, band->alpha, fault_)
                       ? 0
                       : kCannotWrite;
        case DefaultCheckAsk::Use::kInPlace: {
            // The working plane lives in the image where it can (band_driver.h).
            IplImage header = cvIplImage(band->pixels);
            const bool map = shape_.colours == 1 || ask_.paintMap;
            if (const int error = VerifyBands(&header, scheme_, map, &verified_); error != 0) {
                return error;
            }
            altered_ = std::move(verified_.altered);
            return 0;
        }
        case DefaultCheckAsk::Use::kKept:
            if (shape_.colours == 1) {
                // Checked where it lies, as one plane split once over two
                // threads: every band's meeting of the threads can cost a wake-up.
                IplImage header = cvIplImage(band->pixels);
                VerifyGreyKept(&header, scheme_, &verified_);
                altered_ = std::move(verified_.altered);
            } else {
                verifier_->KeptColours(band->pixels, ask_.bgr);
            }
            return 0;
    }
    return 0;
}

bool DefaultChecking::ReadAgain(ImageBands* bands, Fault* fault) {
    // No second read: what follows the pixels goes with the map.
    mapFailed_ = ask_.map != nullptr && !ask_.map->Finish(bands->extras(), fault);
    return true;
}

int DefaultChecking::Stop(DetectReport* report) {
    if (mapFailed_) {
        return kCannotWrite;
    }
    report->blockRows = shape_.rows / kBlockSize;
    report->blockCols = shape_.cols / kBlockSize;
    report->altered = std::move(altered_);
    const bool found = verifier_ != nullptr ? verifier_->Finish(message_)
                                            : scheme_.ReadMessage(verified_.plane, message_);
    return found ? kDetectOk : kNoEndMarker;
}

}  // namespace lumisign
