#include "request/batch_summary.h"

#include <algorithm>
#include <cstring>

#include "request/plural.h"

namespace lumisign {

bool BlocksWereChecked(Verdict verdict) {
    return verdict == Verdict::Authentic || verdict == Verdict::Altered ||
           verdict == Verdict::ResizedOrCropped;
}

void BatchSummary::Add(int status, Verdict verdict, long long unprotectedPixels,
                       const char* caveat) {
    ++counts_[std::min(std::max(status, 0), 2)];
    if (caveat != nullptr) {
        caveat_ = caveat;
    }
    needKey_ += verdict == Verdict::NeedsKey ? 1 : 0;
    if (BlocksWereChecked(verdict) && unprotectedPixels > 0) {
        ++unprotectedImages_;
        unprotectedPixels_ += unprotectedPixels;
    }
}

std::vector<std::string> BatchSummary::Lines() const {
    const std::string total = Count(static_cast<long long>(images()), "image", "images");
    if (kind_ == BatchKind::Embed) {
        return {total + ": " + std::to_string(counts_[0]) + " watermarked, " +
                std::to_string(counts_[2]) + " failed"};
    }
    std::vector<std::string> lines;
    if (caveat_ != nullptr) {
        lines.emplace_back(caveat_);
    }
    lines.push_back(total + ": " + std::to_string(counts_[0]) + " authentic, " +
                    std::to_string(counts_[1]) + " with findings, " + std::to_string(counts_[2]) +
                    " failed");
    if (needKey_ > 0) {
        lines.push_back(Count(static_cast<long long>(needKey_), "image carries", "images carry") +
                        " a keyed watermark; check with --key KEYFILE");
    }
    if (unprotectedImages_ > 0) {
        lines.push_back(Count(static_cast<long long>(unprotectedImages_), "image has pixels",
                              "images have pixels") +
                        " outside every checked block (" +
                        Count(unprotectedPixels_, "pixel", "pixels") +
                        " in all); changes there cannot be found");
    }
    return lines;
}

int BatchSummary::ExitStatus() const {
    return counts_[2] > 0 || images() == 0 ? 2 : counts_[1] > 0 ? 1 : 0;
}

Verdict VerdictNamed(const char* name) {
    if (name == nullptr) {
        return Verdict::NotChecked;
    }
    for (const Verdict verdict :
         {Verdict::Authentic, Verdict::Altered, Verdict::NoWatermark, Verdict::NeedsKey,
          Verdict::Unprotected, Verdict::ResizedOrCropped, Verdict::NoWatermarkForKey}) {
        if (std::strcmp(VerdictName(verdict), name) == 0) {
            return verdict;
        }
    }
    return Verdict::NotChecked;
}

}  // namespace lumisign
