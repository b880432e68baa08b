#include "request/detect_verdict.h"

#include <cstring>
#include <initializer_list>

namespace lumisign {

const char* SchemeName(SchemeKind scheme) {
    return scheme == SchemeKind::Keyed ? "keyed" : "default";
}

const char* SchemeGuarantee(SchemeKind scheme) {
    return scheme == SchemeKind::Keyed ? "signed_with_key" : "accidental_changes";
}

const char* SignedSchemeGuarantee() {
    return "signed_with_public_key";
}

const char* VerdictCaveat(SchemeKind scheme, Verdict verdict) {
    return scheme == SchemeKind::Default && verdict == Verdict::Authentic ? kDefaultSchemeBlindSpot
                                                                          : nullptr;
}

bool SchemeNamed(const char* name, SchemeKind* scheme) {
    for (const SchemeKind kind : {SchemeKind::Default, SchemeKind::Keyed}) {
        if (name != nullptr && std::strcmp(name, SchemeName(kind)) == 0) {
            *scheme = kind;
            return true;
        }
    }
    return false;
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
        // Leaves the switch for the null return. With no default label here, a compiler that warns
        // about unhandled enumerators will point at this switch when a Verdict is added.
        case Verdict::NotChecked:
            break;
    }
    return nullptr;
}

const char* VerdictReasonName(VerdictReason reason) {
    switch (reason) {
        case VerdictReason::None:
            break;
        case VerdictReason::BlocksFail:
            return "blocks_fail";
        case VerdictReason::BlocksFromAnotherImage:
            return "blocks_from_another_image";
        case VerdictReason::ChannelsDiffer:
            return "channels_differ";
        case VerdictReason::ShiftedGrid:
            return "shifted_grid";
        case VerdictReason::PastSignedImage:
            return "past_signed_image";
        case VerdictReason::DisplayChanged:
            return "display_changed";
        case VerdictReason::MessageNotAuthentic:
            return "message_not_authentic";
        case VerdictReason::SizeDiffers:
            return "size_differs";
        case VerdictReason::NoHeaderCopy:
            return "no_header_copy";
        case VerdictReason::PresentButDamaged:
            return "present_but_damaged";
        case VerdictReason::NoWatermarkForKey:
            return "no_watermark_for_key";
        case VerdictReason::LossyReencode:
            return "lossy_reencode";
        case VerdictReason::UnsignedFourthByte:
            return "unsigned_fourth_byte";
        case VerdictReason::AlphaAddedToVersion1:
            return "alpha_added_to_version_1";
        case VerdictReason::MessageAltered:
            return "message_altered";
        case VerdictReason::NoFullBlock:
            return "no_full_block";
        case VerdictReason::NeverWatermarked:
            return "never_watermarked";
        case VerdictReason::KeyedWatermark:
            return "keyed_watermark";
        case VerdictReason::TilesFail:
            return "tiles_fail";
        case VerdictReason::SignedByOtherKey:
            return "signed_by_other_key";
        case VerdictReason::NeedsPublicKey:
            return "needs_public_key";
        case VerdictReason::NoSignature:
            return "no_signature";
    }
    return nullptr;
}

ExitClass ExitClassOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Authentic:
            return ExitClass::Ok;
        case Verdict::NotChecked:
            return ExitClass::Error;
        // A newly added verdict also lands here and counts as a finding until it gets its own
        // case.
        default:
            return ExitClass::Findings;
    }
}

}  // namespace lumisign
