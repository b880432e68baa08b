// A detection as every front end asks for it: the checks in their fixed
// order, the pipeline, the message to bytes and text or to its file, and the
// outcome in the users' words. Reentrant like Embed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "base/verdict_reason.h"
#include "engine/block_code.h"
#include "engine/column_parity_scheme.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/pipeline.h"
#include "engine/scheme.h"
#include "request/detect_verdict.h"
#include "request/image_paths.h"
#include "request/message_channel.h"
#include "request/outcome_error.h"

namespace lumisign {

struct DetectOutcome;

struct DetectRequest {
    std::string image;
    MessageChannel destination = MessageChannel::Text;
    std::string messageFile;  // written with the message bytes when destination is File
    bool map = false;         // paint the tamper map and show it as the preview
    bool keepMap = false;     // and keep it in the outcome
    std::string keyFile;      // empty: the default scheme, unless key is set
    // The key itself, when the caller has it in memory; not owned. keyFile wins.
    const keyed::SecretKey* key = nullptr;
    bool previews = true;  // off: no preview window whatever the preview mode
    // Read the image band by band (engine/band_pipeline.h) when nothing
    // needs it whole (engine/file_checks.h): a map and the previews are
    // drawn band by band too.
    bool streaming = false;
    ImagePathRule paths = ImagePathRule::BmpExtension;
    // With a key: where to write the image with its altered blocks rebuilt
    // from the recovery payload; empty for none.
    std::string restoreFile;
    // The front end's own files of the outcome (a tamper map): written after
    // the request's; false (with the outcome's error and fault set) when one
    // fails. Every file of the detection replaces its old one only once all
    // are whole: a failure leaves each old file as it was.
    std::function<bool(DetectOutcome* outcome)> writeAlso;
};

// Everything a front end shows of a detection is decided here, once: the
// verdict, its detail, the exit class, the error; front ends only render it.
struct DetectOutcome {
    bool ok = false;  // the message was found (and written, for a file)
    Stage stage = Stage::Incomplete;
    int result = 0;              // the pipeline's code (base/result_codes.h); 0 when it did not run
    const char* text = nullptr;  // the outcome, as the dialog and the CLI say it
    // The blocks were checked: the grid, the altered blocks and the map are known.
    bool verified = false;
    int imageWidth = 0;  // once the image loaded
    int imageHeight = 0;
    int blockRows = 0;
    int blockCols = 0;
    // The grid's top-left pixel: (0, 0) unless a keyed image lost its top or left.
    int gridTop = 0;
    int gridLeft = 0;
    std::vector<BlockPos> altered;  // raster order, counted from the grid's top left
    // The altered blocks are a finding: the blocks were checked against a
    // watermark they carry. Not so for no_watermark and needs_key, whose
    // blocks were verified but carry no watermark of the default code; then
    // altered is empty and reports list no blocks.
    bool blocksListed = false;
    // The signed block row and column of the grid's first block: not 0 when
    // a keyed image lost blocks at its top or left. Reports name blocks in
    // the signed grid's numbers.
    long long firstBlockRow = 0;
    long long firstBlockCol = 0;
    // With keepMap, for a keyed check: 255 where no checked tag covers a pixel.
    cv::Mat unverified;
    cv::Mat map;  // with keepMap: the painted image (1 or 3 channels)
    // With restoreFile: whether the restored image was written, and the
    // altered blocks rebuilt and not, in the signed grid's numbers.
    RestoreState restore = RestoreState::kNotAsked;
    std::vector<BlockPos> restored;
    std::vector<BlockPos> unrestorable;
    std::string messageBits;  // '0'/'1', on kDetectOk
    std::string messageBytes;
    // The message as the dialog shows it: the bytes up to the first zero, in
    // UTF-8; messageDecodes is false when they are not GB18030 (then as they are).
    std::string messageText;
    bool messageDecodes = false;
    SchemeKind scheme = SchemeKind::Default;
    Verdict verdict = Verdict::NotChecked;
    bool messageAuthentic = false;  // only the keyed scheme can tell
    // One English line on why the verdict is what it is; empty for authentic.
    std::string verdictDetail;
    // The same, typed: what front ends choose their words by.
    VerdictReason reason = VerdictReason::None;
    // One English line on what an authentic verdict does not cover (the
    // default scheme's blind spot), for the front ends to say with it; else null.
    const char* caveat = nullptr;
    // Pixels that no checked block covers: the strips outside every full 8x8
    // block (default scheme), or those no checked keyed tag covers (the bands
    // left after a crop, blocks whose signed area is not whole); -1 when the
    // image did not load. The JSON gives it as unverified_pixels too.
    long long unprotectedPixels = -1;
    long long keyedUnverified = 0;  // the keyed scheme's count, when it checked
    // What the keyed scheme checked, block by block, so that a picture of the
    // outcome can be drawn band by band without the image whole in memory.
    keyed::KeyedReport keyedGrid;
    ExitClass exit = ExitClass::Error;
    ErrorCode error = ErrorCode::None;
    bool keyShared = false;  // the key file can be read by others
    Fault fault;             // the detail (file, system's reason) where one was found
};

// The detail of a keyed check that finds nothing in a JPEG file: not the key's
// fault, the format's.
inline constexpr char kLossyKeyedDetail[] = "a lossy re-encode (JPEG) keeps no keyed watermark";

// With a key file the keyed scheme runs and scheme is not used.
DetectOutcome Detect(const DetectRequest& request, const Scheme& scheme = ColumnParityScheme());

// How programs ask: as for AsProgram(EmbedRequest*).
void AsProgram(DetectRequest* request);

// The tamper map is what a detection's preview shows, colour images
// included (a grey image is its own map): painted whenever a preview would
// be seen, as the dialog and the command line both show it.
void MapWhenPreviewed(DetectRequest* request);

// The same on pixels in memory (8-bit, 1 or 3 channels, BGR), painted in place
// where blocks fail: key (null: the default scheme) is not owned. The message
// stays in the outcome; never a preview.
DetectOutcome DetectInMemory(cv::Mat& image, const keyed::SecretKey* key, bool keepMap = false,
                             const Scheme& scheme = ColumnParityScheme());

// The default scheme's DetectInMemory band by band over a caller's pixels
// (1, 3 or 4 channels, blue-green-red or red-green-blue), which stay untouched
// and are never copied whole; the outcome is DetectInMemory's on those pixels
// as BGR.
DetectOutcome DetectPixelsInBands(const cv::Mat& pixels, bool bgr,
                                  const Scheme& scheme = ColumnParityScheme());

// DetectInMemory's outcome on a caller's pixels (1, 3 or 4 channels, blue
// first when bgr), read where they are: band by band, and for the keyed
// scheme on a copy only when the band-wise check leaves the image to the
// whole-image one (a crop, a shift, another key). key null: the default scheme.
DetectOutcome DetectCallerPixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey* key);

// DetectCallerPixels with a key, then the restore: restored (the same size
// and type as pixels, or pixels themselves; one that overlaps them otherwise
// is restored from a copy) gets the pixels with every
// altered block rebuilt from the recovery payload; the outcome's restore,
// restored and unrestorable say what came of it, and an image without the
// payload is ErrorCode::NotRecoverable.
DetectOutcome RestoreCallerPixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey& key,
                                  cv::Mat& restored);

}  // namespace lumisign
