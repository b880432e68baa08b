#include "engine/keyed/keyed_conclusion.h"

#include <utility>

namespace lumisign::keyed {

const char* FixedDetail(VerdictReason reason) {
    switch (reason) {
        case VerdictReason::BlocksFromAnotherImage:
            return "blocks from another image";
        case VerdictReason::ShiftedGrid:
            return "the image is shifted against its signed block grid";
        case VerdictReason::PastSignedImage:
            return "the image reaches past the signed image";
        case VerdictReason::MessageNotAuthentic:
            return "message is not authentic";
        case VerdictReason::SizeDiffers:
            return "size differs from the signed size";
        case VerdictReason::PresentButDamaged:
            return "a keyed watermark of this key is present, but too damaged to check";
        case VerdictReason::NoWatermarkForKey:
            return "no keyed watermark for this key";
        case VerdictReason::UnsignedFourthByte:
            return "a 32-bit BMP's fourth byte was never signed";
        case VerdictReason::AlphaAddedToVersion1:
            return "an alpha channel was added to a version 1 image, which cannot sign one";
        default:
            return nullptr;
    }
}

void Conclude(KeyedReport* report, Verdict verdict, VerdictReason reason, std::string detail) {
    report->verdict = verdict;
    report->reason = reason;
    if (detail.empty()) {
        const char* fixed = FixedDetail(reason);
        detail = fixed != nullptr ? fixed : "";
    }
    report->detail = std::move(detail);
}

}  // namespace lumisign::keyed
