#include "engine/keyed/keyed_checking.h"

#include <sodium.h>

#include "base/result_codes.h"
#include "engine/keyed/keyed_conclusion.h"
#include "engine/keyed/keyed_refusal.h"
#include "engine/keyed/v1_scheme.h"
#include "engine/keyed/v2_first_pass.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/keyed/v2_verdict.h"

namespace lumisign::keyed {

KeyedChecking::KeyedChecking(const SecretKey& key, KeyedReport* out, const char* where)
    : key_(key), out_(out), where_(where) {}

KeyedChecking::~KeyedChecking() = default;

int KeyedChecking::Start(const ImageShape& shape, SecondThread* second, Fault* fault) {
    *out_ = KeyedReport();
    if (sodium_init() < 0) {
        out_->status = KeyedStatus::kInternalError;
        out_->detail = "the crypto library cannot start";
        stopped_ = true;
        return KeyedRefusal(out_->status, out_->detail, where_.c_str(), fault);
    }
    first_ = std::make_unique<v2::FirstPass>(shape.rows, shape.cols);
    reader_ = std::make_unique<v2::FirstPassReader>(shape, key_, first_.get(), second);
    return 0;
}

int KeyedChecking::CheckBand(Band* band, int firstRow) {
    reader_->Add(*band, firstRow);
    return 0;
}

bool KeyedChecking::ReadAgain(ImageBands* bands, Fault* fault) {
    reader_->Finish();
    reader_.reset();
    firstDone_ = true;
    switch (v2::Verify(bands, *first_, key_, out_, fault)) {
        case v2::Outcome::kFound:
            return true;
        case v2::Outcome::kUnreadable:
            return false;
        case v2::Outcome::kNone:
            break;
    }
    *out_ = v1::Verify(bands, first_->plane, key_, fault);
    if (out_->status == KeyedStatus::kUnreadable) {
        return false;
    }
    // Version 1 never signed display items: a file that holds some is not
    // the one signed.
    std::string detail;
    if ((out_->verdict == Verdict::kAuthentic || out_->verdict == Verdict::kResizedOrCropped) &&
        v2::DisplayAltered(v2::TagForm::kPlain, bands->extras().display, &detail)) {
        Conclude(out_, Verdict::kAltered, VerdictReason::DisplayChanged, detail);
    }
    return true;
}

int KeyedChecking::Stop(DetectReport* report) {
    stopped_ = true;
    first_.reset();
    if (fourthByteUnread_ &&
        (out_->verdict == Verdict::kAuthentic || out_->verdict == Verdict::kResizedOrCropped)) {
        Conclude(out_, Verdict::kAltered, VerdictReason::UnsignedFourthByte);
    }
    if (const int error = KeyedRefusal(out_->status, out_->detail, where_.c_str(), &report->fault);
        error != 0) {
        return error;
    }
    if (out_->verdict == Verdict::kNoWatermarkForKey) {
        return kNoEndMarker;
    }
    report->blockRows = out_->block_rows;
    report->blockCols = out_->block_cols;
    for (int i = 0; i < out_->block_rows; ++i) {
        for (int j = 0; j < out_->block_cols; ++j) {
            if (out_->failed[static_cast<std::size_t>(i) * out_->block_cols + j] == 1) {
                report->altered.push_back(BlockPos{i, j});
            }
        }
    }
    return out_->message.empty() ? kNoEndMarker : kDetectOk;
}

}  // namespace lumisign::keyed
