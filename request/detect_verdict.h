// What a detection concluded, typed: the scheme that checked the image, the
// verdict, and the exit class every front end maps to its own status. Names
// for JSON and texts for people live in one place, detect_verdict.cpp.
#pragma once

#include "base/verdict_reason.h"

namespace lumisign {

enum class SchemeKind { Default, Keyed };

enum class Verdict {
    NotChecked,         // the image could not be examined (see the outcome's error)
    Authentic,          // a message, no altered block, at least one full block
    Altered,            // some block or the message failed its check
    NoWatermark,        // default scheme: no message and no block passes its check
    NeedsKey,           // default scheme: the image carries a keyed watermark
    Unprotected,        // a message, but no full 8x8 block: nothing could be checked
    ResizedOrCropped,   // keyed: not the size it was signed with
    NoWatermarkForKey,  // keyed: nothing verifies under this key
};

// 0 success (authentic), 1 findings (any other verdict), 2 an error.
enum class ExitClass { Ok = 0, Findings = 1, Error = 2 };

// "default" or "keyed".
const char* SchemeName(SchemeKind scheme);
// What the scheme's authentic verdict vouches for, as a stable token:
// "accidental_changes" for the default scheme (its code is public and blind to
// some edits, so it catches mishaps, not a forger), "signed_with_key" for the
// keyed one (no edit verifies without the key).
const char* SchemeGuarantee(SchemeKind scheme);
// The same for the public-key scheme: only the holder of the secret key
// can make an image that verifies under its public key.
const char* SignedSchemeGuarantee();
// What the default scheme cannot see and what can, said with its authentic
// verdict: one English line.
inline constexpr char kDefaultSchemeBlindSpot[] =
    "the default scheme cannot see whole 8x8 blocks filled with one flat colour of even luma "
    "(black, mid-grey 128, pure red, ...); the keyed scheme (--key) sees them";
// The line said with a verdict on what it does not cover: the blind spot
// with the default scheme's authentic verdict, else null. A detection says
// it with its verdict, a batch once in its summary (request/batch_summary.h).
const char* VerdictCaveat(SchemeKind scheme, Verdict verdict);
// The scheme of its name ("default", "keyed"); false for null or another name.
bool SchemeNamed(const char* name, SchemeKind* scheme);
// "authentic", "altered", ...; nullptr for NotChecked.
const char* VerdictName(Verdict verdict);
// "blocks_fail", "blocks_from_another_image", ...; nullptr for None.
const char* VerdictReasonName(VerdictReason reason);
ExitClass ExitClassOf(Verdict verdict);

}  // namespace lumisign
