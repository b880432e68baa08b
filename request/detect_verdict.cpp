#include "request/detect_verdict.h"

namespace lumisign {

const char* SchemeName(SchemeKind scheme) {
    return scheme == SchemeKind::Keyed ? "keyed" : "default";
}

const char* SchemeGuarantee(SchemeKind scheme) {
    return scheme == SchemeKind::Keyed ? "signed_with_key" : "accidental_changes";
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Authentic:
            return "authentic";
        case Verdict::Altered:
            return "altered";
        case Verdict::NoWatermark:
            return "no_watermark";
        case Verdict::NeedsKey:
            return "needs_key";
        case Verdict::Unprotected:
            return "unprotected";
        case Verdict::ResizedOrCropped:
            return "resized_or_cropped";
        case Verdict::NoWatermarkForKey:
            return "no_watermark_for_key";
        case Verdict::NotChecked:
            break;
    }
    return nullptr;
}

ExitClass ExitClassOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Authentic:
            return ExitClass::Ok;
        case Verdict::NotChecked:
            return ExitClass::Error;
        default:
            return ExitClass::Findings;
    }
}

}  // namespace lumisign
