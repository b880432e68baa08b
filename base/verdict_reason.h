// Why a check's verdict is what it is, typed: the engine decides it where it
// decides the verdict, and every front end presents it from this value, not
// from the English detail that goes with it.
#pragma once

namespace lumisign {

enum class VerdictReason {
    None,                    // authentic, or not checked
    BlocksFail,              // some blocks fail their checks
    BlocksFromAnotherImage,  // keyed: blocks signed in another signing
    ChannelsDiffer,          // keyed: signed with another number of channels
    ShiftedGrid,             // keyed: moved against its signed block grid
    PastSignedImage,         // keyed: reaches past the signed image
    DisplayChanged,          // keyed: display metadata added, changed or taken away
    MessageNotAuthentic,     // keyed: every block holds, the message's tag does not
    SizeDiffers,             // keyed: a crop or a resize of the signed image
    NoHeaderCopy,            // keyed: the blocks checked without a header
    PresentButDamaged,       // keyed: a watermark of the key, too damaged to check
    NoWatermarkForKey,       // keyed: nothing verifies under the key
    LossyReencode,           // keyed: nothing verifies in a file a lossy encoder wrote
    UnsignedFourthByte,      // keyed: a 32-bit BMP's fourth byte, never signed
    AlphaAddedToVersion1,    // keyed: an alpha channel on a version 1 image
    MessageAltered,          // default: the blocks pass, the message does not read
    NoFullBlock,             // default: nothing to check
    NeverWatermarked,        // default: no message and no block passes
    KeyedWatermark,          // default: a keyed image, checked without its key
    TilesFail,               // signed: tiles whose signatures fail, their blocks' tags all holding
    SignedByOtherKey,        // signed: under a key that is not trusted
    NeedsPublicKey,          // signed: no public key was given
    NoSignature,             // signed: no tile carries a header
};

}  // namespace lumisign
